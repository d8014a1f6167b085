#include "format_detection.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

QString lowerSuffix(const QString& path)
{
    return QFileInfo(path).suffix().toLower();
}

const QStringList& rawSuffixes()
{
    static const QStringList suffixes{"cr2", "nef", "arw", "orf", "rw2", "dng"};
    return suffixes;
}

quint8 byteAt(const QByteArray& head, int i)
{
    return i < head.size() ? quint8(head.at(i)) : 0;
}

// The tag the content alone gives, or an empty string when it gives none.
QString formatFromHead(const QByteArray& head)
{
    if (head.size() >= 2 && byteAt(head, 0) == 0xFF && byteAt(head, 1) == 0xD8)
        return QStringLiteral("jpeg");
    if (head.contains("ftyp") && (head.contains("heic") || head.contains("heif")))
        return QStringLiteral("heic");
    if (head.size() >= 8 && head.startsWith("\x89PNG"))
        return QStringLiteral("png");
    const quint8 b0 = byteAt(head, 0), b1 = byteAt(head, 1);
    if ((b0 == 'I' && b1 == 'I') || (b0 == 'M' && b1 == 'M'))
        return QStringLiteral("tiff");
    return QString();
}

QString formatFromSuffix(const QString& suffix)
{
    if (suffix == "jpg" || suffix == "jpeg")
        return QStringLiteral("jpeg");
    if (suffix == "heic" || suffix == "heif")
        return QStringLiteral("heic");
    if (rawSuffixes().contains(suffix))
        return QStringLiteral("raw");
    if (suffix == "png")
        return QStringLiteral("png");
    if (suffix == "tiff" || suffix == "tif")
        return QStringLiteral("tiff");
    return suffix;
}

} // namespace

QString detectFormat(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return formatFromSuffix(lowerSuffix(path));
    const QByteArray head = file.read(12);
    file.close();
    return detectFormatFromHead(head, path);
}

QString detectFormatFromHead(const QByteArray& head, const QString& path)
{
    const QString tag = formatFromHead(head.left(12));
    return tag.isEmpty() ? formatFromSuffix(lowerSuffix(path)) : tag;
}

bool isRawFile(const QString& path)
{
    return rawSuffixes().contains(lowerSuffix(path));
}

bool isHeicFile(const QString& path)
{
    const QString suffix = lowerSuffix(path);
    return suffix == "heic" || suffix == "heif";
}

QString displayTag(bool isRaw, bool isHeic, const QString& format)
{
    if (isRaw)
        return QStringLiteral(" [RAW]");
    if (isHeic)
        return QStringLiteral(" [HEIC]");
    if (format == "jpeg")
        return QStringLiteral(" [JPEG]");
    return QString();
}
