#include "file_reading.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))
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
#ifdef Q_OS_UNIX
    // Opened without waiting (a FIFO with no writer would hold the open
    // forever), then asked what it is: only a regular file or a block device
    // (a card, a disk image attached as one) is ever read. A terminal, a
    // FIFO, /dev/zero or any other character device is refused before the
    // first byte, whatever the name said when it was looked at.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        read.problem = errno == ENOENT ? QStringLiteral("no such file")
                                       : QStringLiteral("cannot read the file: %1").arg(systemReason(errno));
        return read;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) {
        read.problem = S_ISDIR(info.st_mode) ? QStringLiteral("is a folder, not a photo file")
                                             : QStringLiteral("not a regular file");
        ::close(fd);
        return read;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        read.problem = QStringLiteral("cannot read the file: %1").arg(file.errorString().toLower());
        return read;
    }
#else
    read.problem = kindProblem(path);
    if (!read.problem.isEmpty())
        return read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        read.problem = QStringLiteral("cannot read the file: %1").arg(file.errorString().toLower());
        return read;
    }
#endif
    bool ok = false;
    if (file.isSequential() || file.size() == 0) {
        // Block devices and some special files report no size.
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
