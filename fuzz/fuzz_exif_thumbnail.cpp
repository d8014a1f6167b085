// The Exif thumbnail, found by its signature and the APP1 length field.
#include "fuzz_input.h"
#include "jpeg_carving.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    extractExifThumbnail(fuzzBytes(data, size));
    return 0;
}
