#include "file_report.h"

#include "file_name_codec.h"
#include "file_reading.h"
#include "format_table.h"
#include "image_export.h"
#include "repair_strategy.h"
#include "sample_repair.h"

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

void describe(const RepairResult& result, FileReport& report)
{
    report.recovery = result.recovery;
    report.recoveredFraction = result.recoveredFraction;
    report.approximateColours = result.approximateColours;
    report.budgetSpent = result.budgetSpent;
    report.outOfMemory = result.outOfMemory;
    if (result.ok()) {
        report.width = result.image.cols;
        report.height = result.image.rows;
        report.channels = result.image.channels();
        report.depth = bitsPerChannel(result.image.depth());
    }
    report.thumbnailWidth = result.thumbnail.cols;
    report.thumbnailHeight = result.thumbnail.rows;
}

RepairResult runRepair(const QString& path, const QByteArray& bytes, const QByteArray* sample)
{
    RepairContext context;
    if (sample != nullptr)
        return repairWithSample(bytes, path, *sample, context);
    return repairFileBytes(path, bytes, context);
}

void writeOutputs(const RepairResult& result, const PlannedOutputs& outputs, const CliOptions& options,
                  FileReport& report)
{
    QString error;
    if (result.ok()) {
        if (outputs.repairedPath.isEmpty())
            return;
        if (saveImage(result.image, outputs.repairedPath, options.format, options.quality, &error)) {
            report.output = outputs.repairedPath;
        } else {
            report.ok = false;
            report.error = error;
            report.writeError = error;
        }
        return;
    }
    if (result.thumbnail.empty() || outputs.thumbnailPath.isEmpty())
        return;
    if (saveImage(result.thumbnail, outputs.thumbnailPath, QStringLiteral("png"), options.quality, &error))
        report.thumbnailOutput = outputs.thumbnailPath;
    else
        report.error = report.writeError = error;
}

} // namespace

FileReport repairFileForReport(const QString& path, const PlannedOutputs& outputs, const CliOptions& options,
                               const QByteArray* sample)
{
    FileReport report;
    report.file = path;
    if (sample == nullptr) {
        report.strategy = repairStrategyName(path);
    } else {
        const FormatHandler* handler = handlerForPath(path);
        if (handler != nullptr && handler->repairsWithSample())
            report.strategy = handler->tag() + QStringLiteral("-sample");
    }

    const PhotoFileRead read = readPhotoFile(path);
    if (!read.ok) {
        report.error = read.problem;
        return report;
    }

    RepairResult result;
    try {
        result = runRepair(path, read.bytes, sample);
    } catch (const std::exception& e) {
        report.error = QStringLiteral("repair failed: %1").arg(QString::fromLocal8Bit(e.what()).trimmed());
        return report;
    }
    report.strategy = result.strategy;
    describe(result, report);
    report.ok = result.ok();
    report.error = result.ok() ? QString() : result.why;
    writeOutputs(result, outputs, options, report);
    return report;
}

namespace {

QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(readableFileName(text));
}

} // namespace

QByteArray reportToJsonLine(const FileReport& report)
{
    QJsonObject object;
    object["file"] = readableFileName(report.file);
    object["ok"] = report.ok;
    object["strategy"] = textOrNull(report.strategy);
    object["recovery"] = textOrNull(report.recovery);
    object["recoveredFraction"] = report.recovery.isEmpty() ? 0.0 : report.recoveredFraction;
    object["approximateColours"] = report.approximateColours;
    object["width"] = report.width;
    object["height"] = report.height;
    object["channels"] = report.channels;
    object["depth"] = report.depth;
    object["thumbnailWidth"] = report.thumbnailWidth;
    object["thumbnailHeight"] = report.thumbnailHeight;
    object["output"] = textOrNull(report.output);
    object["thumbnailOutput"] = textOrNull(report.thumbnailOutput);
    object["budgetSpent"] = report.budgetSpent;
    object["error"] = textOrNull(report.error);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QString printableFileName(const QString& name)
{
    QString printable;
    for (const QChar c : name) {
        const ushort unit = c.unicode();
        if (unit < 0x20 || unit == 0x7F)
            printable += QStringLiteral("\\x%1").arg(unit, 2, 16, QLatin1Char('0'));
        else if (unit >= 0xDC80 && unit <= 0xDCFF) // a byte that is not UTF-8, kept by the file name codec
            printable += QStringLiteral("\\x%1").arg(unit - 0xDC00, 2, 16, QLatin1Char('0'));
        else
            printable += c;
    }
    return printable;
}

QString reportToTextLine(const FileReport& report)
{
    QString line = printableFileName(report.file) + ": ";
    if (report.ok) {
        line += QStringLiteral("repaired (%1, %2x%3, %4 channel(s), %5-bit)")
                    .arg(report.strategy)
                    .arg(report.width)
                    .arg(report.height)
                    .arg(report.channels)
                    .arg(report.depth);
        if (!report.recovery.isEmpty() && report.recovery != QLatin1String("decoded"))
            line += QStringLiteral(" [%1]").arg(report.recovery);
        if (!report.output.isEmpty())
            line += " -> " + printableFileName(report.output);
    } else if (report.thumbnailWidth > 0) {
        line += QStringLiteral("thumbnail only (%1, %2x%3)")
                    .arg(report.strategy)
                    .arg(report.thumbnailWidth)
                    .arg(report.thumbnailHeight);
        if (!report.thumbnailOutput.isEmpty())
            line += " -> " + printableFileName(report.thumbnailOutput);
        else if (!report.writeError.isEmpty())
            line += QStringLiteral(": %1").arg(printableFileName(report.writeError));
    } else {
        line += QStringLiteral("failed (%1): %2")
                    .arg(report.strategy.isEmpty() ? QStringLiteral("none") : report.strategy,
                         printableFileName(report.error));
    }
    return line + '\n';
}
