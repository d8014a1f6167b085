#pragma once

#include "repair_result.h"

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
    QString why;                    // why nothing came out, in words
    RepairFailure failure = RepairFailure::None; // the same as a code
    PhotoMetadata metadata;         // the photo's Exif and ICC profile, written into saved pictures

    static RepairSummary of(const RepairResult& result)
    {
        return {result.strategy, result.recovery, result.recoveredFraction, result.approximateColours,
                result.recordedSize, result.why, result.failure, result.metadata};
    }
    bool isEmpty() const { return recovery.isEmpty() && why.isEmpty(); }
};
Q_DECLARE_METATYPE(RepairSummary)
