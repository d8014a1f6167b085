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
    return writeFileAtomically(path, bytes, error);
}
