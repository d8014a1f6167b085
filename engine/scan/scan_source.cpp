/*
 * Serves byte ranges of a card, an image or a memory block through one interface. openScanSource()
 * checks the path and its size first, so a source it returns is open and not empty. read() sizes a
 * buffer and fills it through the virtual readAt(), whose count says how much really arrived. On
 * Unix the source owns a descriptor and reads by position; elsewhere it moves a QFile.
 */
#include "scan_source.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QByteArray ScanSource::read(qint64 offset, qint64 length) const
{
    if (offset < 0 || length <= 0 || offset >= size())
        return QByteArray();
    length = qMin(length, size() - offset);
    // Capped at 1 << 30 bytes so that the int casts hold. A larger request comes back short, and
    // the caller has to ask again from the new offset. The buffer starts uninitialised, so the
    // part readAt() did not fill must be cut off below.
    QByteArray bytes(int(qMin<qint64>(length, 1 << 30)), Qt::Uninitialized);
    const qint64 got = readAt(offset, bytes.data(), bytes.size());
    bytes.truncate(int(qMax<qint64>(0, got)));
    return bytes;
}

qint64 MemoryScanSource::readAt(qint64 offset, char* out, qint64 length) const
{
    if (offset < 0 || length <= 0 || offset >= bytes.size())
        return 0;
    const qint64 count = qMin(length, qint64(bytes.size()) - offset);
    std::memcpy(out, bytes.constData() + offset, size_t(count));
    return count;
}

namespace {

#ifdef Q_OS_UNIX
class FileScanSource : public ScanSource
{
public:
    FileScanSource(int fd, qint64 size, bool regular) : fd(fd), length(size), regular(regular) {}
    ~FileScanSource() override { ::close(fd); }
    qint64 size() const override { return length; }

    qint64 readAt(qint64 offset, char* out, qint64 count) const override
    {
        if (offset < 0 || count <= 0 || offset >= length)
            return 0;
        count = qMin(count, length - offset);
        qint64 done = 0;
        while (done < count) {
            // pread() leaves the file position alone, so the lseek() in nextData() cannot disturb
            // a read. It may return less than asked, hence the loop; an error after some bytes
            // still gives those bytes.
            const ssize_t got = ::pread(fd, out + done, size_t(count - done), off_t(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
        }
        return done;
    }

    qint64 nextData(qint64 offset) const override
    {
#ifdef SEEK_DATA
        if (regular && offset < length) {
            const off_t next = ::lseek(fd, off_t(offset), SEEK_DATA);
            if (next >= 0)
                return qMax<qint64>(offset, next);
            if (errno == ENXIO) // only a hole up to the end
                return length;
        }
#endif
        // Where holes cannot be asked for, or lseek() failed in another way, the offset itself is
        // returned, so no data is skipped.
        return offset;
    }

private:
    int fd;
    qint64 length;
    bool regular;
};
#else
class FileScanSource : public ScanSource
{
public:
    explicit FileScanSource(const QString& path) : file(path) {}
    bool open() { return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    qint64 size() const override { return file.size(); }
    qint64 readAt(qint64 offset, char* out, qint64 count) const override
    {
        if (!file.seek(offset))
            return 0;
        return qMax<qint64>(0, file.read(out, count));
    }
    QString problem() const { return file.errorString(); }

private:
    // Mutable because the const readAt() has to move the file position.
    mutable QFile file;
};
#endif

} // namespace

std::unique_ptr<ScanSource> openScanSource(const QString& path, QString* problem)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO without a writer must not hold the scan up.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (problem != nullptr)
            *problem = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode))) {
        ::close(fd);
        if (problem != nullptr)
            *problem = QStringLiteral("not a disk image or a device");
        return nullptr;
    }
    // Non-blocking mode was needed for the open alone; the type check has turned FIFOs away by
    // now, so reads may block again.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The end is sought because st_size does not give the size of a block device.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end <= 0) {
        ::close(fd);
        if (problem != nullptr)
            *problem = end == 0 ? QStringLiteral("it is empty") : QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    return std::make_unique<FileScanSource>(fd, qint64(end), S_ISREG(info.st_mode));
#else
    auto source = std::make_unique<FileScanSource>(path);
    if (!source->open()) {
        if (problem != nullptr)
            *problem = source->problem();
        return nullptr;
    }
    if (source->size() <= 0) {
        if (problem != nullptr)
            *problem = QStringLiteral("it is empty");
        return nullptr;
    }
    return source;
#endif
}
