/*
 * Repairs a chosen subset of photos one after another on the thread that runs startRepair, and
 * reports each outcome through signals. The constructor keeps the path and raw flag of each entry
 * in jobs; startRepair walks indices, and repairOne turns each position into a job, runs
 * repairFile on it and emits the result. repairFile either hands the job to a RepairService and
 * reads the pictures back from cache files, or reads and repairs the bytes itself. Set the service
 * and its folder before the batch starts, since repairFile reads both without a lock.
 */
#include "repair_worker.h"

#include "file_reading.h"
#include "format_table.h"
#include "image_cache_file.h"
#include "repair_service.h"
#include "repair_strategy.h"

#include <QCoreApplication>
#include <QFile>
#include <QDebug>
#include <QThread>

#include <exception>

RepairWorker::RepairWorker(const QVector<PhotoEntry>& entries, const QVector<int>& indexList)
    : QObject(nullptr), cancelRequested(0), indices(indexList)
{
    jobs.reserve(entries.size());
    for (const PhotoEntry& entry : entries)
        jobs.append(BatchFile{entry.filePath, entry.isRaw});
}

bool RepairWorker::stopRequested() const
{
    // The interruption flag is that of the calling thread, so this speaks for the batch only when
    // called on the thread that runs it.
    return cancelRequested.loadRelaxed() != 0 || QThread::currentThread()->isInterruptionRequested();
}

void RepairWorker::startRepair()
{
    const int total = indices.size();
    cancelRequested.storeRelaxed(0);
    int successCount = 0;
    for (int i = 0; i < total; ++i) {
        if (stopRequested()) {
            qDebug() << "Repair cancelled by user";
            emit finished(successCount);
            return;
        }
        repairOne(i, successCount);
    }
    emit finished(successCount);
}

void RepairWorker::repairOne(int position, int& successCount)
{
    // Signals carry the position in indices, not the index stored there: with indices {4, 7},
    // position 1 repairs jobs[7] and emits progress(2).
    const int idx = indices.at(position);
    if (idx < 0 || idx >= jobs.size()) {
        qWarning() << "Invalid file index:" << idx;
        emit fileFinished(position, false, cv::Mat(), cv::Mat());
        emit progress(position + 1);
        return;
    }

    const BatchFile& job = jobs.at(idx);
    const QString tag = repairHandlerForPath(job.path).tag();
    if (tag == QLatin1String("heic"))
        qDebug() << "Processing HEIC file:" << job.path;
    else if (tag == QLatin1String("raw"))
        qDebug() << "Processing RAW file:" << job.path;

    cv::Mat mainResult;
    cv::Mat thumbnail;
    RepairSummary summary;
    bool ok = false;
    try {
        // The context polls the same stop check as the loop, so a stop can also be noticed inside
        // a file.
        RepairContext context([this] { return stopRequested(); });
        const RepairResult result = repairFile(job.path, context);
        summary = RepairSummary::of(result);
        thumbnail = result.thumbnail;
        if (result.ok()) {
            // Cloning comes before counting, so a clone that throws leaves the photo uncounted and
            // reported as failed.
            mainResult = result.image.clone();
            ok = true;
            ++successCount;
        }
    } catch (const std::exception& e) {
        qWarning() << "Repair failed:" << job.path << "Error:" << e.what();
        // The thumbnail may already be set when the clone throws, so both pictures are cleared.
        mainResult = cv::Mat();
        thumbnail = cv::Mat();
        ok = false;
    }
    if (ok && tag == QLatin1String("heic"))
        qDebug() << "HEIC preview extracted successfully";
    else if (ok && tag == QLatin1String("raw"))
        qDebug() << "RAW preview extracted successfully";

    emit progress(position + 1);
    emit fileSummary(position, summary);
    emit fileFinished(position, ok, mainResult, thumbnail);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void RepairWorker::setRepairService(RepairService* repairService, const QString& folder)
{
    service = repairService;
    cacheDir = folder;
}

namespace {

// A picture a worker process kept for the window, read back and let go.
cv::Mat takeCachedImage(const QString& path)
{
    if (path.isEmpty())
        return cv::Mat();
    const cv::Mat image = readCachedImage(path);
    // Removed even when the read gave an empty picture, so a failed read leaves no file behind.
    QFile::remove(path);
    return image;
}

} // namespace

RepairResult RepairWorker::repairFile(const QString& path, RepairContext& context)
{
    if (service != nullptr) {
        RepairJob job;
        job.path = path;
        job.cacheDir = cacheDir;
        // The callback holds context by reference and must not be kept after repair() returns.
        const JobReport report = service->repair(job, [&context] { return context.cancelled(); });
        RepairResult result;
        result.image = takeCachedImage(report.imageCachePath);
        result.thumbnail = takeCachedImage(report.thumbnailCachePath);
        result.strategy = report.strategy;
        result.recovery = report.recovery;
        result.recoveredFraction = report.recoveredFraction;
        result.approximateColours = report.approximateColours;
        result.recordedSize = report.recordedSize;
        result.why = report.error;
        return result;
    }
    PhotoFileRead read = readPhotoFile(path);
    if (!read.ok) {
        RepairResult result;
        result.why = read.problem;
        return result;
    }
    return repairFileBytes(path, read.bytes, context);
}
