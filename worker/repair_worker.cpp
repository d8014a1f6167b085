#include "repair_worker.h"

#include "file_reading.h"
#include "format_table.h"
#include "repair_strategy.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <exception>

RepairWorker::RepairWorker(const QVector<PhotoEntry>& entries, const QVector<int>& indexList)
    : QObject(nullptr), cancelRequested(0), indices(indexList)
{
    jobs.reserve(entries.size());
    for (const PhotoEntry& entry : entries)
        jobs.append(RepairJob{entry.filePath, entry.isRaw});
}

bool RepairWorker::stopRequested() const
{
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
    const int idx = indices.at(position);
    if (idx < 0 || idx >= jobs.size()) {
        qWarning() << "Invalid file index:" << idx;
        emit fileFinished(position, false, cv::Mat(), cv::Mat());
        emit progress(position + 1);
        return;
    }

    const RepairJob& job = jobs.at(idx);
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
        RepairContext context([this] { return stopRequested(); });
        const RepairResult result = repairFile(job.path, context);
        summary = RepairSummary::of(result);
        thumbnail = result.thumbnail;
        if (result.ok()) {
            mainResult = result.image.clone();
            ok = true;
            ++successCount;
        }
    } catch (const std::exception& e) {
        qWarning() << "Repair failed:" << job.path << "Error:" << e.what();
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

RepairResult RepairWorker::repairFile(const QString& path, RepairContext& context)
{
    PhotoFileRead read = readPhotoFile(path);
    if (!read.ok) {
        RepairResult result;
        result.why = read.problem;
        return result;
    }
    return repairFileBytes(path, read.bytes, context);
}
