#pragma once

#include "export_formats.h"
#include "output_naming.h"
#include "output_commit.h"
#include "photo_metadata.h"

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

// `image` with 8 bits per channel: 16-bit values scaled by 255 / 65535,
// floating-point values (0..1) by 255.
cv::Mat toEightBits(const cv::Mat& image);

// `image` made fit for the format without clipping: 16-bit (and float) pixels
// are scaled to 8 bits for formats that cannot hold them (JPEG, BMP; PNG and
// TIFF keep 16 bits), and JPEG loses an alpha channel.
cv::Mat convertForFormat(const cv::Mat& image, const QString& format);

// Encodes `image` in memory as an export format with encodeOptionsFor. False
// when the format is not one of exportFormats() or the encoder refuses or throws.
bool encodeImage(const cv::Mat& image, const QString& format, int quality, QByteArray& out);

// encodeImage, then `metadata` written into the file where the format holds
// it (embedMetadata: its orientation set to `orientation`, 1 for pixels
// turned upright). A picture whose metadata cannot be written is kept
// without it: the pixels matter more.
bool encodeImageWithMetadata(const cv::Mat& image, const QString& format, int quality, const PhotoMetadata& metadata,
                             int orientation, QByteArray& out);

// encodeImage followed by writeFileAtomically.
bool saveImage(const cv::Mat& image, const QString& path, const QString& format, int quality,
               QString* error = nullptr);
