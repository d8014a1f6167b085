#include "safe_decode.h"

#include <opencv2/imgcodecs.hpp>

#include <climits>
#include <exception>

cv::Mat decodeBytes(const char* data, qint64 length, int flags)
{
    if (data == nullptr || length <= 0 || length > INT_MAX)
        return cv::Mat();
    // The decoder only reads the buffer; wrapping it avoids a copy of what can
    // be a multi-megabyte segment.
    const cv::Mat buffer(1, static_cast<int>(length), CV_8UC1,
                         const_cast<char*>(data));
    try {
        return cv::imdecode(buffer, flags);
    } catch (const std::exception&) {
        return cv::Mat();
    }
}

cv::Mat decodeFile(const QString& path, int flags)
{
    try {
        return cv::imread(path.toStdString(), flags);
    } catch (const std::exception&) {
        return cv::Mat();
    }
}
