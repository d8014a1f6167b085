#include "standard_repair.h"

#include "file_reading.h"
#include "jpeg_carving.h"
#include "safe_decode.h"

#include <opencv2/imgcodecs.hpp>

cv::Mat standardRepair(const QString& path, cv::Mat& thumbnail)
{
    thumbnail = cv::Mat();

    // The file is read once; the whole-file decode and the carving both work
    // on these bytes.
    QByteArray data;
    if (!readWholeFile(path, data) || data.isEmpty())
        return cv::Mat();

    // A decoder that throws on a damaged header must not stop the salvage:
    // such a file goes on to carving like any file that does not decode.
    cv::Mat whole = decodeBytes(data.constData(), data.size(), cv::IMREAD_UNCHANGED);
    if (!whole.empty())
        return whole;

    cv::Mat carved = carveLargestJpeg(data, 0);
    if (!carved.empty())
        return carved;

    thumbnail = extractExifThumbnail(data);
    return cv::Mat();
}
