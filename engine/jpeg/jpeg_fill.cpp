#include "jpeg_fill.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

// The preview is compared with the decoded rows at this width.
constexpr int kCompareWidth = 192;
// The largest mean difference (of 255) at which a preview still counts as
// showing the same picture.
constexpr double kPreviewMatch = 40.0;

// Rows of `image` that hold only near-black pixels: the bars a thumbnail of
// another shape is padded with.
int blackRows(const cv::Mat& image, bool fromTop)
{
    int count = 0;
    for (int i = 0; i < image.rows / 3; ++i) {
        const int y = fromTop ? i : image.rows - 1 - i;
        double minValue = 0, maxValue = 0;
        cv::minMaxLoc(image.row(y).reshape(1), &minValue, &maxValue);
        if (maxValue > 24)
            break;
        ++count;
    }
    return count;
}

int blackColumns(const cv::Mat& image, bool fromLeft)
{
    int count = 0;
    for (int i = 0; i < image.cols / 3; ++i) {
        const int x = fromLeft ? i : image.cols - 1 - i;
        double minValue = 0, maxValue = 0;
        cv::minMaxLoc(image.col(x).clone().reshape(1), &minValue, &maxValue);
        if (maxValue > 24)
            break;
        ++count;
    }
    return count;
}

// The parts of the preview that may show the whole picture: all of it, the
// band that has the picture's shape in its middle, the part inside black bars.
QVector<cv::Rect> previewCrops(const cv::Mat& preview, double aspect)
{
    QVector<cv::Rect> crops{cv::Rect(0, 0, preview.cols, preview.rows)};
    const double previewAspect = double(preview.cols) / preview.rows;
    if (previewAspect < aspect * 0.98) {
        const int height = qMax(1, int(std::lround(preview.cols / aspect)));
        crops.append(cv::Rect(0, (preview.rows - height) / 2, preview.cols, height));
    } else if (previewAspect > aspect * 1.02) {
        const int width = qMax(1, int(std::lround(preview.rows * aspect)));
        crops.append(cv::Rect((preview.cols - width) / 2, 0, width, preview.rows));
    }
    const int top = blackRows(preview, true), bottom = blackRows(preview, false);
    const int left = blackColumns(preview, true), right = blackColumns(preview, false);
    if (top + bottom + left + right > 0 && preview.rows - top - bottom > 8 && preview.cols - left - right > 8)
        crops.append(cv::Rect(left, top, preview.cols - left - right, preview.rows - top - bottom));
    return crops;
}

// The mean difference between the preview part `crop`, scaled to the
// picture's shape, and the picture's top `rows` rows that decoded, at a small size.
double previewDifference(const cv::Mat& smallPicture, int rows, const cv::Mat& preview, const cv::Rect& crop)
{
    cv::Mat part;
    cv::resize(preview(crop), part, smallPicture.size(), 0, 0, cv::INTER_AREA);
    if (rows < 2)
        return 1e9;
    const cv::Rect compared(0, 0, smallPicture.cols, rows);
    cv::Mat difference;
    cv::absdiff(smallPicture(compared), part(compared), difference);
    const cv::Scalar mean = cv::mean(difference);
    return (mean[0] + mean[1] + mean[2]) / 3.0;
}

// The part of the preview that shows the picture, or an empty rectangle when
// it does not show the rows that decoded.
cv::Rect alignedPreview(const cv::Mat& decoded, int validRows, const cv::Mat& preview)
{
    if (preview.empty() || preview.type() != CV_8UC3 || validRows < 1 || decoded.cols < 1)
        return cv::Rect();
    const double scale = double(qMin(kCompareWidth, decoded.cols)) / decoded.cols;
    const cv::Size small(qMax(1, int(std::lround(decoded.cols * scale))),
                         qMax(1, int(std::lround(decoded.rows * scale))));
    // Only the rows that decoded are compared: those are scaled down.
    const int rows = qMin(decoded.rows, validRows);
    const int smallRows = qMax(1, qMin(small.height, int(std::lround(rows * scale))));
    cv::Mat smallPicture(small, decoded.type(), cv::Scalar::all(0));
    cv::Mat smallTop = smallPicture.rowRange(0, smallRows);
    // Sampled down to four times the compared size, then averaged: close to
    // an area average at a fraction of its cost on a large picture.
    cv::Mat sampled;
    cv::resize(decoded.rowRange(0, rows), sampled,
               cv::Size(qMin(decoded.cols, 4 * small.width), qMin(rows, 4 * smallRows)), 0, 0, cv::INTER_LINEAR);
    cv::resize(sampled, smallTop, smallTop.size(), 0, 0, cv::INTER_AREA);
    if (decoded.channels() == 1)
        cv::cvtColor(smallPicture, smallPicture, cv::COLOR_GRAY2BGR);
    double bestDifference = kPreviewMatch;
    cv::Rect best;
    for (const cv::Rect& crop : previewCrops(preview, double(decoded.cols) / decoded.rows)) {
        const double difference = previewDifference(smallPicture, smallRows, preview, crop);
        if (difference < bestDifference) {
            bestDifference = difference;
            best = crop;
        }
    }
    return best;
}

// The preview part scaled to an eighth of the picture's size (whole eighths,
// rounded up): the lost areas start on MCU boundaries, multiples of 8, so each
// is scaled up from it by exactly 8 straight into place.
constexpr int kFillStep = 8;

cv::Mat eighthOfPicture(const cv::Mat& preview, const cv::Rect& crop, const cv::Mat& picture)
{
    cv::Mat eighth;
    const cv::Size size((picture.cols + kFillStep - 1) / kFillStep, (picture.rows + kFillStep - 1) / kFillStep);
    cv::resize(preview(crop), eighth, size, 0, 0, cv::INTER_AREA);
    if (picture.channels() == 1)
        cv::cvtColor(eighth, eighth, cv::COLOR_BGR2GRAY);
    return eighth;
}

// Fills `area` (whose corner lies on multiples of 8) from `eighth`.
void fillFromEighth(cv::Mat& picture, const cv::Rect& area, const cv::Mat& eighth)
{
    const int fullWidth = area.width / kFillStep * kFillStep;
    const int fullHeight = area.height / kFillStep * kFillStep;
    const cv::Rect source(area.x / kFillStep, area.y / kFillStep, (area.width + kFillStep - 1) / kFillStep,
                          (area.height + kFillStep - 1) / kFillStep);
    if (source.x + source.width > eighth.cols || source.y + source.height > eighth.rows)
        return;
    if (fullWidth == area.width && fullHeight == area.height) {
        cv::Mat target = picture(area);
        cv::resize(eighth(source), target, area.size(), 0, 0, cv::INTER_LINEAR);
        return;
    }
    // An area cut by the picture's edge: scaled whole, then the part copied.
    cv::Mat scaled;
    cv::resize(eighth(source), scaled, source.size() * kFillStep, 0, 0, cv::INTER_LINEAR);
    scaled(cv::Rect(0, 0, area.width, area.height)).copyTo(picture(area));
}

// The first row that is not wholly delivered.
int firstLostRow(const JpegMcuGrid& grid, int height, const JpegLostMcus& lost)
{
    if (lost.isEmpty() || grid.columns < 1)
        return height;
    const qint64 firstMcuRow = lost.first().first / grid.columns;
    return int(qMin<qint64>(height, firstMcuRow * grid.mcuHeight));
}

} // namespace

double shareUnlikePreview(const cv::Mat& picture, const cv::Mat& preview)
{
    // A cell's mean colour (of 255, averaged over the channels) this far from
    // the preview's: its pixels are off by more than the 8 that still look
    // right, with room for the preview's own scaling and compression.
    constexpr double kPlainlyUnlike = 12.0;
    if (picture.empty() || picture.depth() != CV_8U || (picture.channels() != 1 && picture.channels() != 3)
        || preview.empty() || preview.type() != CV_8UC3)
        return 0.0;
    // Cells of a few preview pixels, at least 16 of the picture's a side:
    // their means are free of the preview's own scaling and compression.
    const double scale = double(picture.cols) / preview.cols;
    const int cell = qMax(2, int(std::ceil(16.0 / scale)));
    const int across = qMax(1, preview.cols / cell);
    const cv::Size cells(across, qMax(1, int(std::lround(across * double(picture.rows) / picture.cols))));
    cv::Mat sampled, small;
    cv::resize(picture, sampled, cv::Size(qMin(picture.cols, 4 * cells.width), qMin(picture.rows, 4 * cells.height)),
               0, 0, cv::INTER_LINEAR);
    cv::resize(sampled, small, cells, 0, 0, cv::INTER_AREA);
    if (small.channels() == 1)
        cv::cvtColor(small, small, cv::COLOR_GRAY2BGR);
    // The part of the preview that shows the picture: the one closest to the
    // whole of it, or, where damage spoils that, to its top rows (damage
    // spoils everything behind it, so those are the last to go).
    cv::Mat mean;
    double best = kPreviewMatch;
    for (const cv::Rect& crop : previewCrops(preview, double(picture.cols) / picture.rows)) {
        cv::Mat shown, differs, cellMean;
        cv::resize(preview(crop), shown, cells, 0, 0, cv::INTER_AREA);
        cv::absdiff(small, shown, differs);
        cv::transform(differs, cellMean, cv::Matx13f(1.f / 3, 1.f / 3, 1.f / 3));
        double fit = cv::mean(cellMean)[0];
        for (const int part : {4, 8})
            fit = qMin(fit, cv::mean(cellMean.rowRange(0, qMax(1, cells.height / part)))[0]);
        if (fit < best) {
            best = fit;
            mean = cellMean;
        }
    }
    if (mean.empty())
        return 0.0;
    // Unlike cells count where they make up an area: a damaged stretch
    // spoils everything behind it, while a preview scaled or sharpened its
    // own way differs at single cells along the picture's edges.
    cv::Mat unlikeCells;
    cv::compare(mean, kPlainlyUnlike, unlikeCells, cv::CMP_GT);
    cv::morphologyEx(unlikeCells, unlikeCells, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    return double(cv::countNonZero(unlikeCells)) / double(unlikeCells.total());
}

cv::Mat fillLostMcus(const cv::Mat& decoded, const JpegMcuGrid& grid, const JpegLostMcus& lost,
                     const cv::Mat& preview, bool* usedPreview)
{
    if (usedPreview != nullptr)
        *usedPreview = false;
    if (decoded.empty() || lost.isEmpty() || grid.columns < 1)
        return decoded;
    cv::Mat filled = decoded; // filled in place: the caller hands its picture over
    const cv::Rect crop = alignedPreview(decoded, firstLostRow(grid, decoded.rows, lost), preview);
    if (usedPreview != nullptr)
        *usedPreview = crop.area() > 0;
    const cv::Scalar grey = cv::Scalar::all(kNeutralGrey);
    const cv::Mat eighth = crop.area() > 0 ? eighthOfPicture(preview, crop, filled) : cv::Mat();
    for (const QPair<qint64, qint64>& run : lost) {
        for (qint64 mcu = qMax<qint64>(0, run.first); mcu < run.second && mcu < grid.count();) {
            // The rest of this MCU row at once, and whole rows below it together.
            const qint64 row = mcu / grid.columns;
            const qint64 column = mcu % grid.columns;
            qint64 last = qMin(run.second, (row + 1) * grid.columns);
            qint64 rowsTogether = 1;
            if (column == 0 && last == (row + 1) * grid.columns) {
                rowsTogether = qMax<qint64>(1, (qMin(run.second, grid.count()) - mcu) / grid.columns);
                last = mcu + rowsTogether * grid.columns;
            }
            const int x = int(column * grid.mcuWidth);
            const int y = int(row * grid.mcuHeight);
            const qint64 across = rowsTogether > 1 ? grid.columns : last - mcu;
            const int width = int(qMin<qint64>(filled.cols - x, across * grid.mcuWidth));
            const int height = int(qMin<qint64>(filled.rows - y, rowsTogether * grid.mcuHeight));
            if (width > 0 && height > 0) {
                const cv::Rect area(x, y, width, height);
                if (eighth.empty())
                    filled(area).setTo(grey);
                else
                    fillFromEighth(filled, area, eighth);
            }
            mcu = last;
        }
    }
    return filled;
}

double mcusFromFileFraction(const JpegMcuGrid& grid, const JpegLostMcus& lost)
{
    const qint64 total = grid.count();
    if (total <= 0)
        return 0.0;
    qint64 lostCount = 0;
    for (const auto& run : lost)
        lostCount += qBound<qint64>(0, qMin(run.second, total) - qMax<qint64>(0, run.first), total);
    return qBound(0.0, 1.0 - double(lostCount) / double(total), 1.0);
}

cv::Mat previewPerMcu(const cv::Mat& decoded, int validRows, const cv::Mat& preview, const JpegMcuGrid& grid)
{
    if (grid.columns < 1 || grid.rows < 1 || decoded.empty())
        return cv::Mat();
    const cv::Rect crop = alignedPreview(decoded, validRows, preview);
    if (crop.area() <= 0)
        return cv::Mat();
    // The preview covers the picture; the MCU grid may reach past it by the
    // encoder's padding, which takes the edge's colour.
    const int coveredCols = qMax(1, qMin(grid.columns, (decoded.cols + grid.mcuWidth - 1) / grid.mcuWidth));
    const int coveredRows = qMax(1, qMin(grid.rows, (decoded.rows + grid.mcuHeight - 1) / grid.mcuHeight));
    cv::Mat covered;
    cv::resize(preview(crop), covered, cv::Size(coveredCols, coveredRows), 0, 0, cv::INTER_AREA);
    cv::Mat perMcu;
    cv::copyMakeBorder(covered, perMcu, 0, grid.rows - coveredRows, 0, grid.columns - coveredCols, cv::BORDER_REPLICATE);
    return perMcu;
}
