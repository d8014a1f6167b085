#pragma once

#include "jpeg_entropy.h"
#include "jpeg_frame_rebuild.h"

#include <opencv2/core.hpp>

#include <vector>

// How far each component's samples jump across the top edge of every MCU of
// a decoded picture, in the component's DC levels: the row of samples just
// below the edge less the row just above, the median over the MCU's width
// (0 on the first row of MCUs; kUnmeasuredJump where most of the MCU's
// pixels there are clipped). A level damaged in the data moves its whole
// block and every block behind it by one amount, while a photo's own rows of
// pixels seldom change at exactly the row where its blocks meet: two rows of
// pixels side by side tell the two apart far better than block levels
// sixteen pixels apart do.
//
// One vector per scan component (Y, Cb, Cr, or grey); empty where the
// picture cannot be measured so (not 8-bit grey or BGR matching the scan,
// an unknown quantisation step, blocks shorter than 8 rows).
// Which of the scan's components have one row of blocks in an MCU two rows
// high: upsampled, each of their rows of samples is spread over two rows of
// pixels, so their rows one further out on either side of a seam hold
// their samples apart.
std::vector<bool> halfHeightComponents(const JpegEntropyLayout& layout, const JpegMcuGrid& grid);

std::vector<std::vector<int>> seamJumpsOf(const cv::Mat& picture, const JpegEntropyLayout& layout,
                                          const JpegMcuGrid& grid, const std::vector<int>& dcQuantSteps);
