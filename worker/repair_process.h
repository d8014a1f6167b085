#pragma once

#include "repair_job.h"

#include <QByteArray>
#include <opencv2/core.hpp>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <sys/types.h>

// How worker processes are started and held to their limits.
struct WorkerSettings
{
    QString program;               // an executable with the worker mode (quillon-repair)
    bool verbose = false;          // let the worker's log and decoder warnings through
    int timeoutSeconds = 120;      // wall-clock and CPU time one file may take
    qint64 memoryLimitBytes = qint64(4) << 30; // address space of one worker
    int niceness = 0;              // a window's workers yield the processor to the window
};

// One long-lived worker process and the pipes to it, used by one thread at
// a time. A worker that crashes or runs out of time is ended, its file is
// reported as such, and a new one is started for the next file.
class RepairProcess
{
public:
    explicit RepairProcess(const WorkerSettings& settings);
    ~RepairProcess();
    RepairProcess(const RepairProcess&) = delete;
    RepairProcess& operator=(const RepairProcess&) = delete;

    // Runs the job in the worker. `sample` (with its generation, which tells
    // whether this worker has it already) goes with jobs that rebuild from a
    // sample: as the descriptor of its shared memory file when
    // `sharedSampleFd` is one, else as bytes. `stopRequested` is asked while waiting: the worker is asked to
    // stop, and ended when it does not within a second.
    JobReport repair(const RepairJob& job, const QByteArray* sample, int sharedSampleFd, quint64 sampleGeneration,
                     const std::function<bool()>& stopRequested);
    cv::Mat preview(const QString& path, int longestSide, const std::function<bool()>& stopRequested,
                    PreviewKind kind = PreviewKind::List);

    // Ends the worker now (the next job starts a new one).
    void end();
    bool isRunning() const { return pid.load() > 0; }
    // Another thread ends a busy worker through this: the signal goes only to
    // a child not yet reaped, never to a process that has since taken its pid.
    void kill();

private:
    enum class WaitOutcome { Reply, Crashed, TimedOut, Stopped, Unavailable };

    bool ensureStarted();
    WaitOutcome request(const QByteArray& message, QByteArray& reply, const std::function<bool()>& stopRequested);
    QString failureText(WaitOutcome outcome) const;
    // waitpid under `reapMutex`, forgetting the pid once it is reaped.
    bool reap(int& status, int options);

    WorkerSettings settings;
    std::atomic<pid_t> pid{-1};
    std::mutex reapMutex; // held while a pid is reaped and forgotten, and by kill()
    int requestFd = -1;
    int replyFd = -1;
    int replyFileFd = -1; // a memory file the worker puts its replies' large parts in
    void closeChannels();
    void emptyReplyFile();
    int lastSignal = 0;
    quint64 nextId = 1;
    quint64 sampleGenerationSent = 0;
};
