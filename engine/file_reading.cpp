#include "file_reading.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// A pipe or device has no size up front: read it in chunks and give up once it
// passes the limit, so /dev/zero and the like cannot exhaust memory.
bool readSequential(QFile& file, QByteArray& out, bool& tooLarge)
{
    const qint64 chunkBytes = 1 << 20;
    for (;;) {
        const QByteArray chunk = file.read(chunkBytes);
        if (chunk.isEmpty())
            return file.error() == QFileDevice::NoError;
        if (out.size() + qint64(chunk.size()) > kMaxPhotoFileBytes) {
            tooLarge = true;
            return false;
        }
        out.append(chunk);
    }
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error)).toLower();
}

const QString kTooLarge = QStringLiteral("file is larger than the 1 GiB limit");

// What is at `path`, before anything opens it. Empty when it may be read.
QString kindProblem(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return QStringLiteral("no such file");
        return QStringLiteral("cannot read the file: %1").arg(systemReason(errno));
    }
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("is a folder, not a photo file");
    if (S_ISREG(info.st_mode) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return QString();
    return QStringLiteral("not a regular file");
#else
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("no such file");
    if (info.isDir())
        return QStringLiteral("is a folder, not a photo file");
    return QString();
#endif
}

} // namespace

PhotoFileRead readPhotoFile(const QString& path)
{
    PhotoFileRead read;
    read.problem = kindProblem(path);
    if (!read.problem.isEmpty())
        return read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        read.problem = QStringLiteral("cannot read the file: %1").arg(file.errorString().toLower());
        return read;
    }
    bool ok = false;
    if (file.isSequential() || file.size() == 0) {
        // Devices and some special files report no size.
        ok = readSequential(file, read.bytes, read.tooLarge);
    } else if (file.size() <= kMaxPhotoFileBytes) {
        read.bytes = file.readAll();
        ok = file.error() == QFileDevice::NoError && read.bytes.size() <= kMaxPhotoFileBytes;
    } else {
        read.tooLarge = true;
    }
    if (!ok) {
        read.bytes.clear();
        read.problem = read.tooLarge ? kTooLarge
                                     : QStringLiteral("cannot read the file: %1").arg(file.errorString().toLower());
    }
    read.ok = ok;
    return read;
}

bool isReadableKind(const QString& path)
{
    return kindProblem(path).isEmpty();
}

bool readWholeFile(const QString& path, QByteArray& out)
{
    PhotoFileRead read = readPhotoFile(path);
    out = std::move(read.bytes);
    return read.ok;
}
