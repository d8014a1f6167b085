/*
 * Measures how far the samples step across the top edge of each MCU in a decoded picture and
 * expresses that step in DC levels. seamJumpsOf walks the seams between MCU rows, takes the four
 * pixel rows around each one, brings them into the scan's components and keeps a median difference
 * per MCU. halfHeightComponents decides which two of those four rows are compared for a component.
 */
#include "jpeg_seam_jumps.h"

#include "jpeg_dc_steps.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

std::vector<bool> halfHeightComponents(const JpegEntropyLayout& layout, const JpegMcuGrid& grid)
{
    std::vector<bool> halfHeight(size_t(qMax(0, layout.componentCount)), false);
    for (int c = 0; c < layout.componentCount; ++c) {
        int blocks = 0;
        for (const JpegMcuBlock& block : layout.blocks)
            blocks += block.component == c ? 1 : 0;
        // A block is 8 rows of samples, so a lone block in an MCU 16 pixels high has each sample
        // row spread over two pixel rows.
        halfHeight[size_t(c)] = blocks == 1 && grid.mcuHeight == 16;
    }
    return halfHeight;
}

std::vector<std::vector<int>> seamJumpsOf(const cv::Mat& picture, const JpegEntropyLayout& layout,
                                          const JpegMcuGrid& grid, const std::vector<int>& dcQuantSteps)
{
    std::vector<std::vector<int>> jumps;
    const int components = layout.componentCount;
    // The loops below lean on these checks: an MCU height of at least 8 keeps y - 2 inside the
    // picture, and the channel count must suit the colour conversion.
    if (picture.empty() || picture.depth() != CV_8U || grid.columns < 1 || grid.rows < 2 || grid.mcuHeight < 8
        || grid.mcuWidth < 1 || (components != 1 && components != 3)
        || picture.channels() != (components == 1 ? 1 : 3) || dcQuantSteps.size() != size_t(components))
        return jumps;
    if (std::any_of(dcQuantSteps.begin(), dcQuantSteps.end(), [](int step) { return step <= 0; }))
        return jumps;
    const std::vector<bool> halfHeight = halfHeightComponents(layout, grid);
    const qint64 total = grid.count();
    jumps.assign(size_t(components), std::vector<int>(size_t(total), 0));
    cv::Mat band;
    std::vector<int> differences;
    for (int row = 1; row < grid.rows; ++row) {
        const int y = row * grid.mcuHeight;
        // The band needs rows y - 2 to y + 1. MCU rows from here on keep the 0 they were filled
        // with.
        if (y + 1 >= picture.rows)
            break;
        const cv::Mat rows = picture.rowRange(y - 2, y + 2);
        if (components == 1)
            band = rows;
        else
            cv::cvtColor(rows, band, cv::COLOR_BGR2YCrCb);
        const int channels = band.channels();
        // A pixel at the end of the range may have been pushed past it: a
        // step there measures short.
        const auto clipped = [&](int x, int bandRow) {
            const uchar* pixel = rows.ptr<uchar>(bandRow) + x * picture.channels();
            for (int k = 0; k < picture.channels(); ++k) {
                if (pixel[k] == 0 || pixel[k] == 255)
                    return true;
            }
            return false;
        };
        for (int c = 0; c < components; ++c) {
            // Y, Cb, Cr in the scan; Y, Cr, Cb in the conversion.
            const int channel = components == 1 ? 0 : c == 0 ? 0 : c == 1 ? 2 : 1;
            // Band row 0 is y - 2 and row 3 is y + 1; rows 1 and 2 meet at the seam itself.
            const int aboveRow = halfHeight[size_t(c)] ? 0 : 1, belowRow = halfHeight[size_t(c)] ? 3 : 2;
            const uchar* above = band.ptr<uchar>(aboveRow);
            const uchar* below = band.ptr<uchar>(belowRow);
            // A flat block of sample value v has a DC coefficient of 8 * v, so with a quantisation
            // step of 4 a jump of 3 samples counts as 6 levels.
            const double levelsPerSample = 8.0 / dcQuantSteps[size_t(c)];
            for (int column = 0; column < grid.columns; ++column) {
                const int x0 = column * grid.mcuWidth, x1 = qMin(picture.cols, x0 + grid.mcuWidth);
                if (x0 >= x1)
                    break;
                differences.clear();
                for (int x = x0; x < x1; ++x) {
                    if (!clipped(x, aboveRow) && !clipped(x, belowRow))
                        differences.push_back(int(below[x * channels + channel]) - int(above[x * channels + channel]));
                }
                std::vector<int>& jump = jumps[size_t(c)];
                const size_t mcu = size_t(row) * size_t(grid.columns) + size_t(column);
                // Of 16 pixels, 8 usable ones are enough and 7 are not. This also keeps the median
                // below from running on an empty list.
                if (2 * int(differences.size()) < x1 - x0) {
                    jump[mcu] = kUnmeasuredJump;
                    continue;
                }
                // For an even count this is the upper of the two middle values: index 8 of 16.
                const auto middle = differences.begin() + differences.size() / 2;
                std::nth_element(differences.begin(), middle, differences.end());
                jump[mcu] = int(std::lround(*middle * levelsPerSample));
            }
        }
    }
    return jumps;
}
