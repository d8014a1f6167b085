#pragma once

#include "jpeg_dc_steps.h"
#include "jpeg_fill.h"
#include "jpeg_stream.h"
#include "repair_context.h"
#include "repair_report.h"

#include <QByteArray>
#include <QSize>
#include <QVector>
#include <opencv2/core.hpp>

#include <atomic>
#include <future>

// The candidates of a JPEG file's repair that read its structure, next to the
// whole decode and the carving: every stream followed whole by its marker
// segments (walked), a stream whose SOI was lost (start restored), a stream
// whose frame header is damaged (frame rebuilt) and a scan whose header is
// lost (header synthesised). Each decoded picture is checked for data it no
// longer holds, whose part is filled from the photo's own preview or grey.

struct JpegCandidate
{
    cv::Mat image;
    Recovery recovery = Recovery::None;
    double fraction = 1.0;         // share of the rows that came from the file
    bool approximateColours = false;
    QSize recordedSize;            // what the photo records, as stored
    int orientation = 0;           // its Exif orientation; 0: the file's own
    int order = 0;                 // among equals the lower wins
    qint64 streamStart = -1;       // a stream of the file decoded as it stands: where it lies; -1 otherwise
    qint64 streamEnd = -1;
    // A picture that met damage: the stream it was read from (its start
    // and frame size), whose preview it is held against before its share
    // is reported (JpegStructureRepair::reportedFraction).
    bool metDamage = false;
    qint64 damagedStreamStart = -1;
    qint64 damagedStreamPixels = 0;
    double unlikePreview = -1.0; // that share of the picture, once measured
    // A JPEG stream made by the repair (the file's header with its picture
    // data rebuilt) whose decode is the picture wherever nothing was filled
    // in: the window's cache keeps it in place of those pixels.
    QByteArray madeStream;


    bool empty() const { return image.empty(); }
    // The pixels that came from the file: the ranking's first key.
    qint64 pixelsFromFile() const;
    // Ranking: more pixels from the file, then more pixels, then the lower
    // order (decoded, carved, walked, start restored, frame rebuilt, header
    // synthesised). A candidate beats an empty one.
    bool beats(const JpegCandidate& other) const;
};

// Candidate order, for ties.
namespace JpegCandidateOrder {
enum { Decoded, Carved, Walked, StartRestored, FrameRebuilt, HeaderSynthesised };
}

class JpegStructureRepair
{
public:
    JpegStructureRepair(const QByteArray& bytes, RepairContext& context);
    ~JpegStructureRepair();

    // Starts the check a clean whole decode gets (levels that step across a
    // row's seam) on a thread of its own, to run while the caller decodes
    // the file: only for a large picture whose scan shows no sign of damage.
    // It stops as soon as `decoderWarned()` is set, since a decode that met
    // damage seldom needs it.
    void startLevelCheck();
    std::atomic<bool>* decoderWarned() { return &levelCheckStop; }

    // The whole file decoded (`decoded`, as stored), and what its decoder
    // said (`warnings` -1: not known): its damaged stretches read past and
    // its lost part filled when its main scan shows damage or the decoder
    // warned. The fraction is the share of its MCUs that came from the file
    // in their place; 0 when none did.
    JpegCandidate completeWholeDecode(const cv::Mat& decoded, long warnings = -1, bool progressive = false,
                                      double progressiveShare = 1.0);

    // A carved picture (as stored) of the segment [pos, end):
    // its lost part filled when it is one of the streams found and shows damage.
    JpegCandidate completeCarved(const cv::Mat& carved, qint64 pos, qint64 end);

    // Tries every structure candidate that could beat `best`, keeping the winner.
    void tryCandidates(JpegCandidate& best);

    // The size the photo records: the first stream's frame, or its Exif size.
    QSize recordedSize();

    bool outOfMemory() const { return memoryFailed; }

    // The share of `candidate` its report can claim. Of a picture that met
    // damage, what plainly differs from the photo's own preview comes off,
    // down to a trace: some of it did come from the file. The ranking, which
    // compares readings of the same data, goes by the rows read in place.
    double reportedFraction(const JpegCandidate& candidate);

private:
    // A whole decode that met no damage, whose levels step across a row's
    // seam: decoded again with the damaged difference mended. False when
    // the scan's data does not read cleanly to its end (damage the decoder
    // passed without a word).
    bool mendLevelSteps(JpegCandidate& candidate, const JpegStream& stream);
    // The steps the pixels on either side of the rows of blocks show in
    // `candidate` (a whole decode of `stream`, whose data reads cleanly to
    // its end) mended: true when the mended picture has none left (and,
    // where `preview` shows the photo, is plainly closer to it).
    bool mendSeamSteps(JpegCandidate& candidate, const JpegStream& stream, const JpegEntropyLayout& layout,
                       const JpegMcuGrid& grid, const cv::Mat& preview);
    // A reading past damage that the photo's own preview contradicts over
    // plainly more of the picture than the plain decode (`plain`) of the
    // same data: the plain decode stands instead. A repair never shows less
    // of the photo than a plain viewer would.
    void keepPlainDecodeWhereCloser(JpegCandidate& candidate, const cv::Mat& plain, const JpegStream& stream);
    // Notes that `candidate`, read from `stream`, met damage.
    static void noteDamage(JpegCandidate& candidate, const JpegStream& stream);
    const QVector<JpegStream>& streams();
    const JpegStream* streamAt(qint64 start) const;
    // Decodes a candidate stream (`entropyOffset`: where its scan's data
    // starts in it), whose scan is `original`'s; its lost part filled when
    // `measure` or the decoder warned; cut to `trimTo` when what lies beyond
    // it is an encoder's padding.
    JpegCandidate decodeStream(const QByteArray& stream, qint64 entropyOffset, const JpegStream& original,
                               const JpegFrameHeader& frame, const JpegHuffmanSet& tables, int restartInterval,
                               Recovery recovery, int order, qint64 keptBytes, bool measure,
                               const QSize& trimTo = QSize());
    // `stored` (decoded from `header` and the scan of `stream`, as stored)
    // with the MCUs its data does not deliver filled.
    cv::Mat completeStored(const cv::Mat& stored, const QByteArray& header, const JpegStream& stream,
                           const JpegFrameHeader& frame, const JpegHuffmanSet& tables, int restartInterval,
                           double& fraction, bool suspect = false, bool* resumed = nullptr);
    cv::Mat previewFor(const JpegStream& main) { return previewFor(main.start, framePixelsOf(main)); }
    cv::Mat previewFor(qint64 mainStart, qint64 mainPixels);
    static qint64 framePixelsOf(const JpegStream& stream);
    bool cancelled() const { return context.cancelled(); }

    const QByteArray& bytes;
    RepairContext& context;
    QVector<JpegStream> found;
    bool searched = false;
    bool memoryFailed = false;
    QByteArray lastMadeStream; // the stream the last completeStored decoded its rows below the damage from
    cv::Mat preview;
    qint64 previewStart = -1;
    qint64 levelCheckEntropyPos = -1;
    std::atomic<bool> levelCheckStop{false};
    std::future<JpegDcMend> levelCheck; // waited for, once stopped, when this goes
};
