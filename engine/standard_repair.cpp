#include "standard_repair.h"

#include "file_reading.h"
#include "jpeg_carving.h"
#include "safe_decode.h"

#include <opencv2/imgcodecs.hpp>

cv::Mat standardRepair(const QString& path, cv::Mat& thumbnail)
{
    thumbnail = cv::Mat();

    // A decoder that throws on a damaged header must not stop the salvage:
    // such a file goes on to carving like any file that does not decode.
    cv::Mat whole = decodeFile(path, cv::IMREAD_UNCHANGED);
    if (!whole.empty())
        return whole;

    QByteArray data;
    if (!readWholeFile(path, data) || data.isEmpty())
        return cv::Mat();

    cv::Mat carved = carveLargestJpeg(data, 0);
    if (!carved.empty())
        return carved;

    thumbnail = extractExifThumbnail(data);
    return cv::Mat();
}
