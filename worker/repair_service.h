#pragma once

#include "repair_job.h"
#include "worker_process.h"

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Where repairs run: in a pool of long-lived worker processes (as many as
// the caller asks, each held to the limits of WorkerSettings), or, with
// isolation off, in the calling thread. Any number of threads may ask at
// once; each request takes a free worker for the time of one file.
class RepairService
{
public:
    struct Settings
    {
        bool isolated = true;
        int workers = 1;
        WorkerSettings worker;
    };

    explicit RepairService(const Settings& settings);
    ~RepairService();
    RepairService(const RepairService&) = delete;
    RepairService& operator=(const RepairService&) = delete;

    // The sample that jobs with `withSample` rebuild from. Not while jobs run.
    void setSample(const QByteArray& sample);

    JobReport repair(const RepairJob& job, const std::function<bool()>& stopRequested = {});
    QImage preview(const QString& path, int longestSide, const std::function<bool()>& stopRequested = {});

    // Ends every worker: a busy one is stopped at once. The service can be
    // used again afterwards (workers start when needed).
    void endWorkers();

    bool isolated() const { return settings.isolated; }
    int workerCount() const { return settings.workers; }

    // As many workers as cores, at most one per 1.5 GiB of memory.
    static int defaultWorkerCount();
    // The executable with the worker mode: quillon-repair next to the running
    // program, else on the PATH; empty when there is none.
    static QString defaultWorkerProgram();

private:
    JobReport repairHere(const RepairJob& job, const std::function<bool()>& stopRequested);
    void shareSample();
    void releaseSharedSample();
    WorkerProcess* acquire();
    void release(WorkerProcess* worker);

    Settings settings;
    QByteArray sample;
    quint64 sampleGeneration = 0;
    int sharedSampleFd = -1; // the sample's sealed memory file, mapped at sharedSampleAddress
    void* sharedSampleAddress = nullptr;
    size_t sharedSampleSize = 0;
    std::vector<std::unique_ptr<WorkerProcess>> workers;
    std::vector<WorkerProcess*> idle;
    QMutex mutex;
    QWaitCondition workerFreed;
};
