/*
 * Joins decoded tile pictures into one image and measures how well neighbours meet. Seam costs
 * compare luma along two touching edges, and arrangeBySeams() uses them to choose a picture for
 * each cell. A TileCanvas is filled cell by cell: place() converts the trusted part of a picture,
 * applies the rotations and mirrorings, copies it into position and marks the trusted pixels in a
 * mask. fillFrom() reads that mask and the recorded cell rectangles, so it belongs after the
 * placing. transformRect() says where pixels go and transformImage() moves them, so the two must
 * agree on each step.
 */
#include "heic_tiles.h"

#include <utility>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/core/utility.hpp>

#include <atomic>
#include <cstdlib>
#include <limits>

namespace {

// The greedy fill tries every picture first, each time over every cell and
// every picture: cubic, so only for grids of phone size.
constexpr int kMaxGreedyPictures = 200;

// Luma sample (x, y) of a picture, at 8 bits.
inline int lumaAt(const DecodedPicture& picture, int x, int y)
{
    // Strides count bytes, so the row is found on the char pointer before the cast to 16-bit
    // samples.
    const char* row = picture.planes[0].constData() + qint64(y) * picture.strides[0];
    // The shift drops the extra low bits: at 10 bits, 1023 >> 2 gives 255.
    if (picture.bitDepth > 8)
        return reinterpret_cast<const quint16*>(row)[x] >> (picture.bitDepth - 8);
    return quint8(row[x]);
}

// The seam loops index both pictures with the size of one, so sizes must match. Bit depths may
// differ, because lumaAt() brings both to 8 bits.
bool comparable(const DecodedPicture& a, const DecodedPicture& b)
{
    return a.ok() && b.ok() && a.width == b.width && a.height == b.height;
}

// A view into the same planes, with no pixels copied: the strides stay and only the start pointers
// move, so the source must outlive the view. With subsampled chroma an odd x or y rounds down to
// the sample before it, so callers pass even offsets.
YcbcrPlanes cropped(const YcbcrPlanes& full, int x, int y, int width, int height)
{
    YcbcrPlanes view = full;
    const int bytesPerSample = full.bitDepth > 8 ? 2 : 1;
    // Format 1 halves the chroma in both directions, format 2 only across.
    const int subX = full.chromaFormat == 1 || full.chromaFormat == 2 ? 1 : 0;
    const int subY = full.chromaFormat == 1 ? 1 : 0;
    view.width = width;
    view.height = height;
    for (int c = 0; c < 3; ++c) {
        if (view.planes[c] == nullptr)
            continue;
        const int sx = c == 0 ? 0 : subX;
        const int sy = c == 0 ? 0 : subY;
        view.planes[c] += qint64(y >> sy) * full.strides[c] + qint64(x >> sx) * bytesPerSample;
    }
    return view;
}

// A rectangle of an image after one transformation step, in a frame of
// `frame` (width, height) that the step may turn.
void transformRect(cv::Rect& rect, cv::Size& frame, const HeifTransform& step)
{
    // The formulas need the old rectangle and frame while the new ones are being written.
    const cv::Rect r = rect;
    const cv::Size f = frame;
    if (step.kind == HeifTransform::Rotate) {
        if (step.value == 1) {
            // A quarter turn counterclockwise brings the right edge to the top. In a 100x60 frame,
            // the rectangle at (10, 5) sized 20x10 moves to (5, 70) sized 10x20, and the frame
            // becomes 60x100.
            rect = cv::Rect(r.y, f.width - r.x - r.width, r.height, r.width);
            frame = cv::Size(f.height, f.width);
        } else if (step.value == 2) {
            rect = cv::Rect(f.width - r.x - r.width, f.height - r.y - r.height, r.width, r.height);
        } else if (step.value == 3) {
            rect = cv::Rect(f.height - r.y - r.height, r.x, r.height, r.width);
            frame = cv::Size(f.height, f.width);
        }
    } else if (step.value == 0) {
        rect = cv::Rect(f.width - r.x - r.width, r.y, r.width, r.height);
    } else {
        rect = cv::Rect(r.x, f.height - r.y - r.height, r.width, r.height);
    }
}

void transformImage(const cv::Mat& in, cv::Mat& out, const HeifTransform& step)
{
    if (step.kind == HeifTransform::Rotate) {
        if (step.value == 1)
            cv::rotate(in, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        else if (step.value == 2)
            cv::rotate(in, out, cv::ROTATE_180);
        else if (step.value == 3)
            cv::rotate(in, out, cv::ROTATE_90_CLOCKWISE);
        else
            in.copyTo(out);
    } else {
        // Flip code 1 mirrors left to right and 0 top to bottom, matching the two mirror cases of
        // transformRect().
        cv::flip(in, out, step.value == 0 ? 1 : 0);
    }
}

} // namespace

// Converts in bands of rows on several threads and turns each band by itself, so no second
// full-size image is needed for the transformations. An empty image means that memory or a
// conversion failed.
cv::Mat convertTransformed(const YcbcrPlanes& in, const HeifColour& colour, int depth,
                           const QVector<HeifTransform>& transforms)
{
    // An even band height makes each band start on a whole chroma row when chroma is halved
    // vertically.
    constexpr int kBand = 64;
    cv::Rect whole(0, 0, in.width, in.height);
    cv::Size frame(in.width, in.height);
    for (const HeifTransform& step : transforms)
        transformRect(whole, frame, step);
    cv::Mat out;
    try {
        out.create(frame.height, frame.width, CV_MAKETYPE(depth, 3));
    } catch (const std::exception&) {
        return cv::Mat();
    }
    // Rounded up, so a short last band is kept: 130 rows make 3 bands, the last of 2 rows.
    const int bands = (in.height + kBand - 1) / kBand;
    // Exceptions are caught inside the worker and reported through this flag, which several
    // threads may set at once.
    std::atomic<bool> failed(false);
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        try {
            cv::Mat band;
            cv::Mat turned;
            for (int b = range.start; b < range.end; ++b) {
                const int y0 = b * kBand;
                const int rows = qMin(kBand, in.height - y0);
                const YcbcrPlanes slice = cropped(in, 0, y0, in.width, rows);
                if (transforms.isEmpty()) {
                    // Bands cover separate rows, so threads can write straight into the output
                    // without locking.
                    cv::Mat target = out.rowRange(y0, y0 + rows);
                    convertYcbcrToBgr(slice, colour, target, 0, 0);
                    continue;
                }
                band.create(rows, in.width, out.type());
                convertYcbcrToBgr(slice, colour, band, 0, 0);
                cv::Rect rect(0, y0, in.width, rows);
                // The rectangle is given in whole-image coordinates, so the frame starts at the
                // whole size, not the band's. After one counterclockwise turn, the band at row 64
                // of a 4032-wide image becomes a strip 64 wide and 4032 high at column 64.
                cv::Size bandFrame(in.width, in.height);
                for (const HeifTransform& step : transforms) {
                    transformRect(rect, bandFrame, step);
                    transformImage(band, turned, step);
                    // The newest result is always in band; the other buffer is reused by the next
                    // step.
                    cv::swap(band, turned);
                }
                band.copyTo(out(rect));
            }
        } catch (const std::exception&) {
            failed = true;
        }
    });
    // One failed band discards the whole image, since its rows would hold undefined pixels.
    return failed ? cv::Mat() : out;
}

// Mean absolute luma difference between the last column of the left picture and the first of the
// right. Pictures that cannot be compared give the largest double, which callers must cap before
// adding it up.
double horizontalSeam(const DecodedPicture& left, const DecodedPicture& right)
{
    if (!comparable(left, right))
        return std::numeric_limits<double>::max();
    qint64 sum = 0;
    for (int y = 0; y < left.height; ++y)
        sum += std::abs(lumaAt(left, left.width - 1, y) - lumaAt(right, 0, y));
    return double(sum) / left.height;
}

// The same measure across a horizontal edge: the last row above against the first row below.
double verticalSeam(const DecodedPicture& above, const DecodedPicture& below)
{
    if (!comparable(above, below))
        return std::numeric_limits<double>::max();
    qint64 sum = 0;
    for (int x = 0; x < above.width; ++x)
        sum += std::abs(lumaAt(above, x, above.height - 1) - lumaAt(below, x, 0));
    return double(sum) / above.width;
}

// Looks only right and down from each filled cell, so a seam is counted once: a full 2x2 grid has
// 4. The mean lets arrangements with different numbers of seams be compared; with no seam at all
// the cost is the largest double.
double arrangementCost(const QVector<DecodedPicture>& pictures, const QVector<int>& cells, const TileGridShape& shape)
{
    double total = 0;
    int seams = 0;
    for (int r = 0; r < shape.rows; ++r) {
        for (int c = 0; c < shape.columns; ++c) {
            const int here = cells.value(r * shape.columns + c, -1);
            if (here < 0)
                continue;
            const int right = c + 1 < shape.columns ? cells.value(r * shape.columns + c + 1, -1) : -1;
            const int below = r + 1 < shape.rows ? cells.value((r + 1) * shape.columns + c, -1) : -1;
            if (right >= 0) {
                // Capped at the largest 8-bit difference, so a pair that cannot be compared counts
                // as the worst seam instead of swamping the sum.
                total += qMin(255.0, horizontalSeam(pictures[here], pictures[right]));
                ++seams;
            }
            if (below >= 0) {
                total += qMin(255.0, verticalSeam(pictures[here], pictures[below]));
                ++seams;
            }
        }
    }
    return seams == 0 ? std::numeric_limits<double>::max() : total / seams;
}

// Returns a picture index per cell, -1 for empty. Storage order is tried first, as a window
// sliding over the pictures; then a greedy fill from each possible first tile may replace it if
// clearly better.
QVector<int> arrangeBySeams(const QVector<DecodedPicture>& pictures, const TileGridShape& shape)
{
    const int n = pictures.size();
    const int cells = shape.cells();
    QVector<int> best(cells, -1);
    double bestCost = std::numeric_limits<double>::max();
    if (n == 0 || cells <= 0)
        return best;
    // Runs of consecutive pictures in storage order.
    for (int first = 0; first + qMin(n, cells) <= n; ++first) {
        // With 10 pictures and 8 cells the windows start at 0, 1 and 2. With 5 pictures there is
        // one window, and the last 3 cells stay empty.
        QVector<int> order(cells, -1);
        for (int i = 0; i < cells && first + i < n; ++i)
            order[i] = first + i;
        const double cost = arrangementCost(pictures, order, shape);
        // The second test accepts the first window even when it has no seams, as in a grid of one
        // cell, where its cost equals the starting value.
        if (cost < bestCost || (cost == bestCost && best.first() < 0)) {
            bestCost = cost;
            best = order;
        }
        if (n <= cells)
            break;
    }
    if (n < 2 || n > kMaxGreedyPictures)
        return best;
    // The seams between every pair, once.
    QVector<float> h(n * n), v(n * n);
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            // Pairs are ordered: a is left of b in h, and above b in v. A picture that is not
            // wholly trusted gets 1e9 against all others, over the 1e8 limit below, so the greedy
            // fill never picks it.
            const bool usable = a != b && pictures[a].trustedFraction() >= 1.0 && pictures[b].trustedFraction() >= 1.0;
            h[a * n + b] = usable ? float(qMin(255.0, horizontalSeam(pictures[a], pictures[b]))) : 1e9f;
            v[a * n + b] = usable ? float(qMin(255.0, verticalSeam(pictures[a], pictures[b]))) : 1e9f;
        }
    }
    for (int start = 0; start < n; ++start) {
        if (pictures[start].trustedFraction() < 1.0)
            continue;
        QVector<int> order(cells, -1);
        QVector<bool> used(n, false);
        order[0] = start;
        used[start] = true;
        for (int cell = 1; cell < cells; ++cell) {
            // Cells are filled row by row, so the left and upper neighbours are already chosen
            // when a cell's turn comes.
            const int left = cell % shape.columns > 0 ? order[cell - 1] : -1;
            const int above = cell >= shape.columns ? order[cell - shape.columns] : -1;
            int choice = -1;
            float choiceCost = std::numeric_limits<float>::max();
            for (int p = 0; p < n; ++p) {
                if (used[p])
                    continue;
                float cost = 0;
                if (left >= 0)
                    cost += h[left * n + p];
                if (above >= 0)
                    cost += v[above * n + p];
                // On a tie the earlier picture in storage order stays.
                if (cost < choiceCost) {
                    choiceCost = cost;
                    choice = p;
                }
            }
            // Stops when the pictures run out or only unusable pairs remain; the cells after this
            // one stay empty and count against the arrangement.
            if (choice < 0 || choiceCost >= 1e8f)
                break;
            order[cell] = choice;
            used[choice] = true;
        }
        const double cost = arrangementCost(pictures, order, shape);
        // A greedy arrangement must fill as many cells and meet better.
        if (order.count(-1) <= best.count(-1) && cost < bestCost * 0.9) {
            // The bar drops with each arrangement taken: from a cost of 10.0 the next must be
            // below 9.0, and once 8.0 is taken, below 7.2.
            bestCost = cost;
            best = order;
        }
    }
    return best;
}

// The canvas has the size after all transformations and starts mid-grey, with nothing trusted. If
// either allocation fails the canvas is left empty, which place() and fillFrom() check for.
TileCanvas::TileCanvas(const TileGridShape& shape, const HeifColour& colour, int depth,
                       const QVector<HeifTransform>& transforms)
    : shape(shape), colour(colour), transforms(transforms)
{
    cv::Rect whole(0, 0, shape.width, shape.height);
    cv::Size frame(shape.width, shape.height);
    for (const HeifTransform& step : transforms)
        transformRect(whole, frame, step);
    try {
        canvas.create(frame.height, frame.width, CV_MAKETYPE(depth, 3));
        canvas.setTo(cv::Scalar::all(depth == CV_16U ? 32768.0 : 128.0));
        trustedMask = cv::Mat::zeros(frame.height, frame.width, CV_8U);
    } catch (const std::exception&) {
        canvas = cv::Mat();
    }
    // Sized once here, so that placing a tile only writes to an existing slot.
    cellRects.resize(shape.cells());
}

// Paints the trusted part of a picture into its cell, leaves the rest of the tile grey, and
// returns how many visible pixels are trusted. Different cells may be placed at the same time,
// because their rectangles do not overlap.
qint64 TileCanvas::place(int cell, const DecodedPicture& picture)
{
    if (canvas.empty() || !picture.ok() || cell < 0 || cell >= shape.cells())
        return 0;
    const int x = (cell % shape.columns) * shape.tileWidth;
    const int y = (cell / shape.columns) * shape.tileHeight;
    // Tiles at the right and bottom may reach past the picture: with a width of 4032 and tiles of
    // 512, the eighth column starts at 3584 and shows 448.
    const int visibleWidth = qMin(picture.width, shape.width - x);
    const int visibleHeight = qMin(picture.height, shape.height - y);
    if (visibleWidth <= 0 || visibleHeight <= 0)
        return 0;
    cv::Mat tile(visibleHeight, visibleWidth, canvas.type());
    tile.setTo(cv::Scalar::all(canvas.depth() == CV_16U ? 32768.0 : 128.0));
    const YcbcrPlanes full = picture.view();
    const int rows = qMin(picture.trustedRows, picture.height);
    if (rows > 0)
        convertYcbcrToBgr(cropped(full, 0, 0, picture.width, rows), colour, tile, 0, 0);
    // Below the fully trusted rows, the next block row may be right only up to some block. With
    // 128 trusted rows, blocks of 64 and 3 trusted blocks, this adds a strip 192 wide and 64 high
    // at row 128.
    const int extraWidth = qMin(picture.trustedBlocksInRow * picture.blockSize, picture.width);
    const int extraHeight = qMin(picture.blockSize, picture.height - rows);
    if (rows < picture.height && extraWidth > 0 && extraHeight > 0)
        convertYcbcrToBgr(cropped(full, 0, rows, extraWidth, extraHeight), colour, tile, 0, rows);
    cv::Mat mask = cv::Mat::zeros(visibleHeight, visibleWidth, CV_8U);
    if (rows > 0)
        mask.rowRange(0, qMin(rows, visibleHeight)).setTo(255);
    if (rows < picture.height && extraWidth > 0 && extraHeight > 0 && rows < visibleHeight)
        mask(cv::Rect(0, rows, qMin(extraWidth, visibleWidth), qMin(extraHeight, visibleHeight - rows))).setTo(255);
    cv::Rect rect(x, y, visibleWidth, visibleHeight);
    cv::Size frame(shape.width, shape.height);
    cv::Mat turned;
    for (const HeifTransform& step : std::as_const(transforms)) { // const: tiles are placed from several threads, and a detach would race
        cv::Size maskFrame = frame;
        cv::Rect maskRect = rect;
        transformRect(rect, frame, step);
        transformImage(tile, turned, step);
        cv::swap(tile, turned);
        transformRect(maskRect, maskFrame, step);
        // The mask takes the same turns as the tile, so both still line up when copied to the
        // canvas.
        transformImage(mask, turned, step);
        cv::swap(mask, turned);
    }
    tile.copyTo(canvas(rect));
    mask.copyTo(trustedMask(rect));
    cellRects[cell] = rect; // each thread writes its own cell's slot
    // Counted before the turns, which do not change the number of pixels. A fully visible 512-wide
    // tile with the strip above gives 512 * 128 + 192 * 64 = 77824.
    const qint64 visibleRows = qMin(rows, visibleHeight);
    const qint64 extraVisibleWidth = qMin(extraWidth, visibleWidth);
    const qint64 extraVisibleRows = rows < picture.height ? qMax(0, qMin(extraHeight, visibleHeight - rows)) : 0;
    return qint64(visibleWidth) * visibleRows + extraVisibleWidth * extraVisibleRows;
}

// Cells that were never placed count too, since the mask starts at zero.
bool TileCanvas::hasUntrusted() const
{
    return !trustedMask.empty() && cv::countNonZero(trustedMask) < trustedMask.rows * trustedMask.cols;
}

// Replaces untrusted pixels with the enlarged preview, after withdrawing trust from blocks of
// warned tiles that contradict it. Returns the number of trusted pixels in warned blocks that
// agree with the preview, or -1 when the preview cannot be used, in which case nothing is changed.
qint64 TileCanvas::fillFrom(const cv::Mat& preview, const QVector<int>& warnedCells)
{
    // A block of a warned tile is suspect when two of its quarters differ
    // from the preview by more than this (8-bit levels, mean of a quarter):
    // data decoded past damage is garbage that differs by tens of levels,
    // a photo from its own thumbnail by a few.
    constexpr double kSuspect = 40.0;
    // ... and agrees when every quarter is within this of it.
    constexpr double kAgrees = 12.0;
    constexpr int kBlock = 64;
    if (canvas.empty() || preview.empty() || preview.channels() != 3)
        return -1;
    const double canvasAspect = double(canvas.cols) / canvas.rows;
    const double previewAspect = double(preview.cols) / preview.rows;
    // The canvas is already turned, so the preview must be upright too: 3:4 against 4:3 is
    // refused, as is 16:9.
    if (qAbs(canvasAspect / previewAspect - 1.0) > 0.03)
        return -1;
    cv::Mat scaled;
    cv::resize(preview, scaled, canvas.size(), 0, 0, cv::INTER_LINEAR);
    // The factor 257 maps the full ranges onto each other: 255 * 257 = 65535.
    if (scaled.depth() != canvas.depth())
        scaled.convertTo(scaled, canvas.depth(), canvas.depth() == CV_16U ? 257.0 : 1.0 / 257.0);
    const double unit = canvas.depth() == CV_16U ? 257.0 : 1.0;
    qint64 agreeing = 0;
    for (int cell : warnedCells) {
        // A cell that was never placed has an empty rectangle, so its loops do not run.
        const cv::Rect area = cellRects.value(cell) & cv::Rect(0, 0, canvas.cols, canvas.rows);
        for (int y = area.y; y < area.y + area.height; y += kBlock) {
            for (int x = area.x; x < area.x + area.width; x += kBlock) {
                const cv::Rect block = cv::Rect(x, y, kBlock, kBlock) & area;
                int differing = 0;
                double furthest = 0;
                for (int q = 0; q < 4; ++q) {
                    // At least one pixel, so that a block clipped to a sliver is still measured;
                    // quarters that then fall outside it are skipped.
                    const int halfW = qMax(1, block.width / 2);
                    const int halfH = qMax(1, block.height / 2);
                    const cv::Rect quarter = cv::Rect(block.x + (q & 1) * halfW, block.y + (q >> 1) * halfH, halfW, halfH) & block;
                    if (quarter.empty())
                        continue;
                    const cv::Scalar a = cv::mean(canvas(quarter));
                    const cv::Scalar b = cv::mean(scaled(quarter));
                    bool differs = false;
                    for (int c = 0; c < 3; ++c) {
                        // One channel is enough to make a quarter differ, which catches garbage
                        // that is wrong only in colour.
                        differs = differs || std::abs(a[c] - b[c]) > kSuspect * unit;
                        furthest = qMax(furthest, std::abs(a[c] - b[c]) / unit);
                    }
                    differing += differs ? 1 : 0;
                }
                // A single differing quarter does not condemn the block. Blocks between the two
                // limits, say 25 levels off, stay trusted but are not counted as agreeing.
                if (differing >= 2)
                    trustedMask(block).setTo(0);
                else if (furthest <= kAgrees)
                    agreeing += cv::countNonZero(trustedMask(block));
            }
        }
    }
    cv::Mat untrusted = trustedMask == 0;
    scaled.copyTo(canvas, untrusted);
    return agreeing;
}

// Steps run in list order, which matters when a rotation meets a mirroring. Each step writes to a
// new image, so the caller's pixels stay untouched; with no steps the result shares them.
cv::Mat applyHeifTransforms(const cv::Mat& image, const QVector<HeifTransform>& transforms)
{
    cv::Mat result = image;
    for (const HeifTransform& step : transforms) {
        cv::Mat next;
        transformImage(result, next, step);
        result = next;
    }
    return result;
}
