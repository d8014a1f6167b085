#pragma once

#include <QByteArray>
#include <QSize>
#include <QVector>

// The one reader of JPEG marker structure (ITU-T T.81, markers named as in
// libjpeg's jdmarker.c). Header reading, the Exif block, carving, the sample
// splice and structure recovery all walk JPEG bytes through it. Every read is
// checked against the end of the data; a broken segment ends a walk.

namespace JpegMarker {
enum : quint8 {
    TEM = 0x01,
    SOF0 = 0xC0, SOF1 = 0xC1, SOF2 = 0xC2, SOF3 = 0xC3,
    DHT = 0xC4,
    SOF5 = 0xC5, SOF6 = 0xC6, SOF7 = 0xC7,
    JPG = 0xC8,
    SOF9 = 0xC9, SOF10 = 0xCA, SOF11 = 0xCB,
    DAC = 0xCC,
    SOF13 = 0xCD, SOF14 = 0xCE, SOF15 = 0xCF,
    RST0 = 0xD0, RST7 = 0xD7,
    SOI = 0xD8, EOI = 0xD9, SOS = 0xDA, DQT = 0xDB, DNL = 0xDC, DRI = 0xDD, DHP = 0xDE, EXP = 0xDF,
    APP0 = 0xE0, APP1 = 0xE1, APP2 = 0xE2, APP15 = 0xEF,
    JPG0 = 0xF0, JPG13 = 0xFD,
    COM = 0xFE,
};

// Start-of-frame markers: C0-CF except DHT (C4), JPG (C8) and DAC (CC).
inline bool isFrame(quint8 m) { return m >= SOF0 && m <= SOF15 && m != DHT && m != JPG && m != DAC; }
// Progressive frames (SOF2, SOF6, SOF10, SOF14).
inline bool isProgressiveFrame(quint8 m) { return m == SOF2 || m == SOF6 || m == SOF10 || m == SOF14; }
inline bool isRestart(quint8 m) { return m >= RST0 && m <= RST7; }
// Markers without a length field.
inline bool isStandalone(quint8 m) { return m == TEM || isRestart(m) || m == SOI || m == EOI; }
inline bool isApp(quint8 m) { return m >= APP0 && m <= APP15; }
} // namespace JpegMarker

// One marker segment: FF, the marker, and (unless it stands alone) a
// big-endian length that counts itself and the payload.
struct JpegSegment
{
    quint8 marker = 0;
    qint64 pos = -1;        // of the FF
    qint64 payloadPos = -1; // just past the length field
    qint64 payloadLength = 0;
    qint64 end() const { return payloadPos + payloadLength; } // the next marker's FF
};

// Walks marker segments from `pos` on, each stepped over by its length, the
// way a decoder reads a header. Fill bytes (FF FF ...) in front of a marker
// are passed over; with `skipStrayBytes` other bytes between segments are too
// (a decoder warns and searches on), otherwise they end the walk.
class JpegMarkerReader
{
public:
    JpegMarkerReader(const QByteArray& data, qint64 pos, bool skipStrayBytes = false);
    JpegMarkerReader(const char* data, qint64 size, qint64 pos, bool skipStrayBytes = false);

    // The next segment, or false when the data ends or no marker follows. A
    // segment whose length runs past the end of the data is not returned.
    // Reading never goes past SOS: the entropy-coded data behind it is not
    // marker structure (use entropyDataEnd).
    bool next(JpegSegment& segment);
    qint64 position() const { return pos; }

private:
    const quint8* bytes;
    qint64 size;
    qint64 pos;
    bool skipStray;
    bool stopped = false;
};

struct JpegComponent
{
    int id = 0;
    int horizontalSampling = 0;
    int verticalSampling = 0;
    int quantTable = 0;
};

struct JpegFrameHeader
{
    quint8 marker = 0;
    int precision = 0;
    int width = 0;
    int height = 0;
    QVector<JpegComponent> components;
    bool progressive() const { return JpegMarker::isProgressiveFrame(marker); }
};

// Parses the frame header in `segment` (a SOFn segment of `data`). False when
// the payload is too short for the component count it gives.
bool readFrameHeader(const char* data, qint64 size, const JpegSegment& segment, JpegFrameHeader& frame);

// One component of a scan header: its id and the Huffman tables it uses.
struct JpegScanComponent
{
    int id = 0;
    int dcTable = 0;
    int acTable = 0;
};

struct JpegScanHeader
{
    QVector<JpegScanComponent> components;
    int spectralStart = 0;
    int spectralEnd = 63;
    int approximationHigh = 0;
    int approximationLow = 0;
    // A scan that codes every coefficient in one pass (baseline and extended
    // sequential), with one to four components.
    bool sequential() const
    {
        return spectralStart == 0 && spectralEnd == 63 && approximationHigh == 0 && approximationLow == 0
               && !components.isEmpty() && components.size() <= 4;
    }
};

// Parses the scan header in `segment` (an SOS segment). False when its length
// does not match its component count or a table number is out of range.
bool readScanHeader(const char* data, qint64 size, const JpegSegment& segment, JpegScanHeader& scan);

// A Huffman table as a DHT segment defines it: the number of codes of each
// length 1 to 16 and the symbols in code order.
struct JpegHuffmanTable
{
    quint8 counts[16] = {};
    QVector<quint8> symbols;
    bool defined() const { return !symbols.isEmpty(); }
};

// The four DC and four AC tables of a stream, as its DHT segments left them.
struct JpegHuffmanSet
{
    JpegHuffmanTable dc[4];
    JpegHuffmanTable ac[4];
};

// Reads every table of a DHT segment into `tables`. False (tables read so far
// kept) when a table runs past the segment or holds more than 256 symbols.
bool readHuffmanTables(const char* data, qint64 size, const JpegSegment& segment, JpegHuffmanSet& tables);

// A quantisation table in zigzag order, as a DQT segment defines it.
struct JpegQuantTable
{
    quint16 values[64] = {};
    bool defined = false;
};

// Reads every table of a DQT segment into `tables` (four slots). False when a
// table runs past the segment.
bool readQuantTables(const char* data, qint64 size, const JpegSegment& segment, JpegQuantTable* tables);

// The restart interval of a DRI segment; -1 when the segment is malformed.
int readRestartInterval(const char* data, qint64 size, const JpegSegment& segment);

struct JpegHeaderWalk
{
    int mainScanPos = -1;  // the FF DA of the main image; -1 when the walk did not get there
    QSize frameSize;       // from the main image's frame header; invalid when none was met
    JpegFrameHeader frame; // the whole frame header, when one was met
    bool hasFrame = false;
};

// Walks the marker segments of the stream whose SOI is at `soiPos` to its
// first scan. An Exif thumbnail inside APP1 is stepped over as a whole.
JpegHeaderWalk walkJpegHeader(const QByteArray& data, int soiPos = 0);
JpegHeaderWalk walkJpegHeader(const char* data, qint64 size, qint64 soiPos = 0);

// The first frame header a decoder would meet in the stream that starts at
// `data` (an SOI): stray bytes between segments are skipped as the decoder
// skips them. False when no frame header comes before a scan or the end.
bool firstFrameHeader(const char* data, qint64 size, JpegFrameHeader& frame);

// The end of entropy-coded data that starts at `from`: the position of the
// first marker that is neither a restart marker nor a stuffed FF 00 (nor fill
// FF bytes in front of one). `size` when the data ends first.
qint64 entropyDataEnd(const char* data, qint64 size, qint64 from);

// Where the first run of `length` equal fill bytes (0x00 or 0xFF) in
// [from, to) starts: a zeroed or erased stretch rather than coded data (coded
// data stuffs every FF with a 00). -1 when there is none.
qint64 fillRunStart(const char* data, qint64 from, qint64 to, int length = 32);

// The Exif block: the APP1 payload that starts at the first "Exif" at
// position 4 or later, as long as the length field in front of it says
// (cut at the end of the data). A length below 2 cannot be right: the block
// then runs to the end of the data and `lengthValid` is false.
struct ExifBlock
{
    int pos = -1; // of the "E"; -1 when there is no block
    int size = 0;
    bool lengthValid = false;
    bool found() const { return pos >= 0; }
    int end() const { return pos + size; }
};
ExifBlock findExifBlock(const QByteArray& data);

// The position just past the Exif block, or -1 when the data holds none.
int exifBlockEnd(const QByteArray& data);
