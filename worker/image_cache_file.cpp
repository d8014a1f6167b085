#include "image_cache_file.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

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
    QTemporaryFile file(QDir(folder).filePath(QStringLiteral("picture-XXXXXX.qimg")));
    file.setAutoRemove(false);
    if (!file.open()) {
        if (error != nullptr)
            *error = QStringLiteral("cannot keep the picture in %1: %2").arg(folder, file.errorString());
        return QString();
    }
    QDataStream header(&file);
    header << kMagic << kVersion << qint32(continuous.rows) << qint32(continuous.cols) << qint32(continuous.type());
    const qint64 bytes = qint64(continuous.total()) * qint64(continuous.elemSize());
    const bool ok = header.status() == QDataStream::Ok
                    && file.write(reinterpret_cast<const char*>(continuous.data), bytes) == bytes && file.flush();
    if (!ok) {
        if (error != nullptr)
            *error = QStringLiteral("cannot keep the picture in %1: %2").arg(folder, file.errorString());
        file.remove();
        return QString();
    }
    return file.fileName();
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
