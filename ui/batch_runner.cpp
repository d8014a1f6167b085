#include "batch_runner.h"

#include "format_table.h"
#include "image_cache_file.h"
#include "kept_pictures.h"
#include "repair_service.h"
#include "repair_strategy.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QDebug>
#include <QLoggingCategory>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>
#include <deque>

#include <exception>

// The repair log: its debug lines only when asked for (the window's and the
// command line's --verbose, or QT_LOGGING_RULES="quillon.repair.debug=true");
// its warnings always.
Q_LOGGING_CATEGORY(repairLog, "quillon.repair", QtInfoMsg)

BatchRunner::BatchRunner(const QVector<PhotoEntry>& entries, const QVector<int>& indexList)
    : QObject(nullptr), cancelRequested(0), indices(indexList)
{
    jobs.reserve(entries.size());
    for (const PhotoEntry& entry : entries)
        jobs.append(BatchFile{entry.filePath});
}

bool BatchRunner::stopRequested() const
{
    // The batch's own thread: files may be repaired on pool threads.
    return cancelRequested.loadRelaxed() != 0 || (batchThread != nullptr && batchThread->isInterruptionRequested());
}

void BatchRunner::startRepair()
{
    batchThread = QThread::currentThread();
    cancelRequested.storeRelaxed(0);
    if (service != nullptr && service->isolated() && service->workerCount() > 1 && indices.size() > 1)
        repairInParallel();
    else
        repairInTurn();
}

void BatchRunner::repairInTurn()
{
    const int total = indices.size();
    int successCount = 0;
    for (int i = 0; i < total; ++i) {
        if (stopRequested()) {
            qCDebug(repairLog) << "Repair cancelled by user";
            emit finished(successCount);
            return;
        }
        const FileOutcome outcome = repairAt(i);
        if (!outcome.ok && stopRequested()) {
            // Stopped half-way with nothing: not attempted, as the files after it.
            qCDebug(repairLog) << "Repair cancelled by user";
            emit finished(successCount);
            return;
        }
        if (!outcome.validIndex) {
            emit fileFinished(i, false, cv::Mat(), cv::Mat());
            emit progress(i + 1);
            continue;
        }
        successCount += outcome.ok ? 1 : 0;
        emit progress(i + 1);
        emit fileSummary(i, outcome.summary);
        if (!outcome.stored.empty())
            emit fileStored(i, outcome.stored);
        emit fileFinished(i, outcome.ok, outcome.mainResult, outcome.thumbnail);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    emit finished(successCount);
}

void BatchRunner::repairInParallel()
{
    // As many files at a time as the service has workers; each outcome is
    // reported as it comes, `progress` counting the files done so far.
    struct Done
    {
        int position;
        FileOutcome outcome;
    };
    QMutex mutex;
    QWaitCondition arrived;
    std::deque<Done> done;
    std::atomic<int> nextPosition{0};
    std::atomic<int> running{0};
    const int total = indices.size();
    const int lanes = qMin(service->workerCount(), total);
    QThreadPool pool;
    pool.setMaxThreadCount(lanes);
    running.store(lanes);
    for (int lane = 0; lane < lanes; ++lane) {
        pool.start([&] {
            for (;;) {
                const int position = nextPosition.fetch_add(1);
                if (position >= total || stopRequested())
                    break;
                FileOutcome outcome = repairAt(position);
                if (!outcome.ok && stopRequested())
                    break; // stopped half-way with nothing: a file not attempted, as the rest
                QMutexLocker lock(&mutex);
                done.push_back({position, std::move(outcome)});
                arrived.wakeOne();
            }
            QMutexLocker lock(&mutex);
            running.fetch_sub(1);
            arrived.wakeOne();
        });
    }
    int reported = 0;
    int successCount = 0;
    for (;;) {
        QMutexLocker lock(&mutex);
        while (done.empty() && running.load() > 0)
            arrived.wait(&mutex);
        if (done.empty())
            break;
        const Done item = std::move(done.front());
        done.pop_front();
        lock.unlock();
        ++reported;
        if (!item.outcome.validIndex) {
            emit fileFinished(item.position, false, cv::Mat(), cv::Mat());
            emit progress(reported);
            continue;
        }
        successCount += item.outcome.ok ? 1 : 0;
        emit progress(reported);
        emit fileSummary(item.position, item.outcome.summary);
        if (!item.outcome.stored.empty())
            emit fileStored(item.position, item.outcome.stored);
        emit fileFinished(item.position, item.outcome.ok, item.outcome.mainResult, item.outcome.thumbnail);
    }
    pool.waitForDone();
    if (reported < total)
        qCDebug(repairLog) << "Repair cancelled by user";
    emit finished(successCount);
}

BatchRunner::FileOutcome BatchRunner::repairAt(int position)
{
    FileOutcome outcome;
    const int idx = indices.at(position);
    if (idx < 0 || idx >= jobs.size()) {
        qCWarning(repairLog) << "Invalid file index:" << idx;
        outcome.validIndex = false;
        return outcome;
    }
    const BatchFile& job = jobs.at(idx);
    const QString tag = repairHandlerForPath(job.path).tag();
    if (tag == QLatin1String("heic"))
        qCDebug(repairLog) << "Processing HEIC file:" << job.path;
    else if (tag == QLatin1String("raw"))
        qCDebug(repairLog) << "Processing RAW file:" << job.path;
    try {
        if (service != nullptr) {
            outcome = repairInService(job.path);
        } else {
            RepairJob repair;
            repair.path = job.path;
            const JobReport report = runJob(repair);
            outcome.summary = summaryOf(report);
            outcome.thumbnail = report.thumbnail;
            if (report.ok) {
                outcome.mainResult = report.image;
                outcome.ok = true;
            }
        }
    } catch (const std::exception& e) {
        qCWarning(repairLog) << "Repair failed:" << job.path << "Error:" << e.what();
        outcome.mainResult = cv::Mat();
        outcome.thumbnail = cv::Mat();
        outcome.ok = false;
    }
    if (outcome.ok && tag == QLatin1String("heic"))
        qCDebug(repairLog) << "HEIC preview extracted successfully";
    else if (outcome.ok && tag == QLatin1String("raw"))
        qCDebug(repairLog) << "RAW preview extracted successfully";
    return outcome;
}

void BatchRunner::setRepairService(const std::shared_ptr<RepairService>& repairService, const QString& folder)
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
    QFile::remove(path);
    return image;
}

// The automatic repair of `path` run again, for a
// picture whose full-size cache file was let go: only while the photo is the
// file that was repaired (same size, same modification time), as the same
// bytes take the same path through the decoders; empty otherwise. Made where
// the first repair was: in a worker process when the service isolates
// repairs, so that a decoder that crashes cannot take the window down; a
// service that has gone since makes nothing.
std::function<cv::Mat()> remakeFrom(const QString& path, const std::weak_ptr<RepairService>& repairs,
                                    const QString& cacheDir)
{
    const QFileInfo info(path);
    const qint64 size = info.size();
    const QDateTime modified = info.lastModified();
    return [path, size, modified, repairs, cacheDir] {
        const QFileInfo now(path);
        if (!now.isFile() || now.size() != size || now.lastModified() != modified)
            return cv::Mat();
        const std::shared_ptr<RepairService> service = repairs.lock();
        if (!service)
            return cv::Mat();
        RepairJob job;
        job.path = path;
        job.keepMetadata = false;
        if (!service->isolated()) {
            const JobReport report = runRepairJob(job, nullptr, {});
            return report.ok ? report.image : cv::Mat();
        }
        job.cacheDir = cacheDir;
        const JobReport report = service->repair(job, {});
        if (!report.ok) {
            if (!report.imageCachePath.isEmpty())
                QFile::remove(report.imageCachePath);
            return cv::Mat();
        }
        return report.imageCachePath.isEmpty() ? imageFromCachedBytes(report.imageBytes)
                                               : takeCachedImage(report.imageCachePath);
    };
}

} // namespace

BatchRunner::FileOutcome BatchRunner::repairInService(const QString& path)
{
    RepairJob job;
    job.path = path;
    job.cacheDir = cacheDir;
    job.previewSide = RepairedImage::kScreenSide;
    const JobReport report = service->repair(job, [this] { return stopRequested(); });
    FileOutcome outcome;
    outcome.thumbnail = keptThumbnail(report);
    if (!report.cacheProblem.isEmpty())
        qCWarning(repairLog) << "Repaired picture kept in memory:" << report.cacheProblem;
    outcome.summary = summaryOf(report);
    outcome.stored = keptPicture(report);
    outcome.ok = !outcome.stored.empty();
    if (outcome.ok && !report.imageCachePath.isEmpty())
        outcome.stored.setRemake(remakeFrom(path, service, cacheDir)); // its file may be let go
    else if (report.ok && !outcome.ok)
        outcome.summary.why = report.cacheProblem; // the picture could not be kept anywhere
    return outcome;
}

JobReport BatchRunner::runJob(const RepairJob& job)
{
    return runRepairJob(job, nullptr, [this] { return stopRequested(); });
}
