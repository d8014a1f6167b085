#pragma once

#include "jpeg_progressive_share.h"

#include <QByteArray>
#include <QVector>

// A progressive JPEG whose scans hold zeroed or erased stretches: each such
// scan is ended where its stretch begins, so that the decoder takes the
// coefficients that arrived in front of it and none of the garbage that the
// data out of step behind it would give (a progressive scan's data cannot be
// picked up again mid-way). A later AC refinement of the same bands reads
// its bits by what the earlier scans left in each block, so it would go out
// of step where they were cut: it is ended a little before the same share
// of its blocks. Other later scans still add what they hold.
struct ProgressiveCut
{
    QByteArray bytes;   // the stream with the damaged scans ended early; empty when none was
    // The same stream with the scans that were ended left out whole: how the picture looks where they did not
    // arrive, to tell what they are worth.
    QByteArray withoutDamagedScans;
    int cutScans = 0;
    // The share of the damaged scans' data in front of the first stretch:
    // the picture's rows from the top that have every coefficient.
    double reached = 1.0;
    // Each scan ended short, and the share of its data kept.
    QVector<ProgressiveScanEnd> ended;
};

ProgressiveCut cutDamagedProgressiveScans(const QByteArray& bytes);
