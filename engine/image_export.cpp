#include "image_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QSaveFile>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cstring>
#include <exception>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString outputBaseName(const QString& filePath)
{
    return QFileInfo(filePath).baseName();
}

QString repairedFileName(const QString& filePath, const QString& format)
{
    return outputBaseName(filePath) + "_repaired." + format;
}

QString thumbnailFileName(const QString& filePath)
{
    return outputBaseName(filePath) + "_thumb.png";
}

cv::Mat toEightBits(const cv::Mat& image)
{
    if (image.depth() == CV_8U)
        return image;
    cv::Mat converted;
    switch (image.depth()) {
    case CV_16U:
        image.convertTo(converted, CV_8U, 255.0 / 65535.0);
        break;
    case CV_16S:
        image.convertTo(converted, CV_8U, 255.0 / 65535.0, 128.0);
        break;
    case CV_32F:
    case CV_64F: // floating-point images hold 0..1
        image.convertTo(converted, CV_8U, 255.0);
        break;
    default:
        image.convertTo(converted, CV_8U);
        break;
    }
    return converted;
}

cv::Mat convertForFormat(const cv::Mat& image, const QString& format)
{
    const ExportFormat* row = findExportFormat(format);
    cv::Mat converted = image;
    const int depth = image.depth();
    const bool keepsDepth = (depth == CV_16U && row != nullptr && row->keepsSixteenBits)
                            || (format == "tiff" && depth == CV_32F);
    if (depth != CV_8U && !keepsDepth)
        converted = toEightBits(image);
    if (row != nullptr && !row->keepsAlpha && converted.channels() == 4)
        cv::cvtColor(converted, converted, cv::COLOR_BGRA2BGR);
    return converted;
}

bool encodeImage(const cv::Mat& image, const QString& format, int quality, QByteArray& out)
{
    out.clear();
    if (image.empty() || findExportFormat(format) == nullptr)
        return false;
    try {
        std::vector<uchar> buffer;
        const cv::Mat ready = convertForFormat(image, format);
        if (!cv::imencode("." + format.toStdString(), ready, buffer, imwriteParams(format, quality)))
            return false;
        out = QByteArray(reinterpret_cast<const char*>(buffer.data()), int(buffer.size()));
        return !out.isEmpty();
    } catch (const std::exception&) {
        return false;
    }
}

#ifdef Q_OS_UNIX

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void setError(QString* error, const QString& text)
{
    if (error != nullptr)
        *error = text;
}

// The process's file creation mask, read once: umask() itself can only be
// read by setting it, which would race with other threads creating files.
mode_t creationMask()
{
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("Umask:"))
                    return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
            }
        }
        return mode_t(022);
    }();
    return mask;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

bool isTakenByNonRegularFile(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return !S_ISREG(info.st_mode);
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    const QByteArray target = QFile::encodeName(path);
    if (isTakenByNonRegularFile(path)) {
        setError(error, QStringLiteral("%1 is taken by something that is not a regular file").arg(path));
        return false;
    }
    const QFileInfo info(path);
    QByteArray temporary = QFile::encodeName(
        QDir(info.path()).filePath(temporaryOutputPrefix(::getpid()) + QStringLiteral("XXXXXX")));
    // mkstemp creates the file itself (O_CREAT | O_EXCL): nothing already at
    // that name, a link included, is ever opened.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, systemReason(errno)));
        return false;
    }
    bool ok = ::fchmod(fd, 0666 & ~creationMask()) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    int failure = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    // rename() replaces the name itself: a link put at `path` meanwhile is
    // replaced, never followed.
    if (ok && ::rename(temporary.constData(), target.constData()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, systemReason(failure)));
    }
    return ok;
}

#else

bool isTakenByNonRegularFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isSymLink() || (info.exists() && !info.isFile());
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    if (isTakenByNonRegularFile(path)) {
        if (error != nullptr)
            *error = QStringLiteral("%1 is taken by something that is not a regular file").arg(path);
        return false;
    }
    QSaveFile file(path); // writes through a temporary file of its own naming
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        if (error != nullptr)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error != nullptr)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

#endif

QString temporaryOutputPrefix(qint64 processId)
{
    return QStringLiteral(".quillon-%1-").arg(processId);
}

bool saveImage(const cv::Mat& image, const QString& path, const QString& format, int quality, QString* error)
{
    QByteArray bytes;
    if (!encodeImage(image, format, quality, bytes)) {
        if (error != nullptr)
            *error = QStringLiteral("cannot encode the picture as %1").arg(format);
        return false;
    }
    return writeFileAtomically(path, bytes, error);
}
