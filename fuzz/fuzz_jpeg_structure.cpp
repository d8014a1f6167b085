// The JPEG structure reader and what reads entropy-coded data: the stream
// walk (SOIs, lost starts, damaged headers), the entropy reader with each
// stream's own tables and with the standard ones, the frame rebuild, the
// scan repair behind restart markers and the quality estimate.
#include "fuzz_input.h"
#include "jpeg_frame_rebuild.h"
#include "jpeg_header_synthesis.h"
#include "jpeg_huffman.h"
#include "jpeg_quant_estimate.h"
#include "jpeg_scan_repair.h"
#include "jpeg_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const char* d = bytes.constData();
    const qint64 n = bytes.size();
    for (const JpegStream& stream : findJpegStreams(d, n, 8)) {
        if (!stream.reachedScan())
            continue;
        if (stream.frameUsable() && stream.readableScan()) {
            JpegEntropyLayout layout;
            if (entropyLayoutFor(stream, stream.frame, stream.huffman, stream.restartInterval, layout)) {
                const JpegMcuGrid grid = mcuGridOf(stream.frame);
                if (grid.count() <= (1 << 20))
                    repairScan(d, n, stream.entropyPos, layout, stream.huffman, grid);
            }
        }
        JpegFrameGuess guess;
        rebuildFrame(d, n, stream, stream.huffman, kLearnRestartInterval, guess, {}, true);
        JpegSynthesis synthesis;
        if (synthesiseHeader(d, n, stream, synthesis, {}))
            estimateQuality(synthesis.guess.dcLevels, synthesis.guess.blocksPerMcu, synthesis.guess.lumaBlocks,
                            synthesis.guess.lumaPairs);
    }
    return 0;
}
