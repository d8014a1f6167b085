#pragma once

#include <QString>
#include <opencv2/core.hpp>

// Pictures kept on disk losslessly, exactly as they are in memory (any
// depth, any channel count), for the window's results: a small header and
// the pixels, written and read back at the speed of the disk.

// Writes `image` into a new file in `folder`, readable by the user only, and
// returns its path; empty on failure (`error` says why).
QString writeCachedImage(const QString& folder, const cv::Mat& image, QString* error = nullptr);

// Reads a file written by writeCachedImage; empty when it cannot.
cv::Mat readCachedImage(const QString& path);

// The same contents in memory: for a picture that no cache file could take,
// sent back whole instead. Empty when too large to send (over 1 GiB).
QByteArray cachedImageBytes(const cv::Mat& image);
cv::Mat imageFromCachedBytes(const QByteArray& bytes);
