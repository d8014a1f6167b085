/*
 * Puts a format, length and pixel-count check in front of cv::imdecode. Files and raw bytes go
 * through a path that turns exceptions into an empty image, while decodeAffordable shares the
 * check but lets them through.
 */
#include "safe_decode.h"

#include "file_reading.h"
#include "image_header.h"

#include <opencv2/imgcodecs.hpp>

#include <climits>
#include <exception>

bool decodeIsAffordable(const char* data, qint64 length)
{
    // The length becomes the int column count of a cv::Mat, so anything above INT_MAX must stop
    // here.
    if (data == nullptr || length <= 0 || length > INT_MAX)
        return false;
    return isDecodableFormat(data, length) && claimedPixelCount(data, length) <= kMaxDecodePixels;
}

namespace {

cv::Mat decodeUnguarded(const char* data, qint64 length, int flags)
{
    if (!decodeIsAffordable(data, length))
        return cv::Mat();
    // The decoder only reads the buffer; wrapping it avoids a copy of what can
    // be a multi-megabyte segment.
    const cv::Mat buffer(1, static_cast<int>(length), CV_8UC1, const_cast<char*>(data));
    return cv::imdecode(buffer, flags);
}

} // namespace

cv::Mat decodeBytes(const char* data, qint64 length, int flags)
{
    try {
        return decodeUnguarded(data, length, flags);
    } catch (const std::exception&) {
        return cv::Mat();
    }
}

cv::Mat decodeAffordable(const QByteArray& bytes, int flags)
{
    // A std::bad_alloc leaves this call intact, which lets a caller tell want of memory from
    // damage.
    return decodeUnguarded(bytes.constData(), bytes.size(), flags);
}

cv::Mat decodeFile(const QString& path, int flags)
{
    QByteArray bytes;
    if (!readWholeFile(path, bytes))
        return cv::Mat();
    return decodeBytes(bytes.constData(), bytes.size(), flags);
}
