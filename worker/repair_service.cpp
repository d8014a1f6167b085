#include "repair_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

RepairService::RepairService(const Settings& serviceSettings) : settings(serviceSettings)
{
    settings.workers = qMax(1, settings.workers);
    if (settings.isolated && settings.worker.program.isEmpty())
        settings.worker.program = defaultWorkerProgram();
    if (settings.worker.program.isEmpty())
        settings.isolated = false; // no executable to isolate in: run here
    if (!settings.isolated)
        return;
    for (int i = 0; i < settings.workers; ++i) {
        workers.push_back(std::make_unique<RepairProcess>(settings.worker));
        idle.push_back(workers.back().get());
    }
}

RepairService::~RepairService()
{
    endWorkers();
}

void RepairService::setSample(const QByteArray& sampleBytes)
{
    auto next = std::make_shared<Sample>();
    next->bytes = sampleBytes;
    if (settings.isolated && !sampleBytes.isEmpty())
        share(*next);
    QMutexLocker lock(&mutex);
    next->generation = sample->generation + 1;
    sample = std::move(next);
}

std::shared_ptr<const RepairService::Sample> RepairService::currentSample()
{
    QMutexLocker lock(&mutex);
    return sample;
}

// The sample goes into a sealed memory file that every worker maps: one copy
// in memory however many workers there are (a gigabyte sample was otherwise
// copied into each). Where that cannot be done, each worker gets the bytes.
void RepairService::share(Sample& sample)
{
    const int fd = int(::syscall(SYS_memfd_create, "quillon-sample", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd < 0)
        return;
    const qint64 size = sample.bytes.size();
    bool ok = ::ftruncate(fd, off_t(size)) == 0;
    for (qint64 done = 0; ok && done < size;) {
        const ssize_t written = ::pwrite(fd, sample.bytes.constData() + done, size_t(size - done), off_t(done));
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        done += written > 0 ? written : 0;
    }
    ok = ok && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
    // The workers reach it as /proc/<this process>/fd/<fd>.
    ok = ok && ::access(("/proc/self/fd/" + QByteArray::number(fd)).constData(), R_OK) == 0;
    void* at = ok ? ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (at == MAP_FAILED) {
        ::close(fd);
        return;
    }
    sample.sharedFd = fd;
    sample.sharedAddress = at;
    sample.sharedSize = size_t(size);
    // This process reads the same pages: its own copy goes.
    sample.bytes = QByteArray::fromRawData(static_cast<const char*>(at), int(size));
}

RepairService::Sample::~Sample()
{
    if (sharedFd < 0)
        return;
    bytes = QByteArray();
    ::munmap(sharedAddress, sharedSize);
    ::close(sharedFd);
}

RepairProcess* RepairService::acquire()
{
    QMutexLocker lock(&mutex);
    while (idle.empty())
        workerFreed.wait(&mutex);
    RepairProcess* worker = idle.back();
    idle.pop_back();
    return worker;
}

void RepairService::release(RepairProcess* worker)
{
    QMutexLocker lock(&mutex);
    idle.push_back(worker);
    workerFreed.wakeOne();
}

JobReport RepairService::repair(const RepairJob& job, const std::function<bool()>& stopRequested)
{
    if (!settings.isolated)
        return repairHere(job, stopRequested);
    const std::shared_ptr<const Sample> jobSample = currentSample();
    RepairProcess* worker = acquire();
    const JobReport report =
        worker->repair(job, &jobSample->bytes, jobSample->sharedFd, jobSample->generation, stopRequested);
    release(worker);
    return report;
}

namespace {

// The test-only fault of the worker processes (QUILLON_WORKER_FAULT, see
// repair_process_main.cpp) for repairs in the calling thread: "hang:NAME" holds the
// repair of a file whose path contains NAME until it is stopped, as a long
// decode that checks the stop request does. The faults that end a process
// are left to the workers.
void holdWhileHangFaulted(const QString& path, const std::function<bool()>& stop)
{
    const QByteArray fault = qgetenv("QUILLON_WORKER_FAULT");
    if (!fault.startsWith("hang:") || fault.size() <= 5 || !path.contains(QString::fromLocal8Bit(fault.mid(5))))
        return;
    while (!stop())
        QThread::msleep(5);
}

} // namespace

JobReport RepairService::repairHere(const RepairJob& job, const std::function<bool()>& stopRequested)
{
    // The time limit holds here through the repair's own stop checks (between
    // candidates and in its long loops): a single decoder call runs to its
    // end, where a worker would be ended at once.
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = qint64(settings.worker.timeoutSeconds) * 1000;
    std::atomic<bool> timedOut{false};
    const auto stop = [&] {
        if (stopRequested && stopRequested())
            return true;
        if (limitMs > 0 && clock.elapsed() > limitMs) {
            timedOut.store(true);
            return true;
        }
        return false;
    };
    holdWhileHangFaulted(job.path, stop);
    const std::shared_ptr<const Sample> jobSample = currentSample();
    JobReport report = runRepairJob(job, job.withSample ? &jobSample->bytes : nullptr, stop);
    if (timedOut.load()) {
        JobReport stopped;
        stopped.file = report.file;
        stopped.strategy = report.strategy;
        stopped.error = QStringLiteral("timed out after %1 s").arg(settings.worker.timeoutSeconds);
        return stopped;
    }
    return report;
}

cv::Mat RepairService::preview(const QString& path, int longestSide, const std::function<bool()>& stopRequested,
                               PreviewKind kind)
{
    if (!settings.isolated)
        return runPreviewJob(path, longestSide, stopRequested, kind);
    RepairProcess* worker = acquire();
    const cv::Mat image = worker->preview(path, longestSide, stopRequested, kind);
    release(worker);
    return image;
}

void RepairService::endWorkers()
{
    // Busy workers are ended too: closing their pipes and killing them
    // makes their callers' waits end with the file reported as stopped.
    for (const std::unique_ptr<RepairProcess>& worker : workers) {
        worker->kill();
    }
    QMutexLocker lock(&mutex);
    while (idle.size() < workers.size())
        workerFreed.wait(&mutex);
    for (RepairProcess* worker : idle)
        worker->end();
}

int RepairService::defaultWorkerCount()
{
    const int cores = qMax(1, QThread::idealThreadCount());
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return cores;
    const qint64 memory = qint64(pages) * pageSize;
    return int(qBound<qint64>(1, memory / (qint64(3) << 29), cores)); // one per 1.5 GiB
}

QString RepairService::defaultWorkerProgram()
{
    if (QCoreApplication::instance() == nullptr)
        return QString();
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString& candidate : {here.filePath(QStringLiteral("quillon-repair-process")),
                                     here.filePath(QStringLiteral("../libexec/quillon/quillon-repair-process"))}) {
        if (QFileInfo(candidate).isExecutable())
            return QFileInfo(candidate).absoluteFilePath();
    }
    return QString();
}
