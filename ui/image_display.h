#pragma once

#include <QPixmap>
#include <opencv2/core.hpp>

// An engine image as a pixmap the window shows; null for an empty image.
QPixmap matToPixmap(const cv::Mat& image);
