#include "file_report.h"

#include "repair_result.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>


namespace {

QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// A JSON string that gives a script the exact bytes of a name back: a byte
// that is not UTF-8 (kept by the file name codec as U+DC80-U+DCFF) is written
// as the lone escape \udcXX, which Python's surrogateescape reading turns
// back into that byte; everything else is plain JSON.
void appendJsonString(QByteArray& out, const QString& text)
{
    out += '"';
    for (int i = 0; i < text.size(); ++i) {
        const ushort unit = text.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += QString(text.constData() + i, 2).toUtf8();
            ++i;
        } else if (QChar::isSurrogate(unit) || unit < 0x20) {
            switch (unit) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += QByteArray("\\u") + QByteArray::number(unit, 16).rightJustified(4, '0');
            }
        } else if (unit == '"' || unit == '\\') {
            out += '\\';
            out += char(unit);
        } else {
            out += QString(text.at(i)).toUtf8();
        }
    }
    out += '"';
}

} // namespace

QByteArray reportToJsonLine(const JobReport& report)
{
    QJsonObject object;
    object["file"] = report.file;
    object["ok"] = report.ok;
    object["strategy"] = textOrNull(report.strategy);
    object["recovery"] = textOrNull(recoveryName(report.recovery));
    object["recoveredFraction"] = report.recovery == Recovery::None ? 0.0 : report.recoveredFraction;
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
    // Only in runs with a sample: what became of it, and why.
    if (report.sample != SampleVerdict::None) {
        object["sample"] = sampleVerdictName(report.sample);
        object["sampleReason"] = textOrNull(report.sampleReason);
    }
    // Written here rather than by QJsonDocument, which would turn a name's
    // bytes that are not UTF-8 into U+FFFD for good. Keys in QJsonObject's
    // order; every other value as QJsonDocument writes it.
    QByteArray line = "{";
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it != object.constBegin())
            line += ',';
        appendJsonString(line, it.key());
        line += ':';
        if (it.value().isString()) {
            appendJsonString(line, it.value().toString());
        } else {
            const QByteArray value = QJsonDocument(QJsonArray{it.value()}).toJson(QJsonDocument::Compact);
            line += value.mid(1, value.size() - 2);
        }
    }
    return line + "}\n";
}

namespace {

// Characters that would reorder or hide what follows them on a terminal:
// the bidirectional embeddings, overrides and isolates, the marks, and the
// line and paragraph separators.
bool isBidiOrSeparator(ushort unit)
{
    return unit == 0x061C || unit == 0x200E || unit == 0x200F || (unit >= 0x202A && unit <= 0x202E)
           || (unit >= 0x2066 && unit <= 0x2069) || unit == 0x2028 || unit == 0x2029;
}

} // namespace

QString printableFileName(const QString& name)
{
    QString printable;
    for (const QChar c : name) {
        const ushort unit = c.unicode();
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F))
            printable += QStringLiteral("\\x%1").arg(unit, 2, 16, QLatin1Char('0'));
        else if (unit >= 0xDC80 && unit <= 0xDCFF) // a byte that is not UTF-8, kept by the file name codec
            printable += QStringLiteral("\\x%1").arg(unit - 0xDC00, 2, 16, QLatin1Char('0'));
        else if (isBidiOrSeparator(unit))
            printable += QStringLiteral("\\u%1").arg(unit, 4, 16, QLatin1Char('0'));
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
        if (report.recovery != Recovery::None && report.recovery != Recovery::Decoded)
            line += QStringLiteral(" [%1]").arg(recoveryName(report.recovery));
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
    // A run with a sample says what became of it where it was not used.
    if (report.sample != SampleVerdict::None && report.sample != SampleVerdict::Used)
        line += QStringLiteral(" [sample %1: %2]").arg(sampleVerdictName(report.sample), report.sampleReason);
    return line + '\n';
}
