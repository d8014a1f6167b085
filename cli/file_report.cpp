#include "file_report.h"

#include "file_reading.h"
#include "format_detection.h"
#include "image_export.h"
#include "heic_preview.h"
#include "repair_strategy.h"
#include "sample_repair.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>

namespace {

int bitsPerChannel(int depth)
{
    switch (depth) {
    case CV_8U:
    case CV_8S:
        return 8;
    case CV_16U:
    case CV_16S:
    case CV_16F:
        return 16;
    case CV_32S:
    case CV_32F:
        return 32;
    default:
        return 64;
    }
}

// Why a file cannot even be tried, or an empty string.
QString inputProblem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("no such file");
    if (info.isDir())
        return QStringLiteral("is a folder, not a photo file");
    if (!info.isReadable())
        return QStringLiteral("cannot read the file");
    return QString();
}

void describeMainImage(const cv::Mat& image, FileReport& report)
{
    report.width = image.cols;
    report.height = image.rows;
    report.channels = image.channels();
    report.depth = bitsPerChannel(image.depth());
}

QString nothingRecoveredReason(const QString& path, bool thumbnailFound)
{
    if (thumbnailFound)
        return QStringLiteral("only the embedded thumbnail could be recovered");
    if (QFileInfo(path).size() > kMaxPhotoFileBytes)
        return QStringLiteral("file is larger than the 1 GiB limit");
    return QStringLiteral("no image recovered");
}

} // namespace

namespace {

// Rebuilds `path` from the sample as the window's Advanced Repair does: the
// variant follows the detected format, and a HEIC file that cannot be rebuilt
// still gives its own embedded preview.
cv::Mat repairWithSample(const QString& path, const QString& sample, const QString& format)
{
    if (format == "jpeg")
        return repairJpegWithSample(path, sample);
    cv::Mat image = repairHeicWithSample(path, sample);
    if (image.empty())
        image = extractHeicPreviewFromFile(path);
    return image;
}

} // namespace

FileReport repairFileForReport(const QString& path, const PlannedOutputs& outputs,
                               const CliOptions& options)
{
    FileReport report;
    report.file = path;
    const bool withSample = !options.sample.isEmpty();
    const QString format = withSample ? detectFormat(path) : QString();
    const RepairStrategy strategy = chooseRepairStrategy(path, isRawFile(path));
    if (!withSample)
        report.strategy = repairStrategyName(strategy);
    else if (format == "jpeg" || format == "heic")
        report.strategy = format + "-sample";

    report.error = inputProblem(path);
    if (!report.error.isEmpty())
        return report;
    if (withSample && report.strategy.isEmpty()) {
        report.error = QStringLiteral("not supported: rebuilding from a sample takes JPEG and HEIC files "
                                      "(detected format: %1)").arg(format.isEmpty() ? "none" : format);
        return report;
    }

    cv::Mat image;
    cv::Mat thumbnail;
    try {
        image = withSample ? repairWithSample(path, options.sample, format)
                           : runRepairStrategy(strategy, path, thumbnail);
    } catch (const std::exception& e) {
        report.error = QStringLiteral("repair failed: %1").arg(QString::fromLocal8Bit(e.what()));
        return report;
    }

    if (!image.empty()) {
        describeMainImage(image, report);
        report.ok = true;
        if (!outputs.repairedPath.isEmpty()) {
            if (saveImage(image, outputs.repairedPath, options.format, options.quality)) {
                report.output = outputs.repairedPath;
            } else {
                report.ok = false;
                report.error = QStringLiteral("cannot write %1").arg(outputs.repairedPath);
            }
        }
        return report;
    }

    report.thumbnailWidth = thumbnail.cols;
    report.thumbnailHeight = thumbnail.rows;
    report.error = nothingRecoveredReason(path, !thumbnail.empty());
    if (!thumbnail.empty() && !outputs.thumbnailPath.isEmpty()) {
        if (saveImage(thumbnail, outputs.thumbnailPath, QStringLiteral("png"), options.quality))
            report.thumbnailOutput = outputs.thumbnailPath;
        else
            report.error = QStringLiteral("cannot write %1").arg(outputs.thumbnailPath);
    }
    return report;
}

namespace {

QJsonValue pathOrNull(const QString& path)
{
    return path.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(path);
}

} // namespace

QByteArray reportToJsonLine(const FileReport& report)
{
    QJsonObject object;
    object["file"] = report.file;
    object["ok"] = report.ok;
    object["strategy"] = report.strategy.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(report.strategy);
    object["width"] = report.width;
    object["height"] = report.height;
    object["channels"] = report.channels;
    object["depth"] = report.depth;
    object["thumbnailWidth"] = report.thumbnailWidth;
    object["thumbnailHeight"] = report.thumbnailHeight;
    object["output"] = pathOrNull(report.output);
    object["thumbnailOutput"] = pathOrNull(report.thumbnailOutput);
    object["error"] = report.error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(report.error);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QString reportToTextLine(const FileReport& report)
{
    QString line = report.file + ": ";
    if (report.ok) {
        line += QStringLiteral("repaired (%1, %2x%3, %4 channel(s), %5-bit)")
                    .arg(report.strategy)
                    .arg(report.width)
                    .arg(report.height)
                    .arg(report.channels)
                    .arg(report.depth);
        if (!report.output.isEmpty())
            line += " -> " + report.output;
    } else if (report.thumbnailWidth > 0) {
        line += QStringLiteral("thumbnail only (%1, %2x%3)")
                    .arg(report.strategy)
                    .arg(report.thumbnailWidth)
                    .arg(report.thumbnailHeight);
        if (!report.thumbnailOutput.isEmpty())
            line += " -> " + report.thumbnailOutput;
    } else {
        line += QStringLiteral("failed (%1): %2")
                    .arg(report.strategy.isEmpty() ? QStringLiteral("none") : report.strategy, report.error);
    }
    return line + '\n';
}
