#include "repair_worker.h"

#include "repair_strategy.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <exception>

RepairWorker::RepairWorker(const QVector<PhotoEntry>& sourceEntries, const QVector<int>& indexList)
    : QObject(nullptr), cancelRequested(0), indices(indexList)
{
    entries.reserve(sourceEntries.size());
    for (const PhotoEntry& source : sourceEntries) {
        PhotoEntry snapshot;
        snapshot.filePath = source.filePath;
        snapshot.format = source.format;
        snapshot.isRepaired = source.isRepaired;
        snapshot.isRaw = source.isRaw;
        snapshot.isHeic = source.isHeic;
        snapshot.fileSize = source.fileSize;
        entries.append(std::move(snapshot));
    }
}

RepairWorker::~RepairWorker()
{
    for (PhotoEntry& entry : entries)
        entry.repairedImage.release();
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
    if (idx < 0 || idx >= entries.size()) {
        qWarning() << "Invalid file index:" << idx;
        emit fileFinished(position, false, cv::Mat(), cv::Mat());
        emit progress(position + 1);
        return;
    }

    const PhotoEntry& entry = entries.at(idx);
    const QString path = entry.filePath;
    cv::Mat mainResult;
    cv::Mat thumbnail;
    bool ok = false;
    try {
        const RepairStrategy strategy = chooseRepairStrategy(path, entry.isRaw);
        const cv::Mat image = runRepairStrategy(strategy, path, thumbnail);
        if (!image.empty()) {
            mainResult = image.clone();
            ok = true;
            ++successCount;
        }
    } catch (const std::exception& e) {
        qWarning() << "Repair failed:" << path << "Error:" << e.what();
        mainResult = cv::Mat();
        ok = false;
    }

    emit progress(position + 1);
    emit fileFinished(position, ok, mainResult, thumbnail);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
