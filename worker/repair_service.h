#pragma once

#include "repair_job.h"
#include "repair_process.h"

#include <QByteArray>
#include <opencv2/core.hpp>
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

    // The sample that jobs with `withSample` rebuild from. Jobs already
    // running keep the sample they started with.
    void setSample(const QByteArray& sample);

    JobReport repair(const RepairJob& job, const std::function<bool()>& stopRequested = {});
    cv::Mat preview(const QString& path, int longestSide, const std::function<bool()>& stopRequested = {},
                    PreviewKind kind = PreviewKind::List);

    // Ends every worker: a busy one is stopped at once. The service can be
    // used again afterwards (workers start when needed).
    void endWorkers();

    bool isolated() const { return settings.isolated; }
    int workerCount() const { return settings.workers; }

    // As many workers as cores, at most one per 1.5 GiB of memory.
    static int defaultWorkerCount();
    // The program the repair processes run: quillon-repair-process next to
    // the running program, else in ../libexec/quillon/ from its folder (where
    // the package puts it); empty when there is none.
    static QString defaultWorkerProgram();

private:
    JobReport repairHere(const RepairJob& job, const std::function<bool()>& stopRequested);
    // One sample as the jobs see it: its bytes, and the sealed memory file
    // the workers map (released when the last job using it is done).
    struct Sample
    {
        QByteArray bytes;
        quint64 generation = 0;
        int sharedFd = -1;
        void* sharedAddress = nullptr;
        size_t sharedSize = 0;
        ~Sample();
    };
    static void share(Sample& sample);
    std::shared_ptr<const Sample> currentSample();
    RepairProcess* acquire();
    void release(RepairProcess* worker);

    Settings settings;
    std::shared_ptr<const Sample> sample = std::make_shared<Sample>(); // under `mutex`
    std::vector<std::unique_ptr<RepairProcess>> workers;
    std::vector<RepairProcess*> idle;
    QMutex mutex;
    QWaitCondition workerFreed;
};
