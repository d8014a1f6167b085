/*
 * Holds a repaired picture in one of three states: pixels in memory, pixels in a cache file, or
 * only a screen-sized copy with a function that makes the pixels again. moveToDisk and
 * dropFullSize lead from one state to the next, and pixels() looks for a source in that same
 * order. The size and type stay known throughout, while shared CacheFile handles decide when files
 * leave the disk. Changing the pixels discards each file, copy and function that described the old
 * ones.
 */
#include "repaired_image.h"

#include "display_image.h"
#include "image_cache_file.h"
#include "repair_job.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QImageReader>

// The size is read once, here, so the file must be completely written before its handle is made.
RepairedImage::CacheFile::CacheFile(const QString& path) : path(path), size(QFileInfo(path).size())
{
}

RepairedImage::CacheFile::~CacheFile()
{
    QFile::remove(path);
}

RepairedImage::RepairedImage(const RepairedImage& other)
    : file(other.file), screenFile(other.screenFile), matType(other.matType), screenJpeg(other.screenJpeg),
      remakePixels(other.remakePixels)
{
    rows = other.rows;
    cols = other.cols;
    // setResident points `data` at the clone; copying `data` from the other record would tie it to
    // that record's buffer. The file handles are shared instead.
    setResident(other.resident.empty() ? cv::Mat() : other.resident.clone());
}

RepairedImage& RepairedImage::operator=(const RepairedImage& other)
{
    if (this == &other)
        return *this;
    file = other.file;
    screenFile = other.screenFile;
    matType = other.matType;
    screenJpeg = other.screenJpeg;
    remakePixels = other.remakePixels;
    rows = other.rows;
    cols = other.cols;
    setResident(other.resident.empty() ? cv::Mat() : other.resident.clone());
    return *this;
}

RepairedImage& RepairedImage::operator=(const cv::Mat& image)
{
    remakePixels = nullptr;
    file.reset();
    screenFile.reset();
    screenJpeg.clear();
    setResident(image.empty() ? cv::Mat() : image.clone());
    rows = resident.rows;
    cols = resident.cols;
    matType = resident.empty() ? 0 : resident.type();
    return *this;
}

RepairedImage RepairedImage::fromCacheFile(const QString& path, int rows, int cols, int type,
                                           const QByteArray& screenJpeg, const QString& screenPath)
{
    RepairedImage image;
    image.file = std::make_shared<CacheFile>(path);
    image.rows = rows;
    image.cols = cols;
    image.matType = type;
    // The handles take over removal of the files passed in. When a screen file is named,
    // `screenJpeg` is ignored.
    if (!screenPath.isEmpty()) {
        image.screenFile = std::make_shared<CacheFile>(screenPath);
        return image;
    }
    image.screenJpeg = screenJpeg;
    image.keepScreenCopyIn(QFileInfo(path).absolutePath());
    return image;
}

// Keeps `data` in step with the matrix, so resident should change only through here. It shares the
// buffer it is given, which is why callers clone, and leaves rows and cols alone because
// moveToDisk clears the pixels of a picture that still has a size.
void RepairedImage::setResident(const cv::Mat& image)
{
    resident = image;
    data = resident.empty() ? nullptr : resident.data;
}

qint64 RepairedImage::bytesInMemory() const
{
    // For example, 4000 × 3000 in 8-bit BGR is 12,000,000 × 3 = 36,000,000 bytes.
    return resident.empty() ? 0 : qint64(resident.total()) * qint64(resident.elemSize());
}

qint64 RepairedImage::bytesOnDisk() const
{
    return (file ? file->size : 0) + (screenFile ? screenFile->size : 0);
}

namespace {

// The pixels made again, when they are the picture's: same size, same type.
cv::Mat remade(const std::function<cv::Mat()>& remake, int rows, int cols, int type)
{
    if (!remake)
        return cv::Mat();
    const cv::Mat image = remake();
    return image.rows == rows && image.cols == cols && image.type() == type ? image : cv::Mat();
}

} // namespace

cv::Mat RepairedImage::pixels() const
{
    if (!resident.empty())
        return resident;
    if (file)
        return readCachedImage(file->path);
    return remade(remakePixels, rows, cols, matType);
}

// The returned functions capture values, never the record itself, so they still work after the
// record is released or destroyed.
std::function<cv::Mat()> RepairedImage::pixelSource() const
{
    if (!resident.empty()) {
        const cv::Mat shared = resident;
        return [shared] { return shared; };
    }
    if (!file) {
        const std::function<cv::Mat()> remake = remakePixels;
        const int r = rows, c = cols, type = matType;
        return [remake, r, c, type] { return remade(remake, r, c, type); };
    }
    const std::shared_ptr<CacheFile> kept = file;
    return [kept] { return kept ? readCachedImage(kept->path) : cv::Mat(); };
}

qint64 RepairedImage::dropFullSize()
{
    if (!remakePixels || !file || !resident.empty() || (!screenFile && screenJpeg.isEmpty()))
        return 0;
    const qint64 bytes = file->size;
    file.reset();
    return bytes;
}

void RepairedImage::setTo(const cv::Scalar& value)
{
    // The pixels must be loaded first: the resets below remove the file and the function they may
    // come from.
    if (resident.empty())
        setResident(pixels().clone());
    resident.setTo(value);
    remakePixels = nullptr;
    screenJpeg.clear();
    screenFile.reset();
    file.reset(); // the file no longer holds these pixels
}

QImage RepairedImage::screenImage(int longestSide) const
{
    if (empty())
        return QImage();
    // Made on first showing and kept in a mutable member, so this const method does change the
    // record.
    if (screenJpeg.isEmpty() && !screenFile && !resident.empty())
        screenJpeg = screenCopyJpeg(resident, kScreenSide);
    // A small picture (an icon) is decoded from the copy at reduced size.
    QBuffer buffer;
    buffer.setData(screenCopyBytes());
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    const QSize copySize = reader.size();
    // A picture is not enlarged to fill a request: 800 × 600 asked for at 2048 needs a copy of
    // only 800. A 6000 × 4000 picture asked for at 4000 needs more than the 2048 copy has and goes
    // on to the full pixels, as does a copy that cannot be read.
    const int wanted = qMin(longestSide, qMax(rows, cols));
    if (copySize.isValid() && qMax(copySize.width(), copySize.height()) >= wanted) {
        if (qMax(copySize.width(), copySize.height()) > longestSide)
            reader.setScaledSize(copySize.scaled(longestSide, longestSide, Qt::KeepAspectRatio));
        const QImage copy = reader.read();
        if (!copy.isNull())
            return copy;
    }
    return toPreviewImage(pixels(), longestSide); // larger than the copy: from the pixels themselves
}

bool RepairedImage::moveToDisk(const QString& cacheDir)
{
    if (resident.empty())
        return true;
    // An existing file still holds these pixels, since setTo and assignment drop it. The pixels in
    // memory go last, so a failed write returns with them intact.
    if (!file) {
        const QString path = writeCachedImage(cacheDir, resident);
        if (path.isEmpty())
            return false;
        file = std::make_shared<CacheFile>(path);
    }
    if (!screenFile) {
        if (screenJpeg.isEmpty())
            screenJpeg = screenCopyJpeg(resident, kScreenSide); // made while the pixels are at hand
        keepScreenCopyIn(cacheDir);
    }
    setResident(cv::Mat());
    return true;
}

QByteArray RepairedImage::screenCopyBytes() const
{
    if (!screenJpeg.isEmpty() || !screenFile)
        return screenJpeg;
    QFile copy(screenFile->path);
    return copy.open(QIODevice::ReadOnly) ? copy.readAll() : QByteArray();
}

void RepairedImage::keepScreenCopyIn(const QString& cacheDir)
{
    if (screenJpeg.isEmpty() || cacheDir.isEmpty())
        return;
    QTemporaryFile copy(QDir(cacheDir).filePath(QStringLiteral("screen-XXXXXX.jpg")));
    // Removal passes to the CacheFile handle; with auto-removal on, the file would vanish when
    // this function returns.
    copy.setAutoRemove(false);
    if (!copy.open())
        return; // it stays in memory
    // A short write, as on a full disk, removes the file and leaves the bytes in memory. Flushing
    // first lets CacheFile read the full size.
    if (copy.write(screenJpeg) != screenJpeg.size() || !copy.flush()) {
        copy.remove();
        return;
    }
    screenFile = std::make_shared<CacheFile>(copy.fileName());
    screenJpeg.clear();
}

// Zero rows and cols make empty() true. Files shared with a copy or a pixelSource function stay
// until those let go.
void RepairedImage::release()
{
    remakePixels = nullptr;
    setResident(cv::Mat());
    file.reset();
    screenFile.reset();
    screenJpeg.clear();
    rows = cols = 0;
    matType = 0;
}
