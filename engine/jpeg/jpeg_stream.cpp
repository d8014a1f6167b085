/*
 * Finds the JPEG streams in a block of bytes and records each one's headers, tables and extent.
 * findJpegStreams first tries every SOI it meets, then header runs that have none, and hands each
 * start to readJpegStream. That walks the segments up to the first scan, jumping over damaged
 * places, while noteSegment gathers what they define; followLaterScans then extends the stream
 * over any further scans. Streams lying in another's APPn segments are marked only after both
 * searches.
 */
#include "jpeg_stream.h"

#include "byte_reader.h"

#include <cstring>

namespace {

// Bounds on every walk: no camera file comes near them.
constexpr int kMaxHeaderSegments = 1024;
constexpr int kMaxScans = 1024;
constexpr int kMaxGaps = 8;
constexpr int kMaxSoiCandidates = 4096;
constexpr int kMaxOrphanStreams = 8;
constexpr int kMaxIfdEntries = 512;

constexpr quint32 kTagOrientation = 0x0112;
constexpr quint32 kTagExifIfd = 0x8769;
constexpr quint32 kTagPixelX = 0xA002;
constexpr quint32 kTagPixelY = 0xA003;

// A SHORT or LONG value of an IFD entry; -1 for any other type or count.
qint64 entryNumber(const ByteReader& r, qint64 entry, bool bigEndian)
{
    // An entry is 12 bytes: tag at 0, type at 2, count at 4, value at 8. A SHORT fills the first
    // two bytes of the value field in either byte order, so both types are read from the same
    // place.
    const quint32 type = r.u16(entry + 2, bigEndian);
    if (r.u32(entry + 4, bigEndian) != 1)
        return -1;
    if (type == 3)
        return r.u16(entry + 8, bigEndian);
    if (type == 4)
        return r.u32(entry + 8, bigEndian);
    return -1;
}

// Reads orientation and pixel dimensions from the Exif payload at `payload`
// (just past "Exif\0\0") within `r`.
void readExif(const ByteReader& r, qint64 tiff, JpegStream& stream)
{
    // `tiff` is the position of the byte order mark. Every offset inside the Exif data counts from
    // there, not from the start of the file.
    const bool bigEndian = r.matches(tiff, "MM");
    if ((!bigEndian && !r.matches(tiff, "II")) || r.u16(tiff + 2, bigEndian) != 42)
        return;
    qint64 ifd = tiff + r.u32(tiff + 4, bigEndian);
    qint64 exifIfd = -1;
    int width = 0, height = 0;
    // The first pass reads the main directory, the second the Exif directory it points to. Without
    // such a pointer `ifd` becomes -1 and the loop ends after one pass.
    for (int directory = 0; directory < 2 && ifd >= 0; ++directory) {
        if (!r.has(ifd, 2))
            break;
        const int entries = int(qMin<quint32>(r.u16(ifd, bigEndian), kMaxIfdEntries));
        for (int i = 0; i < entries; ++i) {
            const qint64 entry = ifd + 2 + qint64(i) * 12;
            if (!r.has(entry, 12))
                break;
            const quint32 tag = r.u16(entry, bigEndian);
            const qint64 value = entryNumber(r, entry, bigEndian);
            // A value outside 1 to 8 is passed over, leaving the orientation as it was.
            if (directory == 0 && tag == kTagOrientation && value >= 1 && value <= 8)
                stream.exifOrientation = int(value);
            else if (directory == 0 && tag == kTagExifIfd && value > 0)
                exifIfd = tiff + value;
            else if (directory == 1 && tag == kTagPixelX && value > 0 && value <= 65535)
                width = int(value);
            else if (directory == 1 && tag == kTagPixelY && value > 0 && value <= 65535)
                height = int(value);
        }
        ifd = exifIfd;
    }
    // The size is set only when both dimensions were found; one alone is dropped.
    if (width > 0 && height > 0)
        stream.exifSize = QSize(width, height);
}

// True when a plausible header segment starts at `pos`: a header marker whose
// length fits and is followed by another marker, or a scan header that parses.
bool plausibleSegmentAt(const ByteReader& r, const char* data, qint64 size, qint64 pos)
{
    // 0xFF is common inside entropy-coded data and thumbnails, so a marker code alone proves
    // little; the checks below also ask that the segment's contents and surroundings fit.
    if (r.at(pos) != 0xFF || !r.has(pos, 4) || !isHeaderMarker(r.at(pos + 1)))
        return false;
    JpegMarkerReader reader(data, size, pos);
    JpegSegment segment;
    // The segment must start exactly here, not at a marker the reader found further on.
    if (!reader.next(segment) || segment.pos != pos)
        return false;
    // A scan header is followed by entropy-coded data rather than a marker, so it has to prove
    // itself by parsing.
    if (segment.marker == JpegMarker::SOS) {
        JpegScanHeader scan;
        return readScanHeader(data, size, segment, scan);
    }
    if (segment.marker == JpegMarker::DHT) {
        // The tables are parsed into a local set, so probing a position leaves the stream's own
        // tables untouched.
        JpegHuffmanSet tables;
        if (!readHuffmanTables(data, size, segment, tables))
            return false;
    } else if (segment.marker == JpegMarker::DQT) {
        JpegQuantTable tables[4];
        if (!readQuantTables(data, size, segment, tables))
            return false;
    }
    return r.at(segment.end()) == 0xFF && r.has(segment.end(), 2);
}

// The next plausible header segment at or after `from`; -1 when none.
qint64 nextPlausibleSegment(const ByteReader& r, const char* data, qint64 size, qint64 from)
{
    qint64 pos = qMax<qint64>(0, from);
    while (r.has(pos, 4)) {
        const void* hit = std::memchr(r.bytes(pos), 0xFF, size_t(size - pos));
        if (hit == nullptr)
            return -1;
        pos = static_cast<const quint8*>(hit) - r.bytes(0);
        if (plausibleSegmentAt(r, data, size, pos))
            return pos;
        ++pos;
    }
    return -1;
}

// Called for each segment up to and including the first SOS, so the tables and restart interval in
// `stream` are those in force for the first scan. Tables defined between later scans are not
// recorded. A repeated DHT, DQT or DRI updates what came before, whereas for the frame header and
// Exif the first one taken stands.
void noteSegment(const char* data, qint64 size, const JpegSegment& segment, JpegStream& stream)
{
    const ByteReader r(data, size);
    const quint8 m = segment.marker;
    if (JpegMarker::isFrame(m) && !stream.hasFrame) {
        JpegFrameHeader frame;
        // A header that fails to parse is still taken when its payload has the 6 bytes of
        // precision, height, width and component count. Callers therefore need frameUsable()
        // before relying on `frame`.
        if (readFrameHeader(data, size, segment, frame) || segment.payloadLength >= 6) {
            stream.hasFrame = true;
            stream.frame = frame;
            stream.framePos = segment.pos;
        }
    } else if (m == JpegMarker::DHT) {
        readHuffmanTables(data, size, segment, stream.huffman);
    } else if (m == JpegMarker::DQT) {
        readQuantTables(data, size, segment, stream.quant);
    } else if (m == JpegMarker::DRI) {
        const int interval = readRestartInterval(data, size, segment);
        // A negative result leaves the earlier interval in force; 0 is stored, and means no
        // restart markers.
        if (interval >= 0)
            stream.restartInterval = interval;
    } else if (m == JpegMarker::APP1 && !stream.hasExif && segment.payloadLength > 14
               && r.matches(segment.payloadPos, "Exif\0\0", 6)) {
        stream.hasExif = true;
        // This reader ends where the segment ends, so an offset in the Exif data that points
        // beyond it fails the bounds checks instead of reading other parts of the file.
        readExif(ByteReader(data, segment.end()), segment.payloadPos + 6, stream);
    }
}

// Follows the scans behind the first one (progressive and multi-scan
// streams) to the EOI.
void followLaterScans(const char* data, qint64 size, JpegStream& stream)
{
    const ByteReader r(data, size);
    qint64 pos = stream.entropyEnd;
    // Only an SOS raises `scans`; other segments merely move `pos` on. `stream.end` moves at the
    // end of a scan or at the EOI, so tables behind the last scan with no EOI after them are not
    // counted into the stream.
    for (int scans = 1; scans < kMaxScans && r.has(pos, 2) && r.at(pos) == 0xFF;) {
        if (r.at(pos + 1) == JpegMarker::EOI) {
            stream.endsWithEoi = true;
            stream.end = pos + 2;
            return;
        }
        JpegMarkerReader reader(data, size, pos);
        JpegSegment segment;
        // A second frame header ends the walk, as one stream holds a single frame here.
        if (!reader.next(segment) || !isHeaderMarker(segment.marker) || JpegMarker::isFrame(segment.marker))
            break;
        if (segment.marker == JpegMarker::SOS) {
            ++scans;
            stream.scanCount = scans;
            pos = entropyDataEnd(data, size, segment.end());
            stream.end = pos;
        } else {
            pos = segment.end();
        }
    }
    if (stream.end < stream.entropyEnd)
        stream.end = stream.entropyEnd;
}

} // namespace

// The markers that may stand in a header and carry a length. SOI and EOI are not among them:
// readJpegStream ends at those, and treats other markers as a gap to jump over.
bool isHeaderMarker(quint8 m)
{
    return JpegMarker::isApp(m) || m == JpegMarker::COM || m == JpegMarker::DQT || m == JpegMarker::DHT
           || m == JpegMarker::DRI || m == JpegMarker::SOS || JpegMarker::isFrame(m);
}

// Tells whether the frame header fits 8-bit decoding and agrees with the first scan: sampling
// factors of 1 to 4, a defined quantisation table for each component, and a frame component for
// each id the scan names.
bool JpegStream::frameUsable() const
{
    if (!hasFrame || frame.precision != 8 || frame.width < 1 || frame.height < 1)
        return false;
    const int count = frame.components.size();
    if (count < 1 || count > 4 || count < scan.components.size())
        return false;
    for (const JpegComponent& c : frame.components) {
        // The range check on `quantTable` must come before the lookup, as `quant` is indexed with
        // it.
        if (c.horizontalSampling < 1 || c.horizontalSampling > 4 || c.verticalSampling < 1
            || c.verticalSampling > 4 || c.quantTable > 3 || !quant[c.quantTable].defined)
            return false;
    }
    for (const JpegScanComponent& s : scan.components) {
        bool named = false;
        for (const JpegComponent& c : frame.components)
            named = named || c.id == s.id;
        if (!named)
            return false;
    }
    return true;
}

// True for a Huffman-coded baseline or extended sequential frame of 8 bits whose first scan
// carries as many components as the frame, so that no later scan is needed to complete the
// picture.
bool JpegStream::readableScan() const
{
    const bool huffmanSequential = hasFrame
        && (frame.marker == JpegMarker::SOF0 || frame.marker == JpegMarker::SOF1);
    return huffmanSequential && frame.precision == 8 && scan.sequential()
           && scan.components.size() == frame.components.size();
}

// Returns true once a first scan is reached. On false `stream` may still hold the segments read so
// far, and findJpegStreams uses their APPn ranges, so it must not be cleared on failure.
bool readJpegStream(const char* data, qint64 size, qint64 start, bool hasSoi, JpegStream& stream)
{
    stream = JpegStream();
    const ByteReader r(data, size);
    if (hasSoi && (r.at(start) != 0xFF || r.at(start + 1) != JpegMarker::SOI || !r.has(start, 2)))
        return false;
    stream.start = start;
    stream.hasSoi = hasSoi;
    qint64 pos = hasSoi ? start + 2 : start;

    for (int count = 0; count < kMaxHeaderSegments; ++count) {
        JpegMarkerReader reader(data, size, pos);
        JpegSegment segment;
        const bool read = reader.next(segment);
        if (!read || !isHeaderMarker(segment.marker)) {
            if (read && (segment.marker == JpegMarker::SOI || segment.marker == JpegMarker::EOI))
                return false; // another stream starts, or this one ends, before any scan
            // Eight gaps are jumped over; the ninth gives the stream up.
            if (++stream.gaps > kMaxGaps)
                return false;
            // Searching from pos + 1 guarantees progress, since `pos` itself has just failed.
            pos = nextPlausibleSegment(r, data, size, pos + 1);
            if (pos < 0)
                return false;
            continue;
        }
        noteSegment(data, size, segment, stream);
        stream.header.append(segment);
        pos = segment.end();
        if (segment.marker != JpegMarker::SOS)
            continue;
        if (!readScanHeader(data, size, segment, stream.scan))
            return false;
        stream.scanPos = segment.pos;
        stream.entropyPos = segment.end();
        stream.entropyEnd = entropyDataEnd(data, size, stream.entropyPos);
        stream.scanCount = 1;
        stream.end = stream.entropyEnd;
        if (r.at(stream.entropyEnd) == 0xFF && r.at(stream.entropyEnd + 1) == JpegMarker::EOI
            && r.has(stream.entropyEnd, 2)) {
            stream.endsWithEoi = true;
            stream.end = stream.entropyEnd + 2;
        } else {
            followLaterScans(data, size, stream);
        }
        return true;
    }
    return false;
}

// The result lists the streams led by an SOI in file order, then those without one, so the list as
// a whole need not be sorted by start.
QVector<JpegStream> findJpegStreams(const char* data, qint64 size, int maxStreams)
{
    QVector<JpegStream> streams;
    const ByteReader r(data, size);
    if (data == nullptr || size < 4)
        return streams;

    // Every SOI followed by a marker. The APPn segments met on the way (also
    // in streams that reach no scan) tell which streams lie inside another's
    // header: Exif thumbnails and previews.
    QVector<QPair<qint64, qint64>> applicationSegments;
    auto noteApplicationSegments = [&applicationSegments](const JpegStream& stream) {
        for (const JpegSegment& segment : stream.header) {
            if (JpegMarker::isApp(segment.marker) && applicationSegments.size() < kMaxSoiCandidates)
                applicationSegments.append({segment.payloadPos, segment.end()});
        }
    };
    int tried = 0;
    // The search goes on at the next byte, not behind the stream just read, so that a thumbnail
    // inside a stream's header is found as a stream of its own.
    for (qint64 pos = 0; r.has(pos, 4) && streams.size() < maxStreams && tried < kMaxSoiCandidates; ++pos) {
        const void* hit = std::memchr(r.bytes(pos), 0xFF, size_t(size - pos));
        if (hit == nullptr)
            break;
        pos = static_cast<const quint8*>(hit) - r.bytes(0);
        if (r.at(pos + 1) != JpegMarker::SOI || r.at(pos + 2) != 0xFF)
            continue;
        ++tried;
        JpegStream stream;
        const bool reached = readJpegStream(data, size, pos, true, stream);
        // Noted even when no scan was reached: a broken main picture can still hold an intact
        // thumbnail, which must count as embedded.
        noteApplicationSegments(stream);
        if (reached)
            streams.append(stream);
    }

    // Where no SOI leads: the first header segment run that reaches a scan,
    // outside the streams found.
    auto covered = [&streams](qint64 pos, qint64* next) {
        for (const JpegStream& s : streams) {
            // `end` is exclusive. Handing it back lets the caller skip the whole stream at once,
            // and as it lies beyond `pos` the search moves forward.
            if (pos >= s.start && pos < s.end) {
                *next = s.end;
                return true;
            }
        }
        return false;
    };
    int orphans = 0;
    qint64 pos = 0;
    while (streams.size() < maxStreams && orphans < kMaxOrphanStreams) {
        pos = nextPlausibleSegment(r, data, size, pos);
        if (pos < 0)
            break;
        qint64 next = 0;
        if (covered(pos, &next)) {
            pos = next;
            continue;
        }
        // A run right behind an SOI belongs to the first search. It is stepped over here, and the
        // next plausible segment is tried instead.
        const bool afterSoi = pos >= 2 && r.at(pos - 2) == 0xFF && r.at(pos - 1) == JpegMarker::SOI;
        JpegStream stream;
        if (!afterSoi && readJpegStream(data, size, pos, false, stream)) {
            noteApplicationSegments(stream);
            streams.append(stream);
            ++orphans;
            pos = stream.end;
        } else {
            ++pos;
        }
    }
    // This has to wait for both searches: a thumbnail with its own SOI is found in the first,
    // while the header around it, if its SOI is gone, is read only in the second.
    for (JpegStream& s : streams) {
        for (const QPair<qint64, qint64>& segment : applicationSegments)
            s.embedded = s.embedded || (segment.first <= s.start && s.start < segment.second);
    }
    return streams;
}
