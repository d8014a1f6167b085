/*
 * Turns the report of one repair into what a photo's row shows: an outcome, a coloured marker
 * after the file name, and a tooltip. The outcome and the recovered fraction are handed to
 * showRowState, which builds the marker and appends it to the text withoutStateMarkers returns;
 * rowToolTip extends the sentence from describeRecovery with a line on size. The functions keep no
 * state of their own, and the row's text is the only place the marker is stored.
 */
#include "row_state.h"

#include <QCoreApplication>
#include <QListWidgetItem>
#include <QRegularExpression>

namespace {

// These free functions have no tr of their own; this one looks strings up in the window class's
// translation context.
QString tr(const char* text)
{
    return QCoreApplication::translate("QuillonPhotoRepair", text);
}

QString pixels(const QSize& size)
{
    return QStringLiteral("%1 \u00D7 %2").arg(size.width()).arg(size.height());
}

} // namespace

FileOutcome outcomeOfPicture(const RepairReport& summary)
{
    // A fraction of 0 does not count as a part missing: it passes on to the test of how the
    // picture was recovered. With 0.62 the answer is Partial whichever decoder read it.
    const double fraction = summary.recoveredFraction;
    if (fraction > 0.0 && fraction < kWholePicture)
        return FileOutcome::Partial;
    // Read whole by its own decoder: nothing needed repairing. (A developed
    // RAW file may have been developed because its preview was broken: it
    // is not called intact.)
    if (summary.recovery == Recovery::Decoded || summary.recovery == Recovery::HeicDecoded)
        return FileOutcome::Intact;
    return FileOutcome::Repaired;
}

QString withoutStateMarkers(QString text)
{
    // The markers are looked up in the language in use now, so they match text that was marked in
    // that same language.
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
    // A photo not yet attempted keeps its text and colour as they are.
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

QString describeRecovery(const RepairReport& summary)
{
    // The report holds the reason as untranslated source text, which serves as the lookup key
    // here. Without a recovery it is the whole description; otherwise it comes last, after the
    // method, share and colour notes.
    const QString why = QCoreApplication::translate("RepairResult", summary.why.toUtf8().constData());
    if (summary.recovery == Recovery::None)
        return why;
    QString text = recoveryText(summary.recovery);
    // The share is cut, not rounded, and then bounded as in the row's marker: 0.625 gives 62,
    // 0.004 gives 1.
    if (summary.recoveredFraction > 0.0 && summary.recoveredFraction < kWholePicture)
        text += QCoreApplication::translate("RepairSummary", "; %1 % of the picture came from the file")
                    .arg(qBound(1, int(summary.recoveredFraction * 100), 99));
    if (summary.approximateColours)
        text += QCoreApplication::translate("RepairSummary", "; colours approximate");
    if (!why.isEmpty())
        text += QStringLiteral("; ") + why;
    return text;
}

QString rowToolTip(const RepairReport& summary, const QSize& picture)
{
    QString text = describeRecovery(summary);
    // Without a recovered picture there is no size to compare, so the description stands alone.
    if (picture.isEmpty())
        return text;
    // A photo stored on its side still counts as full size: 3000 × 4000 recovered matches 4000 ×
    // 3000 recorded through the transposed comparison. A missing or empty recorded size leaves
    // only the recovered one to report.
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
