#pragma once

#include "jpeg_entropy.h"
#include "jpeg_markers.h"

#include <QByteArray>
#include <QVector>

// Quantisation tables for a scan whose own tables are lost, estimated from
// its coefficients. Most cameras scale the example tables of the JPEG
// standard's annex K by a quality (as the IJG library does). Two things are
// estimated: the luminance DC step, as the coarsest one at which every block
// average still lies within the range a pixel can take (photos with a
// highlight or a deep shadow pin it down; duller ones come out a little
// brighter or darker), and the quality of the AC entries, as the one at which
// side-by-side blocks join most smoothly (wrong AC steps make the gradients
// inside blocks disagree with the steps between them). The report says
// colours are approximate.

// The annex K luminance (`chrominance` false) or chrominance table scaled to
// `quality` (1-100) the way the IJG library scales it, in zigzag order.
JpegQuantTable scaledQuantTable(bool chrominance, int quality);

struct JpegQualityEstimate
{
    int quality = 0;  // of the AC entries and the chrominance table; 0 when nothing could be estimated
    int dcStep = 0;   // the luminance table's DC entry
    JpegQuantTable luminance() const;
    JpegQuantTable chrominance() const;
};

// The estimate from the DC levels of a scan's blocks, `blocksPerMcu` per
// MCU (`lumaBlocks` of the first component first), and `lumaPairs`: pairs of
// horizontally adjacent blocks of the first component, 128 coefficients a
// pair in natural order (may be empty).
JpegQualityEstimate estimateQuality(const QVector<qint16>& dcLevels, int blocksPerMcu, int lumaBlocks,
                                    const QVector<qint16>& lumaPairs);

// A DQT segment defining `table` as number `id`.
QByteArray quantSegment(int id, const JpegQuantTable& table);
