#pragma once

#include "repair_report.h"

#include <QSize>
#include <QString>
#include <opencv2/core.hpp>

namespace Why {
inline const char* const EmptyFile = QT_TRANSLATE_NOOP("RepairResult", "the file is empty");
inline const char* const NoPicture = QT_TRANSLATE_NOOP("RepairResult", "the file holds no picture this program can read");
} // namespace Why

// The outcome of one file's repair: the report, the picture (or failing
// that a thumbnail) and where in the file it lies.
struct RepairResult : RepairReport
{
    cv::Mat image;              // empty when no main picture came out
    cv::Mat thumbnail;          // set only when `image` is empty
    int orientation = 0;        // Exif orientation (1-8) of `image` as it stands; 0: the file's own, not read yet
    // When `image` is a decode of one JPEG stream in the file's bytes as it
    // stands: where the stream lies, and the Exif orientation the picture was
    // turned by since. Offset -1: it is not.
    qint64 streamOffset = -1;
    qint64 streamLength = 0;
    int streamTurnedBy = 1;
    // A JPEG stream the repair made (the file's header with its picture data
    // rebuilt) whose decode, turned by `streamTurnedBy`, is most of `image`:
    // all of it but what was filled in. Empty: none.
    QByteArray madeStream;

    bool ok() const { return !image.empty(); }
};

// Fills in `result`'s image fields from a candidate when it has one, keeping
// the other fields.
inline void takeImage(RepairResult& result, const cv::Mat& image, Recovery recovery, double fraction = 1.0)
{
    result.image = image;
    result.streamOffset = -1;
    result.streamLength = 0;
    result.madeStream.clear();
    result.recovery = recovery;
    result.recoveredFraction = fraction;
}

// The failure of a result without a picture and its `why`, from what the
// repair recorded; a code or words a handler already gave are kept.
inline void explainEmptyResult(RepairResult& result)
{
    if (result.ok())
        return;
    if (result.failure == RepairFailure::None) {
        result.failure = result.cancelled                ? RepairFailure::Cancelled
                         : !result.thumbnail.empty()     ? RepairFailure::ThumbnailOnly
                         : result.outOfMemory            ? RepairFailure::OutOfMemory
                         : result.budgetSpent            ? RepairFailure::BudgetSpent
                                                         : RepairFailure::NotRecovered;
    }
    if (!result.why.isEmpty())
        return;
    switch (result.failure) {
    case RepairFailure::EmptyFile:
        result.why = QString::fromLatin1(Why::EmptyFile);
        break;
    case RepairFailure::NoPicture:
        result.why = QString::fromLatin1(Why::NoPicture);
        break;
    case RepairFailure::Cancelled:
        result.why = QStringLiteral(QT_TRANSLATE_NOOP("RepairResult", "cancelled"));
        break;
    case RepairFailure::ThumbnailOnly:
        result.why = QStringLiteral(QT_TRANSLATE_NOOP("RepairResult", "only the embedded thumbnail could be recovered"));
        break;
    case RepairFailure::OutOfMemory:
        result.why = QStringLiteral(QT_TRANSLATE_NOOP("RepairResult", "not enough memory"));
        break;
    case RepairFailure::BudgetSpent:
        result.why = QStringLiteral(QT_TRANSLATE_NOOP("RepairResult", "no image recovered before the file's decode budget ran out"));
        break;
    case RepairFailure::None:
    case RepairFailure::NotRecovered:
        result.why = QStringLiteral(QT_TRANSLATE_NOOP("RepairResult", "no image recovered"));
        break;
    }
}

// True when a picture is much smaller than the photo its file records: both
// its sides at most half the recorded ones (a 160 x 120 thumbnail carved out
// of a 640 x 480 photo). Such a result stands for the photo only as a
// thumbnail. Sides are compared longer with longer, so that a picture turned
// upright compares with a size recorded as stored.
inline bool isThumbnailSized(QSize picture, QSize recorded)
{
    if (picture.isEmpty() || recorded.isEmpty())
        return false;
    const int pictureLong = qMax(picture.width(), picture.height());
    const int pictureShort = qMin(picture.width(), picture.height());
    const int recordedLong = qMax(recorded.width(), recorded.height());
    const int recordedShort = qMin(recorded.width(), recorded.height());
    return 2 * qint64(pictureLong) <= recordedLong && 2 * qint64(pictureShort) <= recordedShort;
}

// A picture much smaller than the photo its file records (a thumbnail carved
// out of a damaged photo) is no repair of the photo: it is reported, kept and
// written as the thumbnail it is, with both sizes named. Every caller of a
// repair (the tool, the workers, the window's own thread) applies this one rule.
inline void demoteThumbnailSized(RepairResult& result)
{
    const QSize picture(result.image.cols, result.image.rows);
    if (!result.ok() || !isThumbnailSized(picture, result.recordedSize))
        return;
    result.thumbnail = result.image;
    result.image = cv::Mat();
    result.why = QStringLiteral("only a thumbnail-sized picture was recovered: %1x%2 of the %3x%4 the photo records")
                     .arg(picture.width())
                     .arg(picture.height())
                     .arg(result.recordedSize.width())
                     .arg(result.recordedSize.height());
    result.failure = RepairFailure::ThumbnailOnly;
}
