#include "image_cache_file.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cstring>

#include "output_commit.h"

namespace {

const quint32 kMagic = 0x51494D47; // "QIMG"
const quint32 kVersion = 1;

} // namespace

QString writeCachedImage(const QString& folder, const cv::Mat& image, QString* error)
{
    if (image.empty() || image.dims != 2) {
        if (error != nullptr)
            *error = QStringLiteral("no picture to keep");
        return QString();
    }
    const cv::Mat continuous = image.isContinuous() ? image : image.clone();
    QByteArray header;
    {
        QDataStream out(&header, QIODevice::WriteOnly);
        out << kMagic << kVersion << qint32(continuous.rows) << qint32(continuous.cols) << qint32(continuous.type());
    }
    const qint64 bytes = qint64(continuous.total()) * qint64(continuous.elemSize());
    // Written unnamed and linked in whole: a worker ended half-way (its
    // window gone) leaves nothing, and nothing is ever read half-written.
    QString reason;
    OutputFolder cache = OutputFolder::open(folder, false, &reason);
    cache.setDurable(false);
    const auto randomName = [](const QString&) {
        return QStringLiteral("picture-%1.qimg").arg(QRandomGenerator::global()->generate64(), 0, 36);
    };
    const QString name = !cache.isOpen() ? QString()
                                         : cache.writeNew(
                                               randomName(QString()),
                                               [&](int fd) {
                                                   return writeAllBytes(fd, header.constData(), header.size())
                                                          && writeAllBytes(fd, reinterpret_cast<const char*>(continuous.data), bytes);
                                               },
                                               randomName, &reason);
    if (name.isEmpty()) {
        if (error != nullptr)
            *error = QStringLiteral("cannot keep the picture: %1").arg(reason);
        return QString();
    }
    return cache.filePath(name);
}

cv::Mat readCachedImage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cv::Mat();
    QDataStream header(&file);
    quint32 magic = 0, version = 0;
    qint32 rows = 0, cols = 0, type = 0;
    header >> magic >> version >> rows >> cols >> type;
    if (header.status() != QDataStream::Ok || magic != kMagic || version != kVersion || rows <= 0 || cols <= 0
        || type < 0 || type >= CV_MAKETYPE(CV_DEPTH_MAX, CV_CN_MAX))
        return cv::Mat();
    cv::Mat image;
    try {
        image.create(rows, cols, type);
    } catch (const std::exception&) {
        return cv::Mat();
    }
    const qint64 bytes = qint64(image.total()) * qint64(image.elemSize());
    if (file.size() - file.pos() != bytes || file.read(reinterpret_cast<char*>(image.data), bytes) != bytes)
        return cv::Mat();
    return image;
}

QByteArray cachedImageBytes(const cv::Mat& image)
{
    if (image.empty() || image.dims != 2)
        return QByteArray();
    const cv::Mat continuous = image.isContinuous() ? image : image.clone();
    const qint64 bytes = qint64(continuous.total()) * qint64(continuous.elemSize());
    if (bytes > (qint64(1) << 30))
        return QByteArray();
    QByteArray out;
    {
        QDataStream header(&out, QIODevice::WriteOnly);
        header << kMagic << kVersion << qint32(continuous.rows) << qint32(continuous.cols) << qint32(continuous.type());
    }
    out.append(reinterpret_cast<const char*>(continuous.data), int(bytes));
    return out;
}

cv::Mat imageFromCachedBytes(const QByteArray& bytes)
{
    QDataStream header(bytes);
    quint32 magic = 0, version = 0;
    qint32 rows = 0, cols = 0, type = 0;
    header >> magic >> version >> rows >> cols >> type;
    if (header.status() != QDataStream::Ok || magic != kMagic || version != kVersion || rows <= 0 || cols <= 0
        || type < 0 || type >= CV_MAKETYPE(CV_DEPTH_MAX, CV_CN_MAX))
        return cv::Mat();
    const int headerBytes = int(header.device()->pos());
    cv::Mat image;
    try {
        image.create(rows, cols, type);
    } catch (const std::exception&) {
        return cv::Mat();
    }
    const qint64 size = qint64(image.total()) * qint64(image.elemSize());
    if (bytes.size() - headerBytes != size)
        return cv::Mat();
    std::memcpy(image.data, bytes.constData() + headerBytes, size_t(size));
    return image;
}
