/*
 * Reads the file whole and searches its bytes under a fresh RepairContext, with default budgets
 * and no stop request; an unreadable file gives an empty picture.
 */
#include "raw_preview.h"

#include "file_reading.h"
#include "jpeg_carving.h"

cv::Mat extractRawPreview(const QString& filePath)
{
    QByteArray data;
    if (!readWholeFile(filePath, data))
        return cv::Mat();
    RepairContext context;
    return rawPreviewResult(data, context).image;
}

RepairResult rawPreviewResult(const QByteArray& fileData, RepairContext& context)
{
    return largestEmbeddedJpeg(fileData, kRawMinSegmentLength, context);
}
