#include "output_commit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

// A name refused this many times in a row ends the write: something keeps
// taking every name (or the folder refuses them all).
constexpr int kMaxNameAttempts = 100000;

std::atomic<bool> unnamedFilesAllowed{true};

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void setError(QString* error, const QString& text)
{
    if (error != nullptr)
        *error = text;
}

std::shared_ptr<const int> adoptDescriptor(int descriptor)
{
    return std::shared_ptr<const int>(new int(descriptor), [](const int* owned) {
        ::close(*owned);
        delete owned;
    });
}

} // namespace

bool writeAllFromFile(int fd, int source, qint64 size)
{
    off_t at = 0;
    while (at < size) {
        const ssize_t sent = ::sendfile(fd, source, &at, size_t(qMin<qint64>(size - at, qint64(1) << 30)));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && at == 0 && (errno == EINVAL || errno == ENOSYS))
            break; // no kernel copy between these two: through a buffer
        if (sent < 0)
            return false;
        if (sent == 0) {
            errno = EIO; // the source is shorter than it said
            return false;
        }
    }
    std::vector<char> buffer(size_t(qMin<qint64>(size - at, qint64(1) << 20)));
    while (at < size) {
        const ssize_t got = ::pread(source, buffer.data(), size_t(qMin<qint64>(size - at, qint64(buffer.size()))), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            errno = got == 0 ? EIO : errno;
            return false;
        }
        if (!writeAllBytes(fd, buffer.data(), got))
            return false;
        at += got;
    }
    return true;
}

bool writeAllBytes(int fd, const char* data, qint64 size)
{
    qint64 left = size;
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

namespace {

int renameNoReplace(int dirFd, const char* from, const char* to)
{
#ifdef SYS_renameat2
    return int(::syscall(SYS_renameat2, dirFd, from, dirFd, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// The file being written: unnamed when the file system allows it, else a
// hidden name that goes when this object does, whatever happened.
class StagedFile
{
public:
    StagedFile(int dirFd, bool allowUnnamed) : dirFd(dirFd)
    {
        // The mode is narrowed by the process's umask, as for any new file.
        if (allowUnnamed && unnamedFilesAllowed.load()) {
            fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (fd >= 0)
                return;
            // EOPNOTSUPP, EISDIR, EINVAL: no unnamed files here (FAT, old
            // kernels, some network file systems). Anything else is the
            // folder's own failure, and a named file would meet it too.
        }
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            const QByteArray name = QFile::encodeName(
                temporaryOutputPrefix() + QString::number(qint64(::getpid())) + "-"
                + QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 36));
            fd = ::openat(dirFd, name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0)
                hiddenName = name;
            else if (errno != EEXIST)
                break;
        }
        if (fd < 0)
            failure = errno;
    }
    ~StagedFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!hiddenName.isEmpty())
            ::unlinkat(dirFd, hiddenName.constData(), 0);
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool isOpen() const { return fd >= 0; }
    bool isUnnamed() const { return fd >= 0 && hiddenName.isEmpty(); }
    int openError() const { return failure; }

    // Everything written and on disk; false with errno set otherwise.
    bool fill(const std::function<bool(int)>& writer, bool durable)
    {
        errno = 0;
        if (!writer(fd)) {
            if (errno == 0)
                errno = EIO;
            return false;
        }
        return !durable || ::fsync(fd) == 0;
    }

    // Links the file at `name` only where nothing stands. 0 on success, else
    // the errno: EEXIST when the name is taken.
    int linkAt(const QByteArray& name)
    {
        if (isUnnamed()) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
            if (::linkat(AT_FDCWD, self.constData(), dirFd, name.constData(), AT_SYMLINK_FOLLOW) == 0)
                return 0;
            if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0)
                return errno;
            // No /proc: the descriptor itself (needs a capability most users lack).
            return ::linkat(fd, "", dirFd, name.constData(), AT_EMPTY_PATH) == 0 ? 0 : errno;
        }
        if (renameNoReplace(dirFd, hiddenName.constData(), name.constData()) == 0) {
            hiddenName.clear();
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        // No renaming without replacing here: a hard link refuses a taken
        // name as well, and the hidden name goes with this object.
        if (::linkat(dirFd, hiddenName.constData(), dirFd, name.constData(), 0) == 0)
            return 0;
        if (errno != EPERM && errno != EOPNOTSUPP)
            return errno;
        // Neither (FAT): the name is claimed by creating it, which the file
        // system refuses when it is taken, then the whole file renamed over
        // that empty claim of ours.
        const int claim = ::openat(dirFd, name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (claim < 0)
            return errno;
        ::close(claim);
        if (::renameat(dirFd, hiddenName.constData(), dirFd, name.constData()) != 0) {
            const int error = errno;
            ::unlinkat(dirFd, name.constData(), 0);
            return error;
        }
        hiddenName.clear();
        return 0;
    }

    // Puts the file at `name` in place of what is there (a regular file).
    int replaceAt(const QByteArray& name)
    {
        if (::renameat(dirFd, hiddenName.constData(), dirFd, name.constData()) != 0)
            return errno;
        hiddenName.clear();
        return 0;
    }

private:
    int dirFd;
    int fd = -1;
    int failure = 0;
    QByteArray hiddenName;
};

std::function<bool(int)> contentsOf(const QByteArray& bytes)
{
    return [&bytes](int fd) { return writeAllBytes(fd, bytes.constData(), bytes.size()); };
}

} // namespace

OutputFolder OutputFolder::open(const QString& path, bool create, QString* error)
{
    OutputFolder folder;
    if (path.isEmpty()) {
        setError(error, QStringLiteral("no output folder given"));
        return folder;
    }
    if (create && !QFileInfo(path).isDir() && !QDir().mkpath(path)) {
        // mkpath does not say why: the first level that cannot be made does.
        QString missing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        while (!QFileInfo(QFileInfo(missing).path()).exists() && QFileInfo(missing).path() != missing)
            missing = QFileInfo(missing).path();
        const int made = ::mkdir(QFile::encodeName(missing).constData(), 0777);
        const int reason = made == 0 ? ENOTDIR : errno;
        if (made == 0)
            ::rmdir(QFile::encodeName(missing).constData());
        setError(error, QStringLiteral("cannot create the output folder %1: %2").arg(path, systemReason(reason)));
        return folder;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, QStringLiteral("cannot open the output folder %1: %2").arg(path, systemReason(errno)));
        return folder;
    }
    folder.fd = adoptDescriptor(fd);
    folder.folderPath = path;
    return folder;
}

OutputFolder OutputFolder::subfolder(const QString& name, bool create, QString* error) const
{
    OutputFolder sub;
    if (!isOpen())
        return sub;
    const QByteArray encoded = QFile::encodeName(name);
    if (create && ::mkdirat(*fd, encoded.constData(), 0777) != 0 && errno != EEXIST) {
        setError(error, QStringLiteral("cannot create the folder %1: %2").arg(filePath(name), systemReason(errno)));
        return sub;
    }
    const int subFd = ::openat(*fd, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (subFd < 0) {
        const int reason = errno;
        setError(error, reason == ELOOP || reason == ENOTDIR
                            ? QStringLiteral("cannot use the folder %1: it is not a folder (a link or a file)")
                                  .arg(filePath(name))
                            : QStringLiteral("cannot open the folder %1: %2").arg(filePath(name), systemReason(reason)));
        return sub;
    }
    sub.fd = adoptDescriptor(subFd);
    sub.folderPath = filePath(name);
    return sub;
}

void OutputFolder::setUnnamedFilesAllowed(bool allowed)
{
    unnamedFilesAllowed.store(allowed);
}

int OutputFolder::removeAbandonedPartials() const
{
    if (!isOpen())
        return 0;
    const int listing = ::openat(*fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        if (listing >= 0)
            ::close(listing);
        return 0;
    }
    const QByteArray prefix = QFile::encodeName(temporaryOutputPrefix());
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(prefix))
            continue;
        const QByteArray rest = name.mid(prefix.size());
        bool ok = false;
        const qint64 writer = rest.left(rest.indexOf('-')).toLongLong(&ok);
        // Only a writer that is gone: a live one (this process included) is still at it.
        if (ok && writer > 0 && ::kill(pid_t(writer), 0) != 0 && errno == ESRCH
            && ::unlinkat(*fd, name.constData(), 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

QString OutputFolder::filePath(const QString& name) const
{
    return QDir(folderPath).filePath(name);
}

QString OutputFolder::writeNew(const QString& name, const QByteArray& bytes,
                               const std::function<QString(const QString&)>& nextName, QString* error) const
{
    return writeNew(name, contentsOf(bytes), nextName, error);
}

QString OutputFolder::writeNew(const QString& name, const std::function<bool(int)>& fill,
                               const std::function<QString(const QString&)>& nextName, QString* error) const
{
    if (!isOpen()) {
        setError(error, QStringLiteral("cannot write %1: the output folder is not open").arg(name));
        return QString();
    }
    StagedFile staged(*fd, true);
    if (!staged.isOpen()) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(filePath(name), systemReason(staged.openError())));
        return QString();
    }
    if (!staged.fill(fill, durable)) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(filePath(name), systemReason(errno)));
        return QString();
    }
    QString candidate = name;
    for (int attempt = 0; attempt < kMaxNameAttempts && !candidate.isEmpty(); ++attempt) {
        const int result = staged.linkAt(QFile::encodeName(candidate));
        if (result == 0)
            return candidate;
        if (result != EEXIST) {
            setError(error, QStringLiteral("cannot write %1: %2").arg(filePath(candidate), systemReason(result)));
            return QString();
        }
        candidate = nextName ? nextName(candidate) : QString();
    }
    setError(error, QStringLiteral("cannot write %1: %2").arg(filePath(name), systemReason(EEXIST)));
    return QString();
}

bool OutputFolder::writeReplacing(const QString& name, const QByteArray& bytes, QString* error) const
{
    return writeReplacing(name, contentsOf(bytes), error);
}

bool OutputFolder::writeReplacing(const QString& name, const std::function<bool(int)>& fill, QString* error) const
{
    if (!isOpen()) {
        setError(error, QStringLiteral("cannot write %1: the output folder is not open").arg(name));
        return false;
    }
    const QByteArray encoded = QFile::encodeName(name);
    struct stat info;
    if (::fstatat(*fd, encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
        setError(error, QStringLiteral("%1 is taken by something that is not a regular file").arg(filePath(name)));
        return false;
    }
    StagedFile staged(*fd, false); // renamed over the old file: it needs a name
    if (!staged.isOpen()) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(filePath(name), systemReason(staged.openError())));
        return false;
    }
    if (!staged.fill(fill, durable)) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(filePath(name), systemReason(errno)));
        return false;
    }
    // rename() replaces the name itself: a link put there meanwhile is
    // replaced, never followed.
    const int result = staged.replaceAt(encoded);
    if (result != 0) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(filePath(name), systemReason(result)));
        return false;
    }
    return true;
}

QString temporaryOutputPrefix()
{
    return QStringLiteral(".quillon-partial-");
}

bool isTakenByNonRegularFile(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return !S_ISREG(info.st_mode);
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    const QFileInfo info(path);
    const OutputFolder folder = OutputFolder::open(info.path(), false, error);
    if (!folder.isOpen())
        return false;
    return folder.writeReplacing(info.fileName(), bytes, error);
}
