#include "repair_job.h"

#include "preview_picture.h"
#include "file_times.h"
#include "output_commit.h"
#include "file_reading.h"
#include "format_table.h"
#include "image_cache_file.h"
#include "image_decoding.h"
#include "image_export.h"
#include "metadata_reading.h"
#include "repair_strategy.h"
#include "sample_repair.h"

#include <QDir>
#include <QTemporaryFile>
#include "picture_codecs.h"

#include <opencv2/imgproc.hpp>

#include <exception>
#include <new>

namespace {

int bitsPerChannel(int depth)
{
    switch (depth) {
    case CV_8U:
    case CV_8S:
        return 8;
    case CV_16U:
    case CV_16S:
    case CV_16F:
        return 16;
    case CV_32S:
    case CV_32F:
        return 32;
    default:
        return 64;
    }
}

void describe(const RepairResult& result, JobReport& report)
{
    static_cast<RepairReport&>(report) = result;
    report.ok = result.ok();
    report.error = result.ok() ? QString() : result.why;
    if (result.ok()) {
        report.why.clear();
        report.failure = RepairFailure::None;
    }
    if (result.ok()) {
        report.width = result.image.cols;
        report.height = result.image.rows;
        report.channels = result.image.channels();
        report.depth = bitsPerChannel(result.image.depth());
    }
    report.thumbnailWidth = result.thumbnail.cols;
    report.thumbnailHeight = result.thumbnail.rows;
}

void encodeOutput(const RepairResult& result, const RepairJob& job, JobReport& report)
{
    if (!job.encodeOutput)
        return;
    if (result.ok()) {
        if (!encodeImageWithMetadata(result.image, job.format, job.quality, result.metadata, result.orientation,
                                     report.outputBytes)) {
            report.ok = false;
            report.error = report.writeError = QStringLiteral("cannot encode the picture as %1").arg(job.format);
        }
        return;
    }
    if (result.thumbnail.empty())
        return;
    if (encodeImage(result.thumbnail, QStringLiteral("png"), job.quality, report.outputBytes))
        report.outputIsThumbnail = true;
    else
        report.error = report.writeError = QStringLiteral("cannot encode the thumbnail as png");
}

// The screen-sized copy `jpeg` kept in a new file in `folder` beside the
// picture; empty when the folder cannot take it.
QString writeScreenCopy(const QString& folder, const QByteArray& jpeg)
{
    QTemporaryFile copy(QDir(folder).filePath(QStringLiteral("screen-XXXXXX.jpg")));
    copy.setAutoRemove(false);
    if (jpeg.isEmpty() || !copy.open())
        return QString();
    if (copy.write(jpeg) != jpeg.size() || !copy.flush()) {
        copy.remove();
        return QString();
    }
    return copy.fileName();
}

// The window's copies: the pictures kept losslessly, and the screen-sized one.
void keepForWindow(const RepairResult& result, const QByteArray& bytes, const RepairJob& job, JobReport& report)
{
    // A window's job asks for a screen-sized copy; its pictures go into the
    // cache folder, or, where that cannot take them, back with the report.
    if (job.cacheDir.isEmpty() && job.previewSide <= 0)
        return;
    QString error;
    const QString noFolder = QStringLiteral("no cache folder");
    if (result.ok()) {
        if (!job.cacheDir.isEmpty())
            report.imageCachePath = writeCachedImage(job.cacheDir, result.image, &error, jpegSourceOf(result, bytes));
        if (report.imageCachePath.isEmpty()) {
            report.cacheProblem = job.cacheDir.isEmpty() ? noFolder : error;
            report.imageBytes = cachedImageBytes(result.image);
            if (report.imageBytes.isEmpty()) { // too large to send: the reason is the cache's
                report.ok = false;
                report.error = report.writeError = report.cacheProblem;
            }
        }
        report.imageType = result.image.type();
        if (job.previewSide > 0) {
            report.screenJpeg = screenCopyJpeg(result.image, job.previewSide);
            if (!report.imageCachePath.isEmpty()) {
                report.screenCachePath = writeScreenCopy(job.cacheDir, report.screenJpeg);
                if (!report.screenCachePath.isEmpty())
                    report.screenJpeg.clear();
            }
        }
    }
    if (!result.thumbnail.empty())
        report.thumbnailBytes = compactCachedBytes(result.thumbnail);
}

RepairResult repairBytes(const RepairJob& job, const QByteArray& bytes, const QByteArray* sample,
                         RepairContext& context)
{
    if (job.withSample && sample != nullptr) {
        return job.rebuildOnly ? repairWithSample(bytes, job.path, *sample, context)
                               : repairKeepingTheBetter(bytes, job.path, *sample, context);
    }
    return repairFileBytes(job.path, bytes, context);
}

} // namespace

namespace {

// `image` reduced to at most `longestSide`: a large reduction first by a
// whole factor (area averaging at an exact factor is several times faster),
// on the picture cut to a multiple of it (at most factor - 1 pixels at the
// right and bottom edges, invisible at screen size), then the rest.
cv::Mat reducedForScreen(const cv::Mat& image, int longestSide)
{
    const int longer = qMax(image.cols, image.rows);
    if (longer <= longestSide)
        return image;
    const int factor = longer / longestSide;
    cv::Mat reduced = image;
    if (factor >= 2 && image.cols >= factor && image.rows >= factor) {
        const cv::Mat whole = image(cv::Rect(0, 0, image.cols - image.cols % factor, image.rows - image.rows % factor));
        cv::resize(whole, reduced, cv::Size(whole.cols / factor, whole.rows / factor), 0, 0, cv::INTER_AREA);
    }
    return scaledToFit(reduced, longestSide);
}

} // namespace

QByteArray screenCopyJpeg(const cv::Mat& image, int longestSide)
{
    if (image.empty() || image.dims != 2)
        return QByteArray();
    // Scaled first, then made 8-bit BGR (or grey) as JPEG takes it; a
    // picture with an alpha channel is laid over the checkerboard, as the
    // window shows it at every size.
    cv::Mat shown = toEightBits(reducedForScreen(image, longestSide));
    if (shown.channels() == 4)
        shown = overCheckerboard(shown);
    else if (shown.channels() != 1 && shown.channels() != 3)
        return QByteArray();
    EncodeOptions options;
    options.quality = 90;
    QByteArray jpeg;
    return encodePicture(QStringLiteral("jpg"), shown, options, jpeg) ? jpeg : QByteArray();
}

JobReport runRepairJob(const RepairJob& job, const QByteArray* sample, const std::function<bool()>& stopRequested)
{
    JobReport report;
    report.file = job.path;
    report.strategy = plannedStrategyName(job);
    try {
        const PhotoFileRead read = readPhotoFile(job.path);
        if (!read.ok) {
            report.error = read.problem;
            return report;
        }
        RepairContext context(stopRequested);
        context.setKeepOrientation(job.keepOrientation);
        RepairResult result = repairBytes(job, read.bytes, sample, context);
        demoteThumbnailSized(result);
        // Read beside the decoders, where a hostile file can cost this job only.
        if (job.keepMetadata && result.ok())
            result.metadata = readPhotoMetadata(read.bytes);
        describe(result, report);
        encodeOutput(result, job, report);
        keepForWindow(result, read.bytes, job, report);
        report.image = result.image;
        report.thumbnail = result.thumbnail;
    } catch (const std::bad_alloc&) {
        report.ok = false;
        report.outOfMemory = true;
        report.error = QStringLiteral("not enough memory");
    } catch (const std::exception& e) {
        report.ok = false;
        report.error = QStringLiteral("repair failed: %1").arg(QString::fromLocal8Bit(e.what()).trimmed());
    }
    return report;
}

cv::Mat runPreviewJob(const QString& path, int longestSide, const std::function<bool()>& stopRequested,
                      PreviewKind kind)
{
    try {
        QByteArray bytes;
        if (!readWholeFile(path, bytes))
            return cv::Mat();
        RepairContext context(stopRequested);
        const FormatHandler& handler = repairHandlerForPath(path);
        if (kind == PreviewKind::AsIs)
            return handler.plainPreview(bytes, longestSide, context);
        const cv::Mat plain = handler.preview(bytes, longestSide, context);
        if (!plain.empty() || context.cancelled())
            return plain;
        // The plain read gives nothing: the row shows what the repair gets.
        const RepairResult repaired = repairFileBytes(path, bytes, context);
        return toPreviewPicture(repaired.ok() ? repaired.image : repaired.thumbnail, longestSide);
    } catch (const std::exception&) {
        return cv::Mat();
    }
}

CachedJpegSource jpegSourceOf(const RepairResult& result, const QByteArray& bytes)
{
    CachedJpegSource source;
    if (result.streamOffset < 0 || result.streamLength <= 0 || result.streamOffset + result.streamLength > bytes.size()) {
        // A photo read past damage is, all but what was filled in, what the
        // stream its repair made decodes to; one repaired past a cut is,
        // down to the cut, what its own stream decodes to: the cache keeps
        // that part as the stream.
        if (result.ok() && !result.madeStream.isEmpty()) {
            source.stream = result.madeStream;
            source.orientation = result.streamTurnedBy;
        } else if (result.ok() && result.strategy == QLatin1String("standard") && bytes.startsWith("\xFF\xD8\xFF")) {
            source.stream = bytes;
            source.orientation = result.streamTurnedBy;
        }
        return source;
    }
    source.stream = result.streamOffset == 0 && result.streamLength == bytes.size()
                        ? bytes
                        : bytes.mid(int(result.streamOffset), int(result.streamLength));
    source.orientation = result.streamTurnedBy;
    return source;
}
