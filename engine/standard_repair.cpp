/*
 * Reads the photo whole, repairs its bytes as a JPEG and turns the result upright before handing
 * out picture and thumbnail; an unreadable or empty file gives neither.
 */
#include "standard_repair.h"

#include "file_reading.h"
#include "format_table.h"
#include "jpeg_repair.h"
#include "repair_strategy.h"

cv::Mat standardRepair(const QString& path, cv::Mat& thumbnail)
{
    thumbnail = cv::Mat();
    QByteArray data;
    if (!readWholeFile(path, data) || data.isEmpty())
        return cv::Mat();
    RepairContext context;
    RepairResult result = repairJpegBytes(data, context);
    turnUpright(result, *handlerForTag(QStringLiteral("jpeg")), data, context);
    thumbnail = result.thumbnail;
    return result.image;
}
