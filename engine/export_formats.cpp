/*
 * Holds the table of writable formats and derives the lookup, the message text and the encoder
 * settings from it or beside it. The table is built on first use and never changes, so pointers to
 * its rows stay valid.
 */
#include "export_formats.h"

#include <QStringList>

const QVector<ExportFormat>& exportFormats()
{
    static const QVector<ExportFormat> table{
        {"jpg", QT_TRANSLATE_NOOP("ExportFormat", "JPEG (.jpg)"), true, false, false},
        {"png", QT_TRANSLATE_NOOP("ExportFormat", "PNG (.png)"), true, true, true},
        {"bmp", QT_TRANSLATE_NOOP("ExportFormat", "BMP (.bmp)"), false, false, true},
        {"tiff", QT_TRANSLATE_NOOP("ExportFormat", "TIFF (.tiff)"), false, true, true},
    };
    return table;
}

const ExportFormat* findExportFormat(const QString& suffix)
{
    for (const ExportFormat& format : exportFormats()) {
        // The comparison is case-sensitive: "JPG" finds nothing.
        if (format.suffix == suffix)
            return &format;
    }
    return nullptr;
}

QString exportFormatList()
{
    QStringList names;
    for (const ExportFormat& format : exportFormats())
        names.append(format.suffix);
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

EncodeOptions encodeOptionsFor(const QString& format, int quality)
{
    EncodeOptions options;
    options.quality = qBound(1, quality, 100);
    if (format == "png")
        options.pngLevel = qBound(0, 9 - quality / 11, 9);
    return options;
}
