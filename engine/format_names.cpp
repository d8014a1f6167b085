/*
 * Maps a path's last suffix, in any letter case, to a fixed strategy string by plain comparison,
 * so these literals have to change together with the strategyName() values of the handlers.
 */
#include "format_names.h"

#include <QFileInfo>

QString plannedStrategyName(const QString& path, bool withSample)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool jpeg = suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg");
    const bool heic = suffix == QLatin1String("heic") || suffix == QLatin1String("heif");
    if (withSample)
        return jpeg ? QStringLiteral("jpeg-sample") : heic ? QStringLiteral("heic-sample") : QString();
    if (jpeg)
        return QStringLiteral("standard");
    if (heic)
        return QStringLiteral("heic-decode");
    for (const char* raw : {"cr2", "nef", "arw", "orf", "rw2", "dng"}) {
        if (suffix == QLatin1String(raw))
            return QStringLiteral("raw-preview");
    }
    // Any other suffix, or none, ends here.
    return QStringLiteral("decode");
}
