#pragma once

#include "repair_result.h"

#include <QSize>
#include <QString>

// Which of two repairs of one photo is the better, by what the repairs
// themselves measured: a picture beats none; a picture of the photo's size
// beats a thumbnail or embedded preview of it (a preview-sized picture never
// beats a full-size one, however whole it is); then the more pixels that came
// from the file in their place (the picture's size times the share decoded in
// place); then the picture of the size the file records. Anything closer is a
// tie, which keeps what is there: colours called approximate (tables
// estimated from the data) are often exact, and a sample's own tables are
// another photo's where a camera picks them photo by photo.

struct RepairMeasures
{
    QSize size;                // the picture's; empty when there is none
    QSize recordedSize;        // what the file records for the photo; invalid when unknown
    double fraction = 0.0;     // share of the picture that came from the file in its place
    bool approximateColours = false; // told, not weighed
    Recovery recovery = Recovery::None; // how the picture was obtained

    bool hasPicture() const { return !size.isEmpty(); }
    static RepairMeasures of(const RepairResult& result);
};

// 1 when `a` is the better repair, -1 when `b` is, 0 when neither is. `why`
// (when given) says it in words, `a` named `aName` and `b` `bName` ("the
// rebuilt picture", "the current result").
int compareRepairs(const RepairMeasures& a, const RepairMeasures& b, QString* why = nullptr,
                   const QString& aName = QStringLiteral("the rebuilt picture"),
                   const QString& bName = QStringLiteral("the file's own repair"));

// True when `a` is a thumbnail or preview beside `b` or the size either
// records: a stream of that kind, or at most half the photo's sides.
bool isPreviewBeside(const RepairMeasures& a, const RepairMeasures& b);
