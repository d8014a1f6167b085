#pragma once

#include "jpeg_entropy.h"
#include "jpeg_markers.h"

#include <QByteArray>
#include <QVector>

// Quantisation tables for a scan whose own tables are lost, estimated from
// its coefficients. Most cameras scale the example tables of the JPEG
// standard's annex K by a quality (as the IJG library does), so one number is
// estimated: the coarsest quality at which the picture's block averages, as
// colours, still all lie within the range a pixel can take. Pictures with a
// highlight or a deep shadow pin it down; duller ones come out a little
// brighter or darker (the report says colours are approximate).

// The annex K luminance (`chrominance` false) or chrominance table scaled to
// `quality` (1-100) the way the IJG library scales it, in zigzag order.
JpegQuantTable scaledQuantTable(bool chrominance, int quality);

// The quality (1-100) estimated from the DC levels of a scan's blocks,
// `blocksPerMcu` per MCU: `lumaBlocks` of the first component, then one of
// each other; 0 when there is nothing to go by.
int estimateQuality(const QVector<qint16>& dcLevels, int blocksPerMcu, int lumaBlocks);

// A DQT segment defining `table` as number `id`.
QByteArray quantSegment(int id, const JpegQuantTable& table);
