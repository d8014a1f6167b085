#include "recovered_file.h"

#include "image_export.h"

#include <QFileInfo>

QString recoveredFileName(const FoundPhoto& photo)
{
    QString name = photo.sourcePath.mid(photo.sourcePath.lastIndexOf('/') + 1);
    if (name.isEmpty() || name.startsWith('.'))
        name = QStringLiteral("recovered-%1.%2").arg(photo.offset).arg(photo.suffix);
    return name;
}

bool commitRecoveredFile(const QString& path, const QByteArray& bytes, QString* error)
{
    // Anything at the path, a dangling link included, keeps it.
    const QFileInfo target(path);
    if (target.exists() || target.isSymLink()) {
        if (error != nullptr)
            *error = QStringLiteral("a file of that name is already there");
        return false;
    }
    // Written whole, then linked in only where nothing stands: a file that
    // appeared since the look above keeps its name too.
    const OutputFolder folder = OutputFolder::open(target.path(), false, error);
    return folder.isOpen() && !folder.writeNew(target.fileName(), bytes, {}, error).isEmpty();
}

QString claimRecoveredPath(OutputNamePlanner& planner, const QDir& dir, const QString& name)
{
    const int dot = name.lastIndexOf('.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    for (int n = 1; n < 100000; ++n) {
        const QString path = dir.filePath(n == 1 ? name : QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix));
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink() && planner.isFree(path))
            return planner.claim(path);
    }
    return planner.claim(dir.filePath(name));
}
