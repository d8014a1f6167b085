#pragma once

#include "jpeg_markers.h"

#include <QSize>
#include <QVector>

// The structure of one JPEG stream, followed the way a decoder reads it: the
// marker segments of its header by their lengths (an Exif block and the
// thumbnail inside it are stepped over whole), its first scan, and that
// scan's entropy-coded data to the first marker that is not a restart marker.
// Bytes between segments that are no segment (damage) are searched over to
// the next plausible segment and counted.

struct JpegStream
{
    qint64 start = -1;        // the SOI, or the first segment when the SOI is lost
    bool hasSoi = false;
    QVector<JpegSegment> header; // segments from the start to the first scan's SOS, in order
    qint64 scanPos = -1;      // the FF DA of the first scan
    qint64 entropyPos = -1;   // its entropy-coded data
    qint64 entropyEnd = -1;   // the first marker after the data that is no restart marker; the size when none
    qint64 end = -1;          // past the EOI, or where the stream's bytes stop
    bool endsWithEoi = false;
    int scanCount = 0;        // scans met before the end (progressive streams have several)

    bool hasFrame = false;    // a frame header was met (it may still be damaged)
    JpegFrameHeader frame;
    qint64 framePos = -1;
    JpegScanHeader scan;
    JpegHuffmanSet huffman;
    JpegQuantTable quant[4];
    int restartInterval = 0;
    bool hasExif = false;     // an Exif block was read in its header
    QSize exifSize;           // PixelXDimension x PixelYDimension of its Exif block, when given
    int exifOrientation = 1;
    int gaps = 0;             // damaged stretches between header segments
    bool embedded = false;    // starts inside an APPn segment of another stream: an Exif thumbnail or preview

    // The frame header is usable as it stands: 8-bit, a size, components
    // that the scan names and sampling factors within 1 to 4.
    bool frameUsable() const;
    // Sequential Huffman-coded 8-bit data whose entropy reader can follow it.
    bool readableScan() const;
    bool reachedScan() const { return scanPos >= 0; }
    qint64 entropyLength() const { return entropyEnd - entropyPos; }
};

// Follows the stream that starts at `start`: with `hasSoi` an SOI is there,
// otherwise `start` is the first header segment. False when no scan is
// reached.
bool readJpegStream(const char* data, qint64 size, qint64 start, bool hasSoi, JpegStream& stream);

// The streams of a file: every SOI followed by a marker, then, where no SOI
// leads, the first run of header segments that reaches a scan (a stream whose
// SOI was lost). Streams that start inside an APPn segment of another (an
// Exif thumbnail) are listed too, marked embedded. At most `maxStreams`, in order
// of discovery.
QVector<JpegStream> findJpegStreams(const char* data, qint64 size, int maxStreams = 32);

// The segment order a decoder accepts in front of a scan: true for APPn, COM,
// DQT, DHT, DRI, SOFn and SOS markers.
bool isHeaderMarker(quint8 marker);
