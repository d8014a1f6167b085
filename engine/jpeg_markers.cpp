#include "jpeg_markers.h"

#include "byte_patterns.h"

namespace {

int readUint16(const QByteArray& data, int pos)
{
    return (quint8(data.at(pos)) << 8) | quint8(data.at(pos + 1));
}

// Start-of-frame markers: C0-CF except DHT (C4), JPG (C8) and DAC (CC).
bool isFrameMarker(quint8 marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers that stand alone, without a length field.
bool isStandaloneMarker(quint8 marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

} // namespace

JpegHeaderWalk walkJpegHeader(const QByteArray& data, int soiPos)
{
    JpegHeaderWalk walk;
    const int size = data.size();
    if (soiPos < 0 || soiPos + 2 > size || quint8(data.at(soiPos)) != 0xFF || quint8(data.at(soiPos + 1)) != 0xD8)
        return walk;
    int pos = soiPos + 2;
    while (pos + 2 <= size) {
        if (quint8(data.at(pos)) != 0xFF)
            return walk;
        const quint8 marker = quint8(data.at(pos + 1));
        if (marker == 0xFF) { // fill byte in front of a marker
            ++pos;
            continue;
        }
        if (marker == 0xDA) {
            walk.mainScanPos = pos;
            return walk;
        }
        if (marker == 0xD8 || marker == 0xD9)
            return walk;
        if (isStandaloneMarker(marker)) {
            pos += 2;
            continue;
        }
        if (pos + 4 > size)
            return walk;
        const int length = readUint16(data, pos + 2);
        if (length < 2)
            return walk;
        if (isFrameMarker(marker) && length >= 7 && pos + 9 <= size && !walk.frameSize.isValid())
            walk.frameSize = QSize(readUint16(data, pos + 7), readUint16(data, pos + 5));
        pos += 2 + length;
    }
    return walk;
}

int exifBlockEnd(const QByteArray& data)
{
    const int exifPos = data.indexOf(BytePatterns::exif());
    if (exifPos < 2)
        return -1;
    const int length = readUint16(data, exifPos - 2);
    return int(qMin<qint64>(qint64(exifPos) + qMax(0, length - 2), data.size()));
}
