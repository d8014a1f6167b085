#pragma once

#include "heif_boxes.h"
#include "hevc_tile_decoder.h"

#include <QVector>
#include <opencv2/core.hpp>

// Putting decoded HEVC tiles together into the picture of a grid.

struct TileGridShape
{
    int rows = 0;
    int columns = 0;
    int tileWidth = 0;
    int tileHeight = 0;
    int width = 0;  // of the output before transformations
    int height = 0;
    int cells() const { return rows * columns; }
};

// How badly two tiles meet: the mean difference of the luma samples along
// their common edge (`right` to the right of `left`, or `below` under `above`).
double horizontalSeam(const DecodedPicture& left, const DecodedPicture& right);
double verticalSeam(const DecodedPicture& above, const DecodedPicture& below);

// Which picture goes into which cell (-1: none), for pictures whose storage
// order is not known: every run of consecutive pictures in storage order,
// and a greedy fill by smallest seams from each possible first tile; the
// arrangement whose seams are smallest wins. Pictures that are not whole
// count only in storage order.
QVector<int> arrangeBySeams(const QVector<DecodedPicture>& pictures, const TileGridShape& shape);

// The mean seam over the cells' neighbours in an arrangement.
double arrangementCost(const QVector<DecodedPicture>& pictures, const QVector<int>& cells, const TileGridShape& shape);

// The grid's picture, upright: each cell's trusted part converted with
// `colour` and put where the item's rotations and mirrorings take it, the
// rest neutral grey. Cells may be placed from several threads at once.
class TileCanvas
{
public:
    TileCanvas(const TileGridShape& shape, const HeifColour& colour, int depth, const QVector<HeifTransform>& transforms);
    bool ok() const { return !canvas.empty(); }
    // The pixels of the picture that came from `picture`, placed in `cell`.
    qint64 place(int cell, const DecodedPicture& picture);
    const cv::Mat& image() const { return canvas; }
    // True when some of the picture did not come certainly right from a tile.
    bool hasUntrusted() const;
    // The part of the picture no tile delivered, and the blocks of `cell`
    // (whose decode warned) that differ clearly from `preview`, taken from
    // `preview`: a smaller picture of the same photo (its thumbnail),
    // scaled here. Returns the pixels of the warned cells whose blocks agree
    // closely with the preview (they count as recovered); -1, and nothing
    // changed, when the preview's shape does not fit.
    qint64 fillFrom(const cv::Mat& preview, const QVector<int>& warnedCells);

private:
    TileGridShape shape;
    HeifColour colour;
    QVector<HeifTransform> transforms;
    cv::Mat canvas;
    cv::Mat trustedMask; // 255 where a tile delivered the pixel
    QVector<cv::Rect> cellRects; // each cell's place on the canvas, once placed
};

// A whole decoded picture converted with `colour` into a new BGR image of
// `depth` (CV_8U or CV_16U) with `transforms` applied, band by band and in
// parallel, so that no second full-size copy is made. Empty when the image
// cannot be allocated.
cv::Mat convertTransformed(const YcbcrPlanes& in, const HeifColour& colour, int depth,
                           const QVector<HeifTransform>& transforms);

// The picture with the item's rotations and mirrorings applied in order.
cv::Mat applyHeifTransforms(const cv::Mat& image, const QVector<HeifTransform>& transforms);
