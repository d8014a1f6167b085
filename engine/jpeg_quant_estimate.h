#pragma once

#include "jpeg_entropy.h"
#include "jpeg_markers.h"

#include <QByteArray>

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

// The quality (1-100) estimated for the scan in [from, end) of `data` read
// with `layout`, whose MCU holds `lumaBlocks` blocks of the first component
// followed by one block of each other; 0 when it cannot be read.
int estimateQuality(const char* data, qint64 end, qint64 from, const JpegEntropyLayout& layout, int lumaBlocks);

// A DQT segment defining `table` as number `id`.
QByteArray quantSegment(int id, const JpegQuantTable& table);
