/*
 * Turns a scan without usable tables into a whole stream: the frame is rebuilt first, the DC
 * levels and block pairs that this leaves in the guess then give the quantisation tables, and the
 * new segments are joined to the scan last. Both entry points share one routine, and its
 * `writeHuffman` flag decides whether Huffman tables are written and the restart interval learned,
 * or both are taken from the stream.
 */
#include "jpeg_header_synthesis.h"

#include "jpeg_huffman.h"
#include "jpeg_quant_estimate.h"

namespace {

// The scan's components read with the tables numbered as the scan names them:
// table 0 standing for luminance, 1 for chrominance.
bool scanUsesStandardNumbers(const JpegScanHeader& scan)
{
    for (const JpegScanComponent& c : scan.components) {
        // Tables 0 and 1 are the only ones the new header defines; a scan naming table 2 would
        // point at nothing.
        if (c.dcTable > 1 || c.acTable > 1)
            return false;
    }
    return true;
}

// The length of 4 counts itself and the interval, high byte first: 300 is written as 01 2C.
QByteArray restartSegment(int interval)
{
    QByteArray segment;
    segment.append(char(0xFF)).append(char(JpegMarker::DRI)).append(char(0)).append(char(4));
    segment.append(char(interval >> 8)).append(char(interval & 0xFF));
    return segment;
}

bool synthesise(const char* data, qint64 size, const JpegStream& stream, const JpegHuffmanSet& tables,
                bool writeHuffman, JpegSynthesis& synthesis, const std::function<bool()>& cancelled)
{
    synthesis = JpegSynthesis();
    const int interval = writeHuffman ? kLearnRestartInterval : stream.restartInterval;
    if (!rebuildFrame(data, size, stream, tables, interval, synthesis.guess, cancelled, true))
        return false;
    JpegFrameHeader& frame = synthesis.guess.frame;
    // Matches the numbers of the tables written below; a number kept from a damaged header could
    // name a table that is not there.
    for (int i = 0; i < frame.components.size(); ++i)
        frame.components[i].quantTable = i == 0 ? 0 : 1;

    const JpegQualityEstimate estimate = estimateQuality(synthesis.guess.dcLevels, synthesis.guess.blocksPerMcu,
                                                         synthesis.guess.lumaBlocks, synthesis.guess.lumaPairs);
    synthesis.quality = estimate.quality;
    if (synthesis.quality < 1)
        return false;

    QByteArray segments = quantSegment(0, estimate.luminance());
    if (frame.components.size() > 1)
        segments += quantSegment(1, estimate.chrominance());
    // The frame refers to the quantisation tables by number.
    segments += frameSegment(frame);
    if (writeHuffman) {
        for (int id = 0; id < 2; ++id) {
            segments += huffmanSegment(0, id, tables.dc[id]);
            segments += huffmanSegment(1, id, tables.ac[id]);
        }
        // An interval of 0 means no restart markers, so no segment is needed.
        if (synthesis.guess.restartInterval > 0)
            segments += restartSegment(synthesis.guess.restartInterval);
    }
    // Own Huffman tables and restart interval stay where they are in the header.
    synthesis.stream = assembleStream(data, size, stream, !writeHuffman, segments);
    return !synthesis.stream.isEmpty();
}

} // namespace

bool synthesiseHeader(const char* data, qint64 size, const JpegStream& stream, JpegSynthesis& synthesis,
                      const std::function<bool()>& cancelled)
{
    if (!stream.reachedScan() || !scanUsesStandardNumbers(stream.scan))
        return false;
    return synthesise(data, size, stream, JpegStandardTables::set(), true, synthesis, cancelled);
}

bool synthesiseQuantTables(const char* data, qint64 size, const JpegStream& stream, JpegSynthesis& synthesis,
                           const std::function<bool()>& cancelled)
{
    // Table numbers need no check here, as the stream's own definitions are kept.
    if (!stream.reachedScan())
        return false;
    return synthesise(data, size, stream, stream.huffman, false, synthesis, cancelled);
}
