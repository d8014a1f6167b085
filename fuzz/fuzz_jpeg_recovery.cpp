// The whole repair of a JPEG file, every candidate included (the decodes
// through OpenCV and libjpeg-turbo, the fill of a lost part), within a small
// budget so that each input stays quick.
#include "fuzz_input.h"
#include "jpeg_repair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RepairContext context({}, 16 << 20, 256 << 20);
    repairJpegBytes(fuzzBytes(data, size), context);
    return 0;
}
