/*
 * Steps through the marker segments of a JPEG held in memory and finds its frame header, the end
 * of its entropy-coded data and its Exif block. JpegMarkerReader gives one segment per next()
 * call, and both frame header lookups loop over it and pass a frame segment to readFrameHeader.
 * Scan data has no length field to step by, so the reader ends at SOS and entropyDataEnd searches
 * that data for a marker instead. The Exif lookup does not use the reader but searches for a
 * signature.
 */
#include "jpeg_markers.h"

#include "byte_patterns.h"
#include "byte_reader.h"

#include <climits>
#include <cstring>

JpegMarkerReader::JpegMarkerReader(const QByteArray& data, qint64 start, bool skipStrayBytes)
    : JpegMarkerReader(data.constData(), data.size(), start, skipStrayBytes)
{
}

// Keeps the pointer without copying, so the data must outlive the reader. Null data or a negative
// length reads as empty, and a negative start begins at the end. The start falls back on the
// member size, which must therefore stay declared before pos.
JpegMarkerReader::JpegMarkerReader(const char* data, qint64 length, qint64 start, bool skipStrayBytes)
    : bytes(reinterpret_cast<const quint8*>(data)),
      size(data == nullptr || length < 0 ? 0 : length),
      pos(start < 0 ? size : start),
      skipStray(skipStrayBytes)
{
}

// The segment is valid only when this returns true: a broken length leaves it half filled. Once
// false is returned, later calls return false too.
bool JpegMarkerReader::next(JpegSegment& segment)
{
    const ByteReader r(reinterpret_cast<const char*>(bytes), size);
    while (!stopped && r.has(pos, 2)) {
        if (r.at(pos) != 0xFF) {
            if (!skipStray)
                break;
            ++pos;
            continue;
        }
        const quint8 marker = r.at(pos + 1);
        if (marker == 0xFF) { // fill byte in front of a marker
            ++pos;
            continue;
        }
        if (marker == 0x00) { // not a marker: stray data
            if (!skipStray)
                break;
            pos += 2;
            continue;
        }
        segment = JpegSegment();
        segment.marker = marker;
        segment.pos = pos;
        if (JpegMarker::isStandalone(marker)) {
            segment.payloadPos = pos + 2;
            segment.payloadLength = 0;
        } else {
            if (!r.has(pos + 2, 2))
                break;
            const qint64 length = r.u16(pos + 2);
            // The length counts its own two bytes, so less than 2 is broken; 17 leaves a payload
            // of 15.
            if (length < 2 || !r.has(pos + 2, length))
                break;
            segment.payloadPos = pos + 4;
            segment.payloadLength = length - 2;
        }
        pos = segment.end();
        if (marker == JpegMarker::SOS || marker == JpegMarker::EOI)
            stopped = true;
        return true;
    }
    stopped = true;
    return false;
}

bool readFrameHeader(const char* data, qint64 size, const JpegSegment& segment, JpegFrameHeader& frame)
{
    const ByteReader r(data, size);
    const qint64 p = segment.payloadPos;
    if (!JpegMarker::isFrame(segment.marker) || segment.payloadLength < 6 || !r.has(p, segment.payloadLength))
        return false;
    // From here on the caller's frame is overwritten, even if the component check below then
    // fails.
    frame = JpegFrameHeader();
    frame.marker = segment.marker;
    frame.precision = r.at(p);
    frame.height = int(r.u16(p + 1));
    frame.width = int(r.u16(p + 3));
    const int count = r.at(p + 5);
    // Six fixed bytes, then three per component: three components need at least 15.
    if (segment.payloadLength < 6 + 3 * qint64(count))
        return false;
    for (int i = 0; i < count; ++i) {
        JpegComponent c;
        c.id = r.at(p + 6 + 3 * i);
        // Both factors share one byte: 0x21 means 2 horizontally and 1 vertically.
        c.horizontalSampling = r.at(p + 7 + 3 * i) >> 4;
        c.verticalSampling = r.at(p + 7 + 3 * i) & 0x0F;
        c.quantTable = r.at(p + 8 + 3 * i);
        frame.components.append(c);
    }
    return true;
}

JpegHeaderWalk walkJpegHeader(const QByteArray& data, int soiPos)
{
    return walkJpegHeader(data.constData(), data.size(), soiPos);
}

JpegHeaderWalk walkJpegHeader(const char* data, qint64 size, qint64 soiPos)
{
    JpegHeaderWalk walk;
    const ByteReader r(data, size);
    if (!r.has(soiPos, 2) || r.at(soiPos) != 0xFF || r.at(soiPos + 1) != JpegMarker::SOI)
        return walk;
    JpegMarkerReader reader(data, size, soiPos + 2);
    JpegSegment segment;
    while (reader.next(segment)) {
        if (segment.marker == JpegMarker::SOS) {
            // The result is an int, so a scan beyond INT_MAX keeps the default position.
            if (segment.pos <= INT_MAX)
                walk.mainScanPos = int(segment.pos);
            break;
        }
        if (segment.marker == JpegMarker::SOI || segment.marker == JpegMarker::EOI)
            break;
        // The first readable frame header wins; an unreadable one does not stop the walk.
        if (JpegMarker::isFrame(segment.marker) && !walk.hasFrame
            && readFrameHeader(data, size, segment, walk.frame)) {
            walk.hasFrame = true;
            walk.frameSize = QSize(walk.frame.width, walk.frame.height);
        }
    }
    return walk;
}

bool firstFrameHeader(const char* data, qint64 size, JpegFrameHeader& frame)
{
    // Starts behind the two SOI bytes without checking them.
    JpegMarkerReader reader(data, size, 2, true);
    JpegSegment segment;
    while (reader.next(segment)) {
        if (JpegMarker::isFrame(segment.marker))
            return readFrameHeader(data, size, segment, frame);
        if (segment.marker == JpegMarker::SOS || segment.marker == JpegMarker::SOI
            || segment.marker == JpegMarker::EOI)
            return false; // no frame header in front of the scan: the decoder stops there
    }
    return false;
}

// Stuffed FF 00 pairs and restart markers count as data. With 12 FF 00 34 FF D0 56 FF D9 read from
// 0, the search passes the FF at 1 and at 4 and returns 7.
qint64 entropyDataEnd(const char* data, qint64 size, qint64 from)
{
    const ByteReader r(data, size);
    qint64 pos = qMax<qint64>(0, from);
    while (r.has(pos, 2)) {
        const quint8* hit = static_cast<const quint8*>(
            std::memchr(r.bytes(pos), 0xFF, size_t(size - pos)));
        if (hit == nullptr)
            return size;
        pos = hit - r.bytes(0);
        qint64 markerPos = pos + 1;
        while (r.at(markerPos) == 0xFF && r.has(markerPos, 1))
            ++markerPos;
        if (!r.has(markerPos, 1))
            return size;
        const quint8 marker = r.at(markerPos);
        // Returns the first FF of a run, so fill bytes before the marker are not counted as data.
        if (marker != 0x00 && !JpegMarker::isRestart(marker))
            return pos;
        pos = markerPos + 1;
    }
    return size;
}

ExifBlock findExifBlock(const QByteArray& data)
{
    ExifBlock block;
    const int exifPos = data.indexOf(BytePatterns::exif());
    // A marker and its length field take four bytes in front of the signature.
    if (exifPos < 4)
        return block;
    const ByteReader r(data.constData(), data.size());
    // The APP1 length field in front of "Exif" counts its own two bytes.
    const int length = int(r.u16(exifPos - 2));
    const int available = data.size() - exifPos;
    block.pos = exifPos;
    block.lengthValid = length >= 2;
    // A length of 100 gives 98 bytes from the signature on, cut at the end of the data; an invalid
    // length takes everything up to there.
    block.size = block.lengthValid ? qMin(length - 2, available) : available;
    return block;
}

int exifBlockEnd(const QByteArray& data)
{
    const ExifBlock block = findExifBlock(data);
    return block.found() ? block.end() : -1;
}
