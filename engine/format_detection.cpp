/*
 * Decides a file's format tag from its first bytes and its name, using the handlers of the format
 * table. Content comes first, then the handler for the suffix, then the bare suffix. The RAW and
 * HEIC tests ask for the suffix's handler alone and never open the file.
 */
#include "format_detection.h"

#include "file_reading.h"
#include "format_table.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

namespace {

QString lowerSuffix(const QString& path)
{
    return QFileInfo(path).suffix().toLower();
}

bool suffixHasTag(const QString& path, const char* tag)
{
    const FormatHandler* handler = handlerForPath(path);
    return handler != nullptr && handler->tag() == QLatin1String(tag);
}

} // namespace

QString detectFormat(const QString& path)
{
    QFile file(path);
    // The kind is checked before the open, because opening a FIFO with no writer would block. A
    // file that cannot be read goes on with an empty head.
    if (!isReadableKind(path) || !file.open(QIODevice::ReadOnly))
        return detectFormatFromHead(QByteArray(), path);
    const QByteArray head = file.read(12);
    file.close();
    return detectFormatFromHead(head, path);
}

QString detectFormatFromHead(const QByteArray& head, const QString& path)
{
    const QByteArray first = head.left(12);
    const FormatHandler* bySuffix = handlerForPath(path);
    for (const FormatHandler* handler : formatHandlers()) {
        // The first handler that accepts the bytes settles the tag, so the table's order matters
        // if several would.
        if (!handler->identifiesHead(first))
            continue;
        // Most camera RAW families are TIFF structures: such a file is a RAW
        // file wherever its kind is named, in the list and in Advanced Repair.
        if (bySuffix != nullptr && bySuffix->tag() == QLatin1String("raw") && handler->tag() == QLatin1String("tiff"))
            return bySuffix->tag();
        return handler->tag();
    }
    if (bySuffix != nullptr && !bySuffix->tag().isEmpty())
        return bySuffix->tag();
    return lowerSuffix(path);
}

bool isRawFile(const QString& path)
{
    return suffixHasTag(path, "raw");
}

bool isHeicFile(const QString& path)
{
    return suffixHasTag(path, "heic");
}

QString displayTag(bool isRaw, bool isHeic, const QString& format)
{
    // The RAW flag outranks the HEIC flag, and the format counts when neither is set.
    const FormatHandler* handler = handlerForTag(isRaw ? QStringLiteral("raw") : isHeic ? QStringLiteral("heic") : format);
    return handler != nullptr ? handler->displayTag() : QString();
}
