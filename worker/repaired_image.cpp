/*
 * Holds a repaired picture either as pixels in memory or in a cache file, with an optional small
 * screen copy beside it. moveToDisk swaps memory for a file, and pixels() reads whichever is
 * there; rows, cols and matType stay valid in both states. Copies share the cache file through a
 * shared_ptr, and the last one to let go deletes it. Changing the pixels drops the file and the
 * screen copy, so neither can show an older picture.
 */
#include "repaired_image.h"

#include "display_image.h"
#include "image_cache_file.h"

#include <QFile>

RepairedImage::CacheFile::~CacheFile()
{
    QFile::remove(path);
}

RepairedImage::RepairedImage(const RepairedImage& other)
    : file(other.file), matType(other.matType), screenCopy(other.screenCopy)
{
    rows = other.rows;
    cols = other.cols;
    // Pixels are cloned while the file is shared: setTo writes into resident memory in place, but
    // never rewrites a file.
    setResident(other.resident.empty() ? cv::Mat() : other.resident.clone());
}

RepairedImage& RepairedImage::operator=(const RepairedImage& other)
{
    if (this == &other)
        return *this;
    file = other.file;
    matType = other.matType;
    screenCopy = other.screenCopy;
    rows = other.rows;
    cols = other.cols;
    setResident(other.resident.empty() ? cv::Mat() : other.resident.clone());
    return *this;
}

RepairedImage& RepairedImage::operator=(const cv::Mat& image)
{
    file.reset();
    screenCopy = QImage();
    setResident(image.empty() ? cv::Mat() : image.clone());
    rows = resident.rows;
    cols = resident.cols;
    matType = resident.empty() ? 0 : resident.type();
    return *this;
}

RepairedImage RepairedImage::fromCacheFile(const QString& path, int rows, int cols, int type, const QImage& screenCopy)
{
    RepairedImage image;
    // From here the picture owns the file at path, which is deleted with the last copy.
    image.file = std::make_shared<CacheFile>(path);
    image.rows = rows;
    image.cols = cols;
    image.matType = type;
    image.screenCopy = screenCopy;
    return image;
}

void RepairedImage::setResident(const cv::Mat& image)
{
    resident = image;
    // data mirrors resident and is null while the pixels are on disk, so resident must be changed
    // through here.
    data = resident.empty() ? nullptr : resident.data;
}

qint64 RepairedImage::bytesInMemory() const
{
    return resident.empty() ? 0 : qint64(resident.total()) * qint64(resident.elemSize());
}

cv::Mat RepairedImage::pixels() const
{
    if (!resident.empty())
        return resident;
    // Each call reads the file again; the result is not kept in resident.
    if (file)
        return readCachedImage(file->path);
    return cv::Mat();
}

void RepairedImage::setTo(const cv::Scalar& value)
{
    if (resident.empty())
        setResident(pixels().clone());
    resident.setTo(value);
    screenCopy = QImage();
    file.reset(); // the file no longer holds these pixels
}

QImage RepairedImage::screenImage(int longestSide) const
{
    // The copy serves if it reaches the requested side or the picture's full size: for an 800x600
    // picture with an 800-wide copy, a request for 1200 needs only 800. The result may be larger
    // than longestSide.
    if (!screenCopy.isNull() && qMax(screenCopy.width(), screenCopy.height()) >= qMin(longestSide, qMax(rows, cols)))
        return screenCopy;
    return toPreviewImage(pixels(), longestSide);
}

bool RepairedImage::moveToDisk(const QString& cacheDir)
{
    if (resident.empty())
        return true;
    if (!file) {
        const QString path = writeCachedImage(cacheDir, resident);
        // On failure the pixels stay in memory, so nothing is lost.
        if (path.isEmpty())
            return false;
        file = std::make_shared<CacheFile>(path);
    }
    setResident(cv::Mat());
    return true;
}

void RepairedImage::release()
{
    setResident(cv::Mat());
    file.reset();
    screenCopy = QImage();
    rows = cols = 0;
    matType = 0;
}
