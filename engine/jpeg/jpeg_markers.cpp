/*
 * Turns raw JPEG bytes into segments, and segments into frame, scan, Huffman, quantisation and
 * restart values. JpegMarkerReader supplies marker and payload bounds; the read functions then
 * check the segment's kind and size against the same data, so a segment must be passed with the
 * buffer it was found in. The two header walks combine these steps, one strict and one tolerant of
 * stray bytes. The remaining functions work without segments: they search the bytes directly for
 * the end of coded data, an Exif block or a run of fill bytes.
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

// A null buffer or negative length becomes an empty range, and a negative start becomes its end,
// so the first next() returns false. The `size` used for `pos` is the member, which is initialised
// first because it is declared before `pos`.
JpegMarkerReader::JpegMarkerReader(const char* data, qint64 length, qint64 start, bool skipStrayBytes)
    : bytes(reinterpret_cast<const quint8*>(data)),
      size(data == nullptr || length < 0 ? 0 : length),
      pos(start < 0 ? size : start),
      skipStray(skipStrayBytes)
{
}

// When a segment is broken, `pos` stays on its FF, so position() tells where the walk ended.
// `segment` may by then hold the broken marker, so its contents count only after a true return.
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
        // Only one byte is passed, because the second FF may itself be the start of the marker.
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
            // The length is measured from its own first byte. FF DB 00 43 gives 67, hence 65
            // payload bytes from pos + 4 and a next marker at pos + 69.
            if (length < 2 || !r.has(pos + 2, length))
                break;
            segment.payloadPos = pos + 4;
            segment.payloadLength = length - 2;
        }
        pos = segment.end();
        // SOS and EOI are still handed to the caller; it is the following call that returns false.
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
    // Six bytes are the fixed part: precision (1), height (2), width (2) and component count (1).
    if (!JpegMarker::isFrame(segment.marker) || segment.payloadLength < 6 || !r.has(p, segment.payloadLength))
        return false;
    frame = JpegFrameHeader();
    frame.marker = segment.marker;
    frame.precision = r.at(p);
    frame.height = int(r.u16(p + 1));
    frame.width = int(r.u16(p + 3));
    const int count = r.at(p + 5);
    // Each component takes three bytes, so three components need 15. Surplus payload is accepted.
    // On failure here `frame` already holds the fixed fields but no components.
    if (segment.payloadLength < 6 + 3 * qint64(count))
        return false;
    for (int i = 0; i < count; ++i) {
        JpegComponent c;
        c.id = r.at(p + 6 + 3 * i);
        // The high four bits are horizontal and the low four vertical: 0x21 means 2 by 1.
        c.horizontalSampling = r.at(p + 7 + 3 * i) >> 4;
        c.verticalSampling = r.at(p + 7 + 3 * i) & 0x0F;
        c.quantTable = r.at(p + 8 + 3 * i);
        frame.components.append(c);
    }
    return true;
}

bool readScanHeader(const char* data, qint64 size, const JpegSegment& segment, JpegScanHeader& scan)
{
    const ByteReader r(data, size);
    const qint64 p = segment.payloadPos;
    if (segment.marker != JpegMarker::SOS || segment.payloadLength < 1 || !r.has(p, segment.payloadLength))
        return false;
    const int count = r.at(p);
    // The payload is one count byte, two bytes per component and three closing bytes, so three
    // components need exactly 10.
    if (count < 1 || count > 4 || segment.payloadLength != 4 + 2 * qint64(count))
        return false;
    scan = JpegScanHeader();
    for (int i = 0; i < count; ++i) {
        JpegScanComponent c;
        c.id = r.at(p + 1 + 2 * i);
        c.dcTable = r.at(p + 2 + 2 * i) >> 4;
        c.acTable = r.at(p + 2 + 2 * i) & 0x0F;
        if (c.dcTable > 3 || c.acTable > 3)
            return false;
        scan.components.append(c);
    }
    // The three closing bytes follow the component list: first and last coefficient, then both
    // approximation values packed into one byte.
    const qint64 q = p + 1 + 2 * count;
    scan.spectralStart = r.at(q);
    scan.spectralEnd = r.at(q + 1);
    scan.approximationHigh = r.at(q + 2) >> 4;
    scan.approximationLow = r.at(q + 2) & 0x0F;
    return true;
}

bool readHuffmanTables(const char* data, qint64 size, const JpegSegment& segment, JpegHuffmanSet& tables)
{
    const ByteReader r(data, size);
    qint64 p = segment.payloadPos;
    const qint64 end = segment.end();
    if (segment.marker != JpegMarker::DHT || !r.has(p, segment.payloadLength))
        return false;
    while (p < end) {
        // One class and number byte plus 16 counts come before the symbols of each table.
        if (end - p < 17)
            return false;
        const int tableClass = r.at(p) >> 4;
        const int id = r.at(p) & 0x0F;
        if (tableClass > 1 || id > 3)
            return false;
        JpegHuffmanTable table;
        int total = 0;
        for (int i = 0; i < 16; ++i) {
            table.counts[i] = r.at(p + 1 + i);
            total += table.counts[i];
        }
        // The symbol count is the sum of the 16 counts. It is checked before anything is stored,
        // so a broken table leaves its slot as it was, while a repeated class and number replaces
        // the earlier table.
        if (total > 256 || end - (p + 17) < total)
            return false;
        table.symbols.resize(total);
        for (int i = 0; i < total; ++i)
            table.symbols[i] = r.at(p + 17 + i);
        (tableClass == 0 ? tables.dc : tables.ac)[id] = table;
        p += 17 + total;
    }
    return true;
}

bool readQuantTables(const char* data, qint64 size, const JpegSegment& segment, JpegQuantTable* tables)
{
    const ByteReader r(data, size);
    qint64 p = segment.payloadPos;
    const qint64 end = segment.end();
    if (segment.marker != JpegMarker::DQT || !r.has(p, segment.payloadLength))
        return false;
    while (p < end) {
        const int precision = r.at(p) >> 4;
        const int id = r.at(p) & 0x0F;
        // A table takes 65 bytes with 8-bit values and 129 with 16-bit ones; several may follow
        // each other in one segment.
        const qint64 length = 1 + 64 * (precision == 0 ? 1 : 2);
        if (precision > 1 || id > 3 || end - p < length)
            return false;
        JpegQuantTable table;
        for (int i = 0; i < 64; ++i)
            table.values[i] = quint16(precision == 0 ? r.at(p + 1 + i) : r.u16(p + 1 + 2 * i));
        table.defined = true;
        tables[id] = table;
        p += length;
    }
    return true;
}

int readRestartInterval(const char* data, qint64 size, const JpegSegment& segment)
{
    const ByteReader r(data, size);
    // An interval of 0 is a valid result, distinct from the -1 for a malformed segment.
    if (segment.marker != JpegMarker::DRI || segment.payloadLength != 2 || !r.has(segment.payloadPos, 2))
        return -1;
    return int(r.u16(segment.payloadPos));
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
    // Starting behind the SOI matters: the loop takes any SOI it meets as the start of another
    // image and stops.
    JpegMarkerReader reader(data, size, soiPos + 2);
    JpegSegment segment;
    while (reader.next(segment)) {
        if (segment.marker == JpegMarker::SOS) {
            // The result is an int, so a scan beyond INT_MAX leaves mainScanPos at -1.
            if (segment.pos <= INT_MAX)
                walk.mainScanPos = int(segment.pos);
            break;
        }
        if (segment.marker == JpegMarker::SOI || segment.marker == JpegMarker::EOI)
            break;
        // The first frame header that parses wins. One that fails to parse is stepped over and a
        // later one may still fill `walk.frame`, so its fields count only when hasFrame is set.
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
    // The SOI is assumed, not checked: reading starts at byte 2.
    JpegMarkerReader reader(data, size, 2, true);
    JpegSegment segment;
    while (reader.next(segment)) {
        // Unlike walkJpegHeader, the first frame marker decides the result, even when its header
        // cannot be parsed.
        if (JpegMarker::isFrame(segment.marker))
            return readFrameHeader(data, size, segment, frame);
        if (segment.marker == JpegMarker::SOS || segment.marker == JpegMarker::SOI
            || segment.marker == JpegMarker::EOI)
            return false; // no frame header in front of the scan: the decoder stops there
    }
    return false;
}

qint64 entropyDataEnd(const char* data, qint64 size, qint64 from)
{
    const ByteReader r(data, size);
    qint64 pos = qMax<qint64>(0, from);
    // A lone last byte cannot hold a marker, so the data then counts as running to `size`.
    while (r.has(pos, 2)) {
        const quint8* hit = static_cast<const quint8*>(
            std::memchr(r.bytes(pos), 0xFF, size_t(size - pos)));
        if (hit == nullptr)
            return size;
        pos = hit - r.bytes(0);
        // `pos` stays on the first FF of a run while markerPos looks for the byte behind it. For
        // FF FF D9 the result is thus the first FF, and FF FF 00 is passed over whole.
        qint64 markerPos = pos + 1;
        while (r.at(markerPos) == 0xFF && r.has(markerPos, 1))
            ++markerPos;
        if (!r.has(markerPos, 1))
            return size;
        const quint8 marker = r.at(markerPos);
        if (marker != 0x00 && !JpegMarker::isRestart(marker))
            return pos;
        // In 12 FF 00 34 FF D0 56 FF D9 the search resumes at 3 and then at 6, and returns 7.
        pos = markerPos + 1;
    }
    return size;
}

ExifBlock findExifBlock(const QByteArray& data)
{
    ExifBlock block;
    const int exifPos = data.indexOf(BytePatterns::exif());
    // Marker and length take the four bytes in front of "Exif"; the test also covers the -1 of a
    // failed search.
    if (exifPos < 4)
        return block;
    const ByteReader r(data.constData(), data.size());
    // The APP1 length field in front of "Exif" counts its own two bytes.
    const int length = int(r.u16(exifPos - 2));
    const int available = data.size() - exifPos;
    block.pos = exifPos;
    block.lengthValid = length >= 2;
    // A length of 100 gives a block of 98 bytes, or 50 when only 50 remain.
    block.size = block.lengthValid ? qMin(length - 2, available) : available;
    return block;
}

int exifBlockEnd(const QByteArray& data)
{
    const ExifBlock block = findExifBlock(data);
    return block.found() ? block.end() : -1;
}

// Reads `data` without a bounds check, so the caller must keep [from, to) inside the buffer.
qint64 fillRunStart(const char* data, qint64 from, qint64 to, int length)
{
    qint64 run = 0;
    for (qint64 pos = from; pos < to; ++pos) {
        const quint8 byte = quint8(data[pos]);
        const bool fill = byte == 0x00 || byte == 0xFF;
        // A fill byte of the other value starts a new run at 1. With length 3, the bytes 00 FF FF
        // FF count 1, 1, 2, 3 and give position 1. Testing `run > 0` first keeps the look back
        // from reaching before `from`.
        run = fill && run > 0 && quint8(data[pos - 1]) == byte ? run + 1 : fill ? 1 : 0;
        if (run == length)
            return pos - length + 1;
    }
    return -1;
}
