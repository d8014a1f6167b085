#pragma once

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

#include <vector>

// The file name stem of every output: the photo's file name without its folder
// and without everything from its first dot on (trip.day2.heic -> trip).
QString outputBaseName(const QString& filePath);

// <base>_repaired.<format> and <base>_thumb.png.
QString repairedFileName(const QString& filePath, const QString& format);
QString thumbnailFileName(const QString& filePath);

// Encoder parameters for an export format: JPEG quality for "jpg", PNG
// compression 9 - quality / 11 for "png", the encoder's defaults otherwise.
std::vector<int> imwriteParams(const QString& format, int quality);

// `image` with 8 bits per channel: 16-bit values scaled by 255 / 65535,
// floating-point values (0..1) by 255.
cv::Mat toEightBits(const cv::Mat& image);

// `image` made fit for the format without clipping: 16-bit (and float) pixels
// are scaled to 8 bits for formats that cannot hold them (JPEG, BMP; PNG and
// TIFF keep 16 bits), and JPEG loses an alpha channel.
cv::Mat convertForFormat(const cv::Mat& image, const QString& format);

// Encodes `image` in memory as `format` ("jpg", "png", "bmp" or "tiff") with
// imwriteParams. False when the encoder refuses or throws.
bool encodeImage(const cv::Mat& image, const QString& format, int quality, QByteArray& out);

// Writes `bytes` to `path` through a temporary file that replaces the target
// only once everything is written, so a failed write never leaves a truncated
// file where a good one was.
bool writeFileAtomically(const QString& path, const QByteArray& bytes);

// encodeImage followed by writeFileAtomically.
bool saveImage(const cv::Mat& image, const QString& path, const QString& format, int quality);
