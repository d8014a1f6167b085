/*
 * Builds the window's picture from the cache file a report names, or else from the bytes in the
 * report, and the thumbnail always from bytes.
 */
#include "kept_pictures.h"

#include "image_cache_file.h"

#include <QFile>

RepairedImage keptPicture(const JobReport& report)
{
    if (report.imageCachePath.isEmpty()) // the cache could not take it: the picture came back itself
        return report.ok ? RepairedImage(imageFromCachedBytes(report.imageBytes)) : RepairedImage();
    // No picture is returned to refer to these files, so they are removed here.
    if (!report.ok || report.width <= 0 || report.height <= 0) {
        QFile::remove(report.imageCachePath);
        if (!report.screenCachePath.isEmpty())
            QFile::remove(report.screenCachePath);
        return RepairedImage();
    }
    return RepairedImage::fromCacheFile(report.imageCachePath, report.height, report.width, report.imageType,
                                        report.screenJpeg, report.screenCachePath);
}

cv::Mat keptThumbnail(const JobReport& report)
{
    return imageFromCachedBytes(report.thumbnailBytes);
}
