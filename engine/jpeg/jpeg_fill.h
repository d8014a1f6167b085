#pragma once

#include "jpeg_frame_rebuild.h"

#include <QPair>
#include <QVector>
#include <opencv2/core.hpp>

// The part of a picture that its file no longer holds, filled in our own way
// (the same on every OpenCV version): from the photo's own embedded preview,
// scaled to the picture and aligned with the part that did decode, or, when
// there is none that matches, neutral grey.

// Runs of MCUs (first, end) in coding order that the data did not deliver.
using JpegLostMcus = QVector<QPair<qint64, qint64>>;

// The neutral grey of a lost part.
constexpr int kNeutralGrey = 128;

// `decoded` (8-bit, one or three channels, as stored: MCU rows run down it)
// with the MCUs in `lost` replaced. `preview` (8-bit BGR, may be empty) is
// used when it shows the same picture as the rows that decoded; `usedPreview`
// says whether it was.
cv::Mat fillLostMcus(const cv::Mat& decoded, const JpegMcuGrid& grid, const JpegLostMcus& lost,
                     const cv::Mat& preview, bool* usedPreview = nullptr);

// The preview's colour over each MCU of the picture (8-bit BGR, one pixel an
// MCU), when the preview shows the same picture as `decoded`'s first
// `validRows` rows; empty otherwise.
cv::Mat previewPerMcu(const cv::Mat& decoded, int validRows, const cv::Mat& preview, const JpegMcuGrid& grid);

// The share of `picture` (8-bit, as stored) whose colours plainly differ
// from those `preview` shows there: parts no reading of the file got right,
// whatever it says of them. 0 when the preview does not show the picture.
double shareUnlikePreview(const cv::Mat& picture, const cv::Mat& preview);

// The share of the picture's MCUs the data delivered.
double mcusFromFileFraction(const JpegMcuGrid& grid, const JpegLostMcus& lost);
