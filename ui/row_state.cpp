#include "row_state.h"

#include <QCoreApplication>
#include <QListWidgetItem>
#include <QRegularExpression>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("QuillonPhotoRepair", text);
}

// The recovery codes the engine reports (and the command line prints), in
// the words a photographer reads in a tooltip.
const char* recoveryWords(const QString& code)
{
    static const struct
    {
        const char* code;
        const char* words;
    } kWords[] = {
        {Recovery::Decoded, QT_TRANSLATE_NOOP("Recovery", "Read as it is")},
        {Recovery::Carved, QT_TRANSLATE_NOOP("Recovery", "Found the picture among the file's bytes")},
        {Recovery::Walked, QT_TRANSLATE_NOOP("Recovery", "Followed the file's structure past the damage")},
        {Recovery::StartRestored, QT_TRANSLATE_NOOP("Recovery", "Put back the lost start of the picture")},
        {Recovery::FrameRebuilt, QT_TRANSLATE_NOOP("Recovery", "Rebuilt the damaged header")},
        {Recovery::HeaderSynthesised, QT_TRANSLATE_NOOP("Recovery", "Made a new header for the picture data")},
        {Recovery::Resynchronised, QT_TRANSLATE_NOOP("Recovery", "Read past damaged data")},
        {Recovery::ProgressivePartial, QT_TRANSLATE_NOOP("Recovery", "Built from the passes of the picture that arrived")},
        {Recovery::Thumbnail, QT_TRANSLATE_NOOP("Recovery", "Only the embedded thumbnail")},
        {Recovery::EmbeddedPreview, QT_TRANSLATE_NOOP("Recovery", "The preview stored in the file")},
        {Recovery::SampleSpliced, QT_TRANSLATE_NOOP("Recovery", "Rebuilt with the sample photo's header")},
        {Recovery::HeicDecoded, QT_TRANSLATE_NOOP("Recovery", "Decoded the HEIC picture data")},
        {Recovery::HeicTiles, QT_TRANSLATE_NOOP("Recovery", "Recovered the HEIC picture tile by tile")},
        {Recovery::HeicHeaderRebuilt, QT_TRANSLATE_NOOP("Recovery", "Decoded with the structure of the sample photo")},
        {Recovery::RawDeveloped, QT_TRANSLATE_NOOP("Recovery", "Developed the camera's sensor data")},
        {Recovery::PartialRows, QT_TRANSLATE_NOOP("Recovery", "Read the rows up to the damage; the rest is grey")},
        {Recovery::PartialTiles, QT_TRANSLATE_NOOP("Recovery", "Read the tiles that were whole; the rest is grey")},
        {Recovery::PartialCodestream, QT_TRANSLATE_NOOP("Recovery", "Decoded as far as the picture data goes")},
    };
    for (const auto& entry : kWords) {
        if (code == QLatin1String(entry.code))
            return entry.words;
    }
    return nullptr;
}

QString pixels(const QSize& size)
{
    return QStringLiteral("%1 \u00D7 %2").arg(size.width()).arg(size.height());
}

} // namespace

FileOutcome outcomeOfPicture(const RepairSummary& summary)
{
    const double fraction = summary.recoveredFraction;
    if (fraction > 0.0 && fraction < kWholePicture)
        return FileOutcome::Partial;
    // Read whole by its own decoder: nothing needed repairing. (A developed
    // RAW file may have been developed because its preview was broken: it
    // is not called intact.)
    if (summary.recovery == QLatin1String(Recovery::Decoded) || summary.recovery == QLatin1String(Recovery::HeicDecoded))
        return FileOutcome::Intact;
    return FileOutcome::Repaired;
}

QString withoutStateMarkers(QString text)
{
    for (const char* marker : {QT_TRANSLATE_NOOP("QuillonPhotoRepair", " (Repaired)"),
                               QT_TRANSLATE_NOOP("QuillonPhotoRepair", " (Intact)"),
                               QT_TRANSLATE_NOOP("QuillonPhotoRepair", " (Thumbnail)"),
                               QT_TRANSLATE_NOOP("QuillonPhotoRepair", " (Failed)")})
        text.remove(tr(marker));
    const QString partial = tr(" (Partial %1 %)");
    const QRegularExpression partialMarker(QRegularExpression::escape(partial).replace(QStringLiteral("%1"),
                                                                                       QStringLiteral("\\d+")));
    text.remove(partialMarker);
    return text;
}

void showRowState(QListWidgetItem* item, FileOutcome outcome, double recoveredFraction)
{
    if (item == nullptr || outcome == FileOutcome::NotAttempted)
        return;
    QString marker;
    QColor colour;
    switch (outcome) {
    case FileOutcome::Intact:
        marker = tr(" (Intact)");
        colour = Qt::darkGreen;
        break;
    case FileOutcome::Repaired:
        marker = tr(" (Repaired)");
        colour = Qt::darkGreen;
        break;
    case FileOutcome::Partial:
        // Never "100 %" for a picture with a part missing, nor "0 %" for one
        // with something in it.
        marker = tr(" (Partial %1 %)").arg(qBound(1, int(recoveredFraction * 100), 99));
        colour = QColor(176, 96, 0); // dark orange: readable on light and dark rows
        break;
    case FileOutcome::ThumbnailOnly:
        marker = tr(" (Thumbnail)");
        colour = Qt::blue;
        break;
    case FileOutcome::Failed:
    case FileOutcome::NotAttempted:
        marker = tr(" (Failed)");
        colour = Qt::red;
        break;
    }
    item->setForeground(QBrush(colour));
    item->setText(withoutStateMarkers(item->text()) + marker);
}

QString describeRecovery(const RepairSummary& summary)
{
    const QString why = QCoreApplication::translate("RepairResult", summary.why.toUtf8().constData());
    if (summary.recovery.isEmpty())
        return why;
    const char* words = recoveryWords(summary.recovery);
    QString text = words != nullptr ? QCoreApplication::translate("Recovery", words) : summary.recovery;
    if (summary.recoveredFraction > 0.0 && summary.recoveredFraction < kWholePicture)
        text += QCoreApplication::translate("RepairSummary", "; %1 % of the picture came from the file")
                    .arg(qBound(1, int(summary.recoveredFraction * 100), 99));
    if (summary.approximateColours)
        text += QCoreApplication::translate("RepairSummary", "; colours approximate");
    if (!why.isEmpty())
        text += QStringLiteral("; ") + why;
    return text;
}

QString rowToolTip(const RepairSummary& summary, const QSize& picture)
{
    QString text = describeRecovery(summary);
    if (picture.isEmpty())
        return text;
    const QSize recorded = summary.recordedSize;
    QString size;
    if (!recorded.isValid() || recorded.isEmpty())
        size = QCoreApplication::translate("RepairSummary", "%1 pixels").arg(pixels(picture));
    else if (recorded == picture || recorded.transposed() == picture)
        size = QCoreApplication::translate("RepairSummary", "%1 pixels, the size the photo records").arg(pixels(picture));
    else
        size = QCoreApplication::translate("RepairSummary", "%1 pixels of the %2 the photo records")
                   .arg(pixels(picture), pixels(recorded));
    return text.isEmpty() ? size : text + QLatin1Char('\n') + size;
}
