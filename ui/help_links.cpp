/*
 * Supplies two web addresses and looks for the manual on disk, beside the program first.
 */
#include "help_links.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace HelpLinks {

QUrl supportPage()
{
    return QUrl(QStringLiteral("https://quillon.app/support"));
}

QUrl termsPage()
{
    return QUrl(QStringLiteral("https://quillon.app/terms"));
}

QUrl userManual()
{
    const QDir appDir(QCoreApplication::applicationDirPath());
    const QStringList candidates{
        appDir.filePath("manual/user-manual.html"),
        appDir.filePath("../share/quillon-photo-repair/manual/user-manual.html"),
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate))
            return QUrl::fromLocalFile(QFileInfo(candidate).canonicalFilePath());
    }
    // With neither file found, the URL still names the first place, so the caller gets a valid URL
    // to a file that does not exist.
    return QUrl::fromLocalFile(candidates.first());
}

} // namespace HelpLinks
