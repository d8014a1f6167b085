#include "heic_preview.h"

#include "file_reading.h"
#include "jpeg_carving.h"

cv::Mat extractHeicPreview(const QByteArray& fileData)
{
    return carveLargestJpeg(fileData, kHeicMinSegmentLength);
}

cv::Mat extractHeicPreviewFromFile(const QString& path)
{
    QByteArray data;
    if (!readWholeFile(path, data))
        return cv::Mat();
    return extractHeicPreview(data);
}

RepairResult heicPreviewResult(const QByteArray& fileData, RepairContext& context)
{
    return largestEmbeddedJpeg(fileData, kHeicMinSegmentLength, context);
}
