#pragma once

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

// Pictures kept on disk losslessly (any depth, any channel count) for the
// window's results, in a small self-describing file: a header (magic,
// version, size, type, how the pixels are held) and then either
//  - the JPEG stream the picture is a clean decode of, decoded again when it
//    is read (a tenth of the pixels' size for a photo), kept only after
//    checking that decoding it gives exactly these pixels;
//  - the pixels packed: each sample predicted from its neighbours (left,
//    above, above-left), the differences deflated at zlib's fastest level;
//  - a JPEG stream whose decode gives all of the picture but one band of
//    rows, and that band packed: a photo read up to where its data breaks
//    off (its own stream, the rows below the break packed), or read past
//    damage (the stream its repair made, the rows it filled in packed):
//    most of a damaged photo costs what its stream costs;
//  - the pixels as they are in memory (for sending between processes).

// How a cache file holds its picture.
enum class CachedForm {
    None,       // not a cache file, or a damaged one
    Raw,        // the pixels as they are in memory
    Packed,     // predicted and deflated
    JpegStream, // the JPEG stream the pixels decode from
    JpegStreamThenPacked, // the rows from a JPEG stream, but for one band packed
};

// Where a picture came from when it is a decode of one JPEG stream, whole or
// down to some row: the stream's bytes and the Exif orientation (1-8) it was
// turned by afterwards. Empty `stream`: none. The picture is checked against
// the stream's decode before the stream is kept.
struct CachedJpegSource
{
    QByteArray stream;
    int orientation = 1;
};

// Writes `image` into a new file in `folder`, readable by the user only, and
// returns its path; empty on failure (`error` says why). With `source`, the
// JPEG stream is kept in place of the pixels that it decodes to exactly.
QString writeCachedImage(const QString& folder, const cv::Mat& image, QString* error = nullptr,
                         const CachedJpegSource& source = CachedJpegSource());

// Reads a file written by writeCachedImage; empty when it cannot.
cv::Mat readCachedImage(const QString& path);

// The form a cache file holds its picture in (read from its header).
CachedForm cachedFormOf(const QString& path);

// A cache file's contents in memory, in the compact forms above (Packed, or
// JpegStream where `source` decodes to exactly `image`, JpegStreamThenPacked
// where it gives enough of its rows); empty for no picture.
QByteArray compactCachedBytes(const cv::Mat& image, const CachedJpegSource& source = CachedJpegSource());

// The same contents, the pixels as they are: for a picture that no cache file
// could take, sent back whole instead. Empty when too large to send (over 1 GiB).
QByteArray cachedImageBytes(const cv::Mat& image);

// Reads any of the forms above from memory; empty when it cannot.
cv::Mat imageFromCachedBytes(const QByteArray& bytes);
CachedForm cachedFormOf(const QByteArray& bytes);
