#include "output_naming.h"

#include "image_export.h"

#include <QDir>
#include <QFileInfo>

OutputNamePlanner::OutputNamePlanner(const QStringList& protectedFiles)
{
    for (const QString& file : protectedFiles)
        protectedKeys.insert(key(file));
}

QString OutputNamePlanner::key(const QString& path)
{
    const QFileInfo info(path);
    // An existing file is known by its canonical path, which sees through
    // links, ".." and, on case-insensitive file systems, letter case; a file
    // still to be written by its folder's canonical path and its name.
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString canonicalDir = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!canonicalDir.isEmpty())
        return canonicalDir + "/" + info.fileName();
    return QDir::cleanPath(info.absoluteFilePath());
}

bool OutputNamePlanner::isProtected(const QString& path) const
{
    return protectedKeys.contains(key(path));
}

bool OutputNamePlanner::isFree(const QString& path) const
{
    // A link, a folder or anything else that is not a regular file is never
    // written to or through: its name counts as taken.
    if (isTakenByNonRegularFile(path))
        return false;
    const QString k = key(path);
    return !protectedKeys.contains(k) && !claimedKeys.contains(k);
}

QString OutputNamePlanner::claim(const QString& wanted)
{
    QString candidate = wanted;
    if (!isFree(candidate)) {
        const QFileInfo info(wanted);
        const QString dir = info.path();
        const QString stem = info.completeBaseName();
        const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
        for (int n = 2;; ++n) {
            candidate = QDir(dir).filePath(stem + "-" + QString::number(n) + suffix);
            if (isFree(candidate))
                break;
        }
    }
    claimedKeys.insert(key(candidate));
    return candidate;
}
