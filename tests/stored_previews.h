#pragma once

#include "file_reading.h"
#include "format_table.h"
#include "heic_preview.h"
#include "raw_preview.h"
#include "repair_strategy.h"

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

// The preview a RAW ("raw") or HEIC ("heic") file stores, as that format's
// handler takes it from the file's bytes: the largest JPEG stream embedded in
// it, turned upright. Empty when there is none.
inline cv::Mat storedPreview(const QByteArray& bytes, const QString& tag)
{
    RepairContext context;
    RepairResult result = tag == QLatin1String("raw") ? rawPreviewResult(bytes, context)
                                                      : heicPreviewResult(bytes, context);
    turnUpright(result, *handlerForTag(tag), bytes, context);
    return result.image;
}

// The same for the file at `path`; empty when it cannot be read.
inline cv::Mat storedPreviewOfFile(const QString& path, const QString& tag)
{
    QByteArray bytes;
    return readWholeFile(path, bytes) ? storedPreview(bytes, tag) : cv::Mat();
}
