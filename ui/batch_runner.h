#pragma once

#include "photo_entry.h"
#include "repair_job.h"
#include "repair_report.h"

class RepairService;

#include <QAtomicInt>
#include <QObject>
#include <QThread>
#include <QVector>
#include <opencv2/core.hpp>

// Runs one batch repair on a thread of its own. It is handed the records and
// the indices to repair, is moved to its thread, and repairs file after file
// when the thread starts, reporting each outcome through queued signals. A
// stop request (cancelRequested or the thread's interruption request) is
// honoured between two files, and inside a file between two candidates.
class BatchRunner : public QObject
{
    Q_OBJECT

public:
    // Keeps what a batch reads of each record, its path and RAW flag; the
    // pixels of repaired images and previews stay with the window.
    BatchRunner(const QVector<PhotoEntry>& entries, const QVector<int>& indices);
    ~BatchRunner() override = default;

    // 0 normally; another thread stores 1 to stop the batch.
    QAtomicInt cancelRequested;

    // Runs the files through `service` (worker processes), their pictures
    // passing through `cacheDir`. Without a service, files are repaired in
    // the runner's own thread.
    void setRepairService(const std::shared_ptr<RepairService>& service, const QString& cacheDir);

signals:
    void progress(int current);
    // How the file went, just before its fileFinished.
    void fileSummary(int index, RepairReport summary);
    // With a service, the repaired picture stays in the cache folder: this
    // hands over its handle (and screen-sized copy) just before fileFinished,
    // whose main result is then empty although the file was repaired.
    void fileStored(int index, RepairedImage image);
    void fileFinished(int index, bool ok, cv::Mat mainResult, cv::Mat thumbnail);
    void finished(int successCount);

public slots:
    void startRepair();

protected:
    // The repair of one file in this process (without a service), off the
    // window's thread: the job a repair process would run. What escapes it
    // all the same costs this file only.
    virtual JobReport runJob(const RepairJob& job);

private:
    struct BatchFile
    {
        QString path;
    };

    // What became of one file of the batch.
    struct FileOutcome
    {
        bool validIndex = true;
        bool ok = false;
        cv::Mat mainResult;
        cv::Mat thumbnail;
        RepairedImage stored;
        RepairReport summary;
    };

    bool stopRequested() const;
    void repairInTurn();
    void repairInParallel();
    FileOutcome repairAt(int position);
    FileOutcome repairInService(const QString& path);

    QVector<BatchFile> jobs;
    QVector<int> indices;
    std::shared_ptr<RepairService> service;
    QString cacheDir;
    QThread* batchThread = nullptr;
};
