#include "raw_preview.h"

#include "file_reading.h"
#include "format_table.h"
#include "jpeg_carving.h"
#include "repair_strategy.h"

cv::Mat extractRawPreview(const QString& filePath)
{
    QByteArray data;
    if (!readWholeFile(filePath, data))
        return cv::Mat();
    RepairContext context;
    RepairResult result = rawPreviewResult(data, context);
    turnUpright(result, *handlerForTag(QStringLiteral("raw")), data, context);
    return result.image;
}

RepairResult rawPreviewResult(const QByteArray& fileData, RepairContext& context)
{
    return largestEmbeddedJpeg(fileData, kRawMinSegmentLength, context);
}
