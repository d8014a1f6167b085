#include "standard_repair.h"

#include "file_reading.h"
#include "jpeg_repair.h"

cv::Mat standardRepair(const QString& path, cv::Mat& thumbnail)
{
    thumbnail = cv::Mat();
    QByteArray data;
    if (!readWholeFile(path, data) || data.isEmpty())
        return cv::Mat();
    RepairContext context;
    const RepairResult result = repairJpegBytes(data, context);
    thumbnail = result.thumbnail;
    return result.image;
}
