#pragma once

#include "export_formats.h"

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

// The file name stem of every output: the photo's file name without its folder
// and without everything from its first dot on (trip.day2.heic -> trip).
QString outputBaseName(const QString& filePath);

// <base>_repaired.<format> and <base>_thumb.png.
QString repairedFileName(const QString& filePath, const QString& format);
QString thumbnailFileName(const QString& filePath);

// `image` with 8 bits per channel: 16-bit values scaled by 255 / 65535,
// floating-point values (0..1) by 255.
cv::Mat toEightBits(const cv::Mat& image);

// `image` made fit for the format without clipping: 16-bit (and float) pixels
// are scaled to 8 bits for formats that cannot hold them (JPEG, BMP; PNG and
// TIFF keep 16 bits), and JPEG loses an alpha channel.
cv::Mat convertForFormat(const cv::Mat& image, const QString& format);

// Encodes `image` in memory as an export format with imwriteParams. False
// when the format is not one of exportFormats() or the encoder refuses or throws.
bool encodeImage(const cv::Mat& image, const QString& format, int quality, QByteArray& out);

// True when something that is not a regular file is at `path`: a link (even
// one to a regular file or to nothing), a folder, a device, a pipe. Outputs
// never go there.
bool isTakenByNonRegularFile(const QString& path);

// Writes `bytes` to `path` through a temporary file in the same folder that
// replaces the target only once everything is written, so a failed write
// never leaves a truncated file where a good one was. Never writes through a
// link: a regular file at `path` is replaced, anything else there refuses
// the write. On failure `error` (when given) says why, in the system's words.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// The name prefix of the temporary files the process `processId` writes
// outputs through (".quillon-<pid>-"): a writer that was ended half-way
// leaves one behind, which whoever ended it can find and remove.
QString temporaryOutputPrefix(qint64 processId);

// encodeImage followed by writeFileAtomically.
bool saveImage(const cv::Mat& image, const QString& path, const QString& format, int quality,
               QString* error = nullptr);
