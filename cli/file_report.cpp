#include "file_report.h"

#include "file_name_codec.h"
#include "repair_result.h"

#include <QJsonDocument>
#include <QJsonObject>


namespace {

QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(readableFileName(text));
}

} // namespace

QByteArray reportToJsonLine(const JobReport& report)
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
    object["recordedWidth"] = report.recordedSize.isValid() ? report.recordedSize.width() : 0;
    object["recordedHeight"] = report.recordedSize.isValid() ? report.recordedSize.height() : 0;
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

QString reportToTextLine(const JobReport& report)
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
        // A thumbnail much smaller than the photo the file records says of what.
        const bool ofAPhoto = isThumbnailSized(QSize(report.thumbnailWidth, report.thumbnailHeight), report.recordedSize);
        const QString ofPhoto = ofAPhoto
                                    ? QStringLiteral(", of a %1x%2 photo")
                                          .arg(report.recordedSize.width())
                                          .arg(report.recordedSize.height())
                                    : QString();
        line += QStringLiteral("thumbnail only (%1, %2x%3%4)")
                    .arg(report.strategy)
                    .arg(report.thumbnailWidth)
                    .arg(report.thumbnailHeight)
                    .arg(ofPhoto);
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
