#include "recovered_file.h"

#include "file_times.h"

#include <QFileInfo>

QString recoveredFileName(const FoundPhoto& photo)
{
    QString name = photo.sourcePath.mid(photo.sourcePath.lastIndexOf('/') + 1);
    // A name the card's directory holds may be anything its bytes say: only
    // a plain name is used, shortened to what a file system takes.
    if (name.isEmpty() || name.startsWith('.') || name.contains(QChar(0)))
        return QStringLiteral("recovered-%1.%2").arg(photo.offset).arg(photo.suffix);
    const int dot = name.lastIndexOf('.');
    return dot > 0 ? fittedOutputName(name.left(dot), name.mid(dot)) : fittedOutputName(name, QString());
}

RecoveredFileWriter::RecoveredFileWriter(const QString& path, const QStringList& readFiles, QString* error)
    : folder(OutputFolder::open(path, true, error)), planner(readFiles)
{
    if (folder.isOpen()) {
        folder.removeAbandonedPartials();
        // Every name in the folder counts as taken, letter case aside.
        planner.reserveExistingNames(folder.path());
    }
}

QString RecoveredFileWriter::write(const QString& name, const QByteArray& bytes, QString* error,
                                   const QDateTime& dated)
{
    return write(name, contentsDatedAt(bytes, dated), error);
}

QString RecoveredFileWriter::write(const QString& name, const std::function<bool(int fd)>& fill, QString* error)
{
    const QString wanted = folder.filePath(name);
    const auto next = [&](const QString&) { return QFileInfo(planner.claim(wanted)).fileName(); };
    const QString written = folder.writeNew(next(QString()), fill, next, error);
    return written.isEmpty() ? QString() : folder.filePath(written);
}
