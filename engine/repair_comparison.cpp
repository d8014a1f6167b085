/*
 * Ranks two repairs of one photo from a few measured facts, without looking at their pixels.
 * RepairMeasures::of reduces each result to those facts, and compareRepairs puts them through a
 * fixed series of tests in which the first that tells the two apart decides. The sizes recorded by
 * both files are pooled, so what one repair knows of the photo also helps to judge the other.
 */
#include "repair_comparison.h"

#include <QtGlobal>

namespace {

// Two counts of pixels closer than this share of the larger are the same.
constexpr double kTieShare = 0.01;

// Counted in 64 bits; an invalid size counts as 0, so any real picture is larger.
qint64 area(const QSize& size)
{
    return size.isValid() ? qint64(size.width()) * size.height() : 0;
}

bool isPreviewStream(Recovery recovery)
{
    return recovery == Recovery::Thumbnail || recovery == Recovery::EmbeddedPreview;
}

// The size of the photo as far as either repair knows it: the largest of
// what the files record and the pictures themselves.
QSize photoSize(const RepairMeasures& a, const RepairMeasures& b)
{
    QSize largest;
    for (const QSize& size : {a.recordedSize, b.recordedSize, a.size, b.size}) {
        // Strictly larger, so of equal areas the first listed stays: a recorded 6000x4000 is kept
        // over a picture of 4000x6000.
        if (area(size) > area(largest))
            largest = size;
    }
    return largest;
}

QString sizeText(const QSize& size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// Two invalid sizes compare equal here, so callers check validity first.
bool sameWayOrOther(const QSize& a, const QSize& b)
{
    return a == b || a == b.transposed();
}

// The size the photo records, as both repairs read it: the one that read it,
// or what both read alike; invalid when they disagree or neither read one.
QSize photoRecord(const RepairMeasures& a, const RepairMeasures& b)
{
    if (!a.recordedSize.isValid())
        return b.recordedSize.isValid() ? b.recordedSize : QSize();
    if (!b.recordedSize.isValid() || sameWayOrOther(a.recordedSize, b.recordedSize))
        return a.recordedSize;
    return QSize();
}

// The picture has the size the photo records (either way up).
bool atRecordedSize(const RepairMeasures& m, const QSize& record)
{
    // Without an agreed record this is false for both repairs, and the size test in compareRepairs
    // then cannot decide.
    return record.isValid() && sameWayOrOther(m.size, record);
}

QString inPlace(const RepairMeasures& m)
{
    return QStringLiteral("%1% of %2 in place").arg(qRound(m.fraction * 100)).arg(sizeText(m.size));
}

} // namespace

RepairMeasures RepairMeasures::of(const RepairResult& result)
{
    RepairMeasures measures;
    if (result.ok()) {
        measures.size = QSize(result.image.cols, result.image.rows);
        measures.fraction = qBound(0.0, result.recoveredFraction, 1.0);
        measures.approximateColours = result.approximateColours;
        measures.recovery = result.recovery;
    }
    // Copied even when there is no picture, since a failed repair may still know the photo's size.
    measures.recordedSize = result.recordedSize;
    return measures;
}

bool isPreviewBeside(const RepairMeasures& a, const RepairMeasures& b)
{
    if (!a.hasPicture())
        return false;
    if (isThumbnailSized(a.size, photoSize(a, b)))
        return true;
    // A preview stream counts as one only beside a larger picture of another kind. If both are
    // preview streams, this line marks neither, and the pixel counts can decide.
    return isPreviewStream(a.recovery) && !isPreviewStream(b.recovery) && area(b.size) > area(a.size);
}

int compareRepairs(const RepairMeasures& a, const RepairMeasures& b, QString* why, const QString& aName,
                   const QString& bName)
{
    QString words;
    int verdict = 0;
    const bool aPreview = isPreviewBeside(a, b);
    const bool bPreview = isPreviewBeside(b, a);
    const qint64 aPixels = qRound64(area(a.size) * a.fraction);
    const qint64 bPixels = qRound64(area(b.size) * b.fraction);
    // Two pictures of 6000x4000 with shares 0.60 and 0.595 hold 14,400,000 and 14,280,000 pixels;
    // the difference of 120,000 is within the tie of 144,000.
    const double tie = kTieShare * double(qMax(aPixels, bPixels));
    if (!a.hasPicture() || !b.hasPicture()) {
        verdict = a.hasPicture() ? 1 : b.hasPicture() ? -1 : 0;
        words = verdict > 0   ? QStringLiteral("%1 is the only picture recovered").arg(aName)
                : verdict < 0 ? QStringLiteral("%1 gave no picture").arg(aName)
                              : QStringLiteral("neither gave a picture");
    } else if (aPreview != bPreview) {
        // Has to come before the pixel counts: a whole 1600x1200 preview holds 1,920,000 pixels,
        // yet loses to a 6000x4000 picture with 5% in place, which holds 1,200,000.
        verdict = aPreview ? -1 : 1;
        const RepairMeasures& preview = aPreview ? a : b;
        words = QStringLiteral("%1 is only a preview (%2) of the %3 photo")
                    .arg(aPreview ? aName : bName, sizeText(preview.size), sizeText(photoSize(a, b)));
    } else if (qAbs(double(aPixels - bPixels)) > tie) {
        verdict = aPixels > bPixels ? 1 : -1;
        // One arg call fills all the markers in a single pass, so a percent sign inside a name or
        // a measure is not taken for a marker.
        words = QStringLiteral("%1 recovers %2 of the photo (%3, against %4)")
                    .arg(aName, verdict > 0 ? QStringLiteral("more") : QStringLiteral("less"), inPlace(a), inPlace(b));
    } else if (atRecordedSize(a, photoRecord(a, b)) != atRecordedSize(b, photoRecord(a, b))) {
        // Reached only when the counts tie. Whole pictures of 6000x4000 and 6000x3992 differ by
        // 48,000 pixels, under the 1% of 240,000, so a record of 6000x4000 favours the first.
        verdict = atRecordedSize(a, photoRecord(a, b)) ? 1 : -1;
        const RepairMeasures& off = verdict > 0 ? b : a;
        words = QStringLiteral("%1 is %2, not the %3 the photo records")
                    .arg(verdict > 0 ? bName : aName, sizeText(off.size), sizeText(photoRecord(a, b)));
    } else {
        // The verdict stays 0 here, and the words are put from the side of `a`.
        words = QStringLiteral("%1 recovers no more of the photo than %2 (%3, against %4)")
                    .arg(aName, bName, inPlace(a), inPlace(b));
    }
    if (why != nullptr)
        *why = words;
    return verdict;
}
