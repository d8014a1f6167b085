#pragma once

#include "photo_entry.h"

#include <QAtomicInt>
#include <QObject>
#include <QVector>
#include <opencv2/core.hpp>

// Runs one batch repair on a thread of its own. It is handed the records and
// the indices to repair, is moved to its thread, and repairs file after file
// when the thread starts, reporting each outcome through queued signals. A
// stop request (cancelRequested or the thread's interruption request) is
// honoured between two files.
class RepairWorker : public QObject
{
    Q_OBJECT

public:
    // Takes its own snapshot of the records: path, tags and flags, which is all
    // a batch reads. The pixels of repaired images and previews stay with the
    // window, so starting a batch never copies them.
    RepairWorker(const QVector<PhotoEntry>& entries, const QVector<int>& indices);
    ~RepairWorker() override;

    // 0 normally; another thread stores 1 to stop the batch after the current file.
    QAtomicInt cancelRequested;

signals:
    void progress(int current);
    void fileFinished(int index, bool ok, cv::Mat mainResult, cv::Mat thumbnail);
    void finished(int successCount);

public slots:
    void startRepair();

private:
    bool stopRequested() const;
    void repairOne(int position, int& successCount);

    QVector<PhotoEntry> entries;
    QVector<int> indices;
};
