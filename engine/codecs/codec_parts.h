/*
 * Declares the per-format entry points behind one picture interface. Every decoder takes the same
 * arguments, a byte range with its wanted layout and limits, and answers with a PictureDecode. The
 * encoders take a cv::Mat, report success as a bool and hand the bytes back through `out`; their
 * other parameters differ by format.
 */
#pragma once

// One decoder and one encoder per format; picture_codecs.cpp chooses.
#include "picture_codecs.h"

PictureDecode decodeJpegPicture(const char* data, qint64 size, PixelLayout layout, const DecodeLimits& limits);
PictureDecode decodePngPicture(const char* data, qint64 size, PixelLayout layout, const DecodeLimits& limits);
PictureDecode decodeTiffPicture(const char* data, qint64 size, PixelLayout layout, const DecodeLimits& limits);
PictureDecode decodeWebpPicture(const char* data, qint64 size, PixelLayout layout, const DecodeLimits& limits);
PictureDecode decodeJp2Picture(const char* data, qint64 size, PixelLayout layout, const DecodeLimits& limits);
PictureDecode decodeBmpPicture(const char* data, qint64 size, PixelLayout layout, const DecodeLimits& limits);
PictureDecode decodePnmPicture(const char* data, qint64 size, PixelLayout layout, const DecodeLimits& limits);

// A false return means no usable bytes, so callers must test it before using `out`.
bool encodeJpegPicture(const cv::Mat& image, const EncodeOptions& options, QByteArray& out);
bool encodePngPicture(const cv::Mat& image, const EncodeOptions& options, QByteArray& out);
bool encodeTiffPicture(const cv::Mat& image, int tileSide, QByteArray& out);
bool encodeWebpPicture(const cv::Mat& image, const EncodeOptions& options, QByteArray& out);
bool encodeJp2Picture(const cv::Mat& image, bool rawCodestream, int tileSide, QByteArray& out);
bool encodeBmpPicture(const cv::Mat& image, QByteArray& out);
bool encodePnmPicture(const cv::Mat& image, bool pam, QByteArray& out);
