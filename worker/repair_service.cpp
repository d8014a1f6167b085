#include "repair_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <csignal>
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
        workers.push_back(std::make_unique<WorkerProcess>(settings.worker));
        idle.push_back(workers.back().get());
    }
}

RepairService::~RepairService()
{
    endWorkers();
}

void RepairService::setSample(const QByteArray& sampleBytes)
{
    QMutexLocker lock(&mutex);
    sample = sampleBytes;
    ++sampleGeneration;
}

WorkerProcess* RepairService::acquire()
{
    QMutexLocker lock(&mutex);
    while (idle.empty())
        workerFreed.wait(&mutex);
    WorkerProcess* worker = idle.back();
    idle.pop_back();
    return worker;
}

void RepairService::release(WorkerProcess* worker)
{
    QMutexLocker lock(&mutex);
    idle.push_back(worker);
    workerFreed.wakeOne();
}

JobReport RepairService::repair(const RepairJob& job, const std::function<bool()>& stopRequested)
{
    if (!settings.isolated)
        return runRepairJob(job, job.withSample ? &sample : nullptr, stopRequested);
    WorkerProcess* worker = acquire();
    const JobReport report = worker->repair(job, &sample, sampleGeneration, stopRequested);
    release(worker);
    return report;
}

QImage RepairService::preview(const QString& path, int longestSide, const std::function<bool()>& stopRequested)
{
    if (!settings.isolated)
        return runPreviewJob(path, longestSide, stopRequested);
    WorkerProcess* worker = acquire();
    const QImage image = worker->preview(path, longestSide, stopRequested);
    release(worker);
    return image;
}

void RepairService::endWorkers()
{
    // Busy workers are ended too: closing their pipes and killing them
    // makes their callers' waits end with the file reported as stopped.
    for (const std::unique_ptr<WorkerProcess>& worker : workers) {
        if (worker->isRunning())
            ::kill(worker->processId(), SIGKILL);
    }
    QMutexLocker lock(&mutex);
    while (idle.size() < workers.size())
        workerFreed.wait(&mutex);
    for (WorkerProcess* worker : idle)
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
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quillon-repair"));
    if (QCoreApplication::instance() != nullptr && QFileInfo(beside).isExecutable())
        return beside;
    return QStandardPaths::findExecutable(QStringLiteral("quillon-repair"));
}
