#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <opencv2/core.hpp>

#include "image_cache_file.h"
#include "photo_metadata.h"
#include "repair_result.h"

#include <QDateTime>

#include <functional>
#include <memory>

// One file's repair as a job: what to repair, with what, and where its
// results go. The same job runs in a worker process or in this one.
struct RepairJob
{
    QString path;
    bool withSample = false;      // rebuild from the sample the runner holds, keeping the better of
                                  // the rebuilt picture and the file's own repair
    bool rebuildOnly = false;     // with a sample: the rebuilt picture alone (its caller compares)
    bool keepOrientation = false; // the pixels as stored, not turned upright
    // Read the photo's Exif and ICC profile from the file and carry them over:
    // into the output file, and back with the report for the window to write.
    bool keepMetadata = true;
    // Encode the output file (the command-line tool's) in `format`: the
    // repaired picture, or the thumbnail as PNG when only that came out. The
    // bytes come back with the report and the caller writes them, so a job
    // ended half-way never leaves a file.
    bool encodeOutput = false;
    QString format = QStringLiteral("jpg");
    int quality = 95;
    // The window's results: when set, the picture and the thumbnail are kept
    // losslessly in files in this folder, and a screen-sized copy of the
    // picture of at most `previewSide` pixels comes back with the report.
    QString cacheDir;
    int previewSide = 0;
};

// Encoded output in a memory file, as a worker process hands it back: the
// kernel copies it into the output file, so that a camera-sized BMP or TIFF
// never passes through this process's memory.
struct OutputInFile
{
    std::shared_ptr<const int> descriptor; // closed with the last copy
    qint64 size = 0;
};

// What happened to the job's file: the repair's report, and what the job
// made of it.
struct JobReport : RepairReport
{
    QString file;
    bool ok = false; // a main image came out (and was written, when asked)
    int width = 0, height = 0, channels = 0, depth = 0; // main image; depth in bits
    int thumbnailWidth = 0, thumbnailHeight = 0;
    // The encoded output file (RepairJob::encodeOutput), the thumbnail's when
    // `outputIsThumbnail`; empty when there is none. From a worker process it
    // may come as `outputFile` instead. Let go once written (releaseOutput).
    QByteArray outputBytes;
    OutputInFile outputFile;
    bool outputIsThumbnail = false;
    QString output;          // repaired image written, if any
    QString thumbnailOutput; // thumbnail written, if any
    QString error;           // the repair's `why`, or why the file could not be read or written; empty when none
    QString writeError;      // why an output could not be written, when that is the error
    // With a cache folder: where the picture and its screen-sized copy (a JPEG
    // file: a few hundred kilobytes where the pixels would take megabytes)
    // were kept, where the window uses them, and the picture's OpenCV type.
    // Where no folder could take the copy, its bytes come instead.
    QString imageCachePath;
    QString screenCachePath;
    int imageType = 0;
    QByteArray screenJpeg;
    // The thumbnail (imageFromCachedBytes): small, it comes with the report.
    // Where no cache file could take the picture (a full or read-only
    // folder): the picture itself, so that a good repair is not lost for want
    // of disk space.
    QByteArray imageBytes;
    QByteArray thumbnailBytes;
    QString cacheProblem; // why they are not in files
    // The photo's metadata (RepairJob::keepMetadata) is read when a picture
    // came out; it is already inside `outputBytes`, and its date taken dates
    // the output.
    // In this process only (never sent between processes): the pictures.
    cv::Mat image;
    cv::Mat thumbnail;
};

// Whether the report carries an encoded output, in bytes or in a file.
bool hasOutput(const JobReport& report);
// The output's contents for OutputFolder's writers, the file dated `when`
// when that is valid.
std::function<bool(int fd)> outputContents(const JobReport& report, const QDateTime& when);
void releaseOutput(JobReport& report);

// What the window keeps of a report beside the picture: the repair's report,
// with the job's error as its `why`.
RepairReport summaryOf(const JobReport& report);

// Runs `job` here: reads the file, repairs it (or rebuilds it from `sample`
// when the job asks and `sample` is not null), writes what it asks for.
// `stopRequested` is asked between candidates. Never throws.
JobReport runRepairJob(const RepairJob& job, const QByteArray* sample, const std::function<bool()>& stopRequested);

// What a preview shows: for the list, the file's picture even where only its
// repair gets one (junk in front, a lost start); for Compare, the file as it
// is, as a plain decoder reads it.
enum class PreviewKind : qint32 { List = 0, AsIs = 1 };

// A preview of the file at `path`, at most `longestSide` pixels on its longer
// side, upright; null when none can be made. Never throws.
cv::Mat runPreviewJob(const QString& path, int longestSide, const std::function<bool()>& stopRequested,
                      PreviewKind kind = PreviewKind::List);

// A picture scaled to fit `longestSide` and compressed as JPEG for showing.
QByteArray screenCopyJpeg(const cv::Mat& image, int longestSide);

// The JPEG stream in the file's `bytes` that `result`'s picture is a decode
// of, where the repair found one, else the file's own stream where the
// picture is a JPEG's repair (the top of it may be that stream's decode):
// the cache keeps it in place of the pixels it decodes to exactly. Empty
// otherwise.
CachedJpegSource jpegSourceOf(const RepairResult& result, const QByteArray& bytes);

// The strategy a report names before anything ran (for a file that could not
// be read): the batch strategy, or "<format>-sample" when rebuilt from a sample.
QString plannedStrategyName(const RepairJob& job);
