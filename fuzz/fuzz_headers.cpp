// Everything that reads a header without decoding: format detection from the
// first bytes, the claimed image size, the JPEG marker walk and the Exif
// block's end.
#include "format_detection.h"
#include "fuzz_input.h"
#include "image_header.h"
#include "jpeg_markers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    detectFormatFromHead(bytes, QStringLiteral("photo.cr2"));
    detectFormatFromHead(bytes, QStringLiteral("noname"));
    claimedPixelCount(bytes.constData(), bytes.size());
    walkJpegHeader(bytes);
    exifBlockEnd(bytes);
    return 0;
}
