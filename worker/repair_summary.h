#pragma once

#include "repair_result.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QSize>
#include <QString>

// A picture with at least this share from the file counts as whole.
constexpr double kWholePicture = 0.995;

// How a file's repair went, without its pixels: what the window shows in the
// row's tooltip and the status bar.
struct RepairSummary
{
    QString strategy;
    QString recovery;               // how the picture was obtained (Recovery names); empty when none was
    double recoveredFraction = 0.0; // share of the picture that came from the file
    bool approximateColours = false;
    QSize recordedSize;             // the size the file records for the photo
    QString why;                    // why nothing came out
    PhotoMetadata metadata;         // the photo's Exif and ICC profile, written into saved pictures

    static RepairSummary of(const RepairResult& result)
    {
        return {result.strategy, result.recovery, result.recoveredFraction, result.approximateColours,
                result.recordedSize, result.why, result.metadata};
    }
    bool isEmpty() const { return recovery.isEmpty() && why.isEmpty(); }
};
Q_DECLARE_METATYPE(RepairSummary)

// "carved; 62% of the picture came from the file; colours approximate", in
// the user's language; a reason given beside a picture comes last.
inline QString describeRecovery(const RepairSummary& summary)
{
    const QString why = QCoreApplication::translate("RepairResult", summary.why.toUtf8().constData());
    if (summary.recovery.isEmpty())
        return why;
    QString text = QCoreApplication::translate("Recovery", summary.recovery.toUtf8().constData());
    if (summary.recoveredFraction > 0.0 && summary.recoveredFraction < kWholePicture)
        text += QCoreApplication::translate("RepairSummary", "; %1% of the picture came from the file")
                    .arg(qRound(summary.recoveredFraction * 100));
    if (summary.approximateColours)
        text += QCoreApplication::translate("RepairSummary", "; colours approximate");
    if (!why.isEmpty())
        text += QStringLiteral("; ") + why;
    return text;
}
