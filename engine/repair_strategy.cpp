#include "repair_strategy.h"

#include "heic_preview.h"
#include "file_reading.h"
#include "raw_preview.h"
#include "safe_decode.h"
#include "standard_repair.h"

#include <QDebug>
#include <QFileInfo>
#include <opencv2/imgcodecs.hpp>

RepairStrategy chooseRepairStrategy(const QString& path, bool isRaw)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "jpg" || suffix == "jpeg")
        return RepairStrategy::Standard;
    if (suffix == "heic" || suffix == "heif")
        return RepairStrategy::HeicPreview;
    if (isRaw)
        return RepairStrategy::RawPreview;
    return RepairStrategy::Decode;
}

QString repairStrategyName(RepairStrategy strategy)
{
    switch (strategy) {
    case RepairStrategy::Standard:
        return QStringLiteral("standard");
    case RepairStrategy::HeicPreview:
        return QStringLiteral("heic-preview");
    case RepairStrategy::RawPreview:
        return QStringLiteral("raw-preview");
    case RepairStrategy::Decode:
        break;
    }
    return QStringLiteral("decode");
}

cv::Mat runRepairStrategy(RepairStrategy strategy, const QString& path, cv::Mat& thumbnail)
{
    thumbnail = cv::Mat();
    cv::Mat image;
    switch (strategy) {
    case RepairStrategy::Standard:
        image = standardRepair(path, thumbnail);
        break;
    case RepairStrategy::HeicPreview:
        qDebug() << "Processing HEIC file:" << path;
        image = extractHeicPreviewFromFile(path);
        if (!image.empty())
            qDebug() << "HEIC preview extracted successfully";
        break;
    case RepairStrategy::RawPreview:
        qDebug() << "Processing RAW file:" << path;
        image = extractRawPreview(path);
        if (!image.empty())
            qDebug() << "RAW preview extracted successfully";
        break;
    case RepairStrategy::Decode: {
        QByteArray bytes;
        if (readWholeFile(path, bytes))
            image = decodeAffordable(bytes, cv::IMREAD_COLOR);
        break;
    }
    }
    return image;
}
