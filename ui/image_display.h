#pragma once

#include <QImage>
#include <QPixmap>
#include <opencv2/core.hpp>

// An OpenCV image as the window shows it: any channel count (grey, BGR,
// BGRA) and any depth (16-bit and float scaled to 8 bits). The pixels are
// copied, so the matrix may be released afterwards. Null for an empty image.
QImage matToDisplayImage(const cv::Mat& image);
QPixmap matToPixmap(const cv::Mat& image);

// An engine image made into a list preview: exactly 120 x 120, aspect not kept.
QPixmap matToPreviewPixmap(const cv::Mat& image);
