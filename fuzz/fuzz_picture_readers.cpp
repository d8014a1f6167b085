// The picture readers of our own: BMP (palette, run-length, bit fields) and
// Netpbm (text and binary, PAM) in both pixel layouts, and the JPEG 2000
// codestream walk that tells which tiles arrived.
#include "fuzz_input.h"
#include "jp2_codestream.h"
#include "picture_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    DecodeLimits limits;
    limits.maxPixels = qint64(1) << 22;
    limits.maxAllocation = qint64(64) << 20;
    for (const char* tag : {"bmp", "pnm"}) {
        decodePicture(QString::fromLatin1(tag), bytes.constData(), bytes.size(), PixelLayout::AsStored, limits);
        decodePicture(QString::fromLatin1(tag), bytes.constData(), bytes.size(), PixelLayout::Colour, limits);
    }
    const ByteReader reader(bytes.constData(), bytes.size());
    const Jp2TileGrid grid = readJp2TileGrid(reader);
    readJp2Arrival(reader, grid);
    return 0;
}
