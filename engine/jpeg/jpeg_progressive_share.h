#pragma once

#include "repair_context.h"

#include <QVector>

// A scan that was ended short (its data damaged past there): the blocks
// past the share it reached lack what it brings.
struct ProgressiveScanEnd
{
    quint32 componentIds = 0; // one bit per component id (mod 32)
    int ss = 0, se = 0, ah = 0;
    double reached = 1.0;
};

// The most a progressive picture can be right by which bands arrived at all
// (`bits[c][k]` per component and zigzag coefficient, -1 where none of it
// arrived): nothing without every component's levels; without the luma's
// first AC bands, blocks of colour, half of it at best.
double mostRightByArrivedBands(const int (*bits)[64], int components);

// The share of a progressive picture that looks right (each 16 x 16 area
// within a mean difference of 8 a channel of the whole photo) with only the
// coefficients that arrived. What a missing scan would have added is not in
// the file, but how much it can be is: a coefficient read to all but its low
// `a` bits is off by up to 2^a - 1 steps of its quantiser, one read as zero
// may have been up to that much, and how often it was follows from how the
// band's values spread at the precision that arrived, among blocks as busy.
// A band none of which arrived (its scan lost, or a refinement that came
// without it) is as strong as the block's detail falls off to it. Those
// expected errors, summed per block and carried through the colour
// conversion, tell which areas stay within reach of the whole photo. When
// the data ran out inside the last scan, the blocks that scan never reached
// are counted without it, as the blocks past each scan in `ended` are
// without what that one brings. -1 when the stream cannot be read.
double estimateProgressiveShare(const char* data, qint64 size, RepairContext& context, qint64 keptBytes = 0,
                                const QVector<ProgressiveScanEnd>& ended = {});
