#include "repair_process.h"

#include "repair_process_main.h"
#include "worker_protocol.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kPollSliceMs = 100;
constexpr int kStopGraceMs = 1000;

} // namespace

RepairProcess::RepairProcess(const WorkerSettings& workerSettings) : settings(workerSettings) {}

RepairProcess::~RepairProcess()
{
    end();
}

bool RepairProcess::ensureStarted()
{
    if (pid > 0)
        return true;
    // A worker that died must show as a closed pipe, not end this process.
    static const bool pipeSignalIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    Q_UNUSED(pipeSignalIgnored);
    int requestPipe[2];
    int replyPipe[2];
    if (::pipe2(requestPipe, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(replyPipe, O_CLOEXEC) != 0) {
        ::close(requestPipe[0]);
        ::close(requestPipe[1]);
        return false;
    }
    // Large replies (an encoded output, a picture held in memory) come back
    // through a memory file both sides hold, not through the pipe. Without
    // one the pipe carries them.
    const int replyFile = ::memfd_create("quillon-reply", MFD_CLOEXEC);
    const QByteArray program = QFile::encodeName(settings.program);
    const QByteArray parent = QByteArray::number(qint64(::getpid()));
    const QByteArray memory = QByteArray::number(settings.memoryLimitBytes);
    QList<QByteArray> arguments{program, "--worker", parent, "--memory-limit", memory};
    if (settings.verbose)
        arguments.append("--verbose");
    if (settings.niceness > 0)
        arguments << "--nice" << QByteArray::number(settings.niceness);
    if (replyFile >= 0)
        arguments << "--reply-file" << QByteArray::number(kWorkerReplyFileFd);
    QVector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.append(argument.data());
    argv.append(nullptr);

    // The child gets the two pipe ends as descriptors 3 and 4; every other
    // descriptor of ours is closed on exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requestPipe[0], kWorkerRequestFd);
    posix_spawn_file_actions_adddup2(&actions, replyPipe[1], kWorkerReplyFd);
    if (replyFile >= 0)
        posix_spawn_file_actions_adddup2(&actions, replyFile, kWorkerReplyFileFd);
    // The worker starts with no signal blocked, whatever this thread blocks
    // (the command-line tool keeps its interrupting signals for one thread).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(requestPipe[0]);
    ::close(replyPipe[1]);
    if (spawned != 0) {
        ::close(requestPipe[1]);
        ::close(replyPipe[0]);
        if (replyFile >= 0)
            ::close(replyFile);
        return false;
    }
    pid = child;
    requestFd = requestPipe[1];
    replyFd = replyPipe[0];
    replyFileFd = replyFile;
    sampleGenerationSent = 0;
    return true;
}

void RepairProcess::emptyReplyFile()
{
    if (replyFileFd >= 0) {
        // Let its pages go now (should that fail, they go with the worker).
        [[maybe_unused]] const int emptied = ::ftruncate(replyFileFd, 0);
    }
}

void RepairProcess::closeChannels()
{
    for (int* fd : {&requestFd, &replyFd, &replyFileFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void RepairProcess::end()
{
    if (pid <= 0)
        return;
    closeChannels(); // a worker waiting for work ends on its own
    int status = 0;
    QElapsedTimer clock;
    clock.start();
    while (!reap(status, WNOHANG)) {
        if (clock.elapsed() > 200) { // it is busy: it has nothing left to finish for anyone
            ::kill(pid, SIGKILL);
            reap(status, 0);
            break;
        }
        ::usleep(2000);
    }
    pid = -1;
}

bool RepairProcess::reap(int& status, int options)
{
    std::lock_guard<std::mutex> lock(reapMutex);
    const pid_t child = pid.load();
    if (child <= 0)
        return true;
    pid_t got;
    do
        got = ::waitpid(child, &status, options);
    while (got < 0 && errno == EINTR);
    if (got == 0)
        return false; // still running
    pid = -1; // reaped (or not ours any more): its pid may be reused from now on
    return true;
}

void RepairProcess::kill()
{
    std::lock_guard<std::mutex> lock(reapMutex);
    const pid_t child = pid.load();
    if (child > 0)
        ::kill(child, SIGKILL);
}

RepairProcess::WaitOutcome RepairProcess::request(const QByteArray& message, QByteArray& reply,
                                                  const std::function<bool()>& stopRequested)
{
    lastSignal = 0;
    if (!ensureStarted())
        return WaitOutcome::Unavailable;
    if (!WorkerProtocol::writeMessage(requestFd, message)) {
        end();
        return WaitOutcome::Crashed;
    }
    QElapsedTimer clock;
    clock.start();
    qint64 stopAskedAt = -1;
    for (;;) {
        switch (WorkerProtocol::readMessage(replyFd, reply, kPollSliceMs)) {
        case WorkerProtocol::ReadOutcome::Message:
            return WaitOutcome::Reply; // after a stop request, what the repair had when it stopped
        case WorkerProtocol::ReadOutcome::Closed: {
            int status = 0;
            reap(status, 0);
            lastSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            closeChannels();
            pid = -1;
            if (lastSignal == SIGXCPU)
                return WaitOutcome::TimedOut;
            return stopAskedAt >= 0 ? WaitOutcome::Stopped : WaitOutcome::Crashed;
        }
        case WorkerProtocol::ReadOutcome::TimedOut:
            break;
        }
        if (stopAskedAt < 0 && stopRequested && stopRequested()) {
            ::kill(pid, SIGUSR1); // the repair stops between two candidates
            stopAskedAt = clock.elapsed();
        }
        if (stopAskedAt >= 0 && clock.elapsed() - stopAskedAt > kStopGraceMs) {
            end();
            return WaitOutcome::Stopped;
        }
        if (clock.elapsed() > qint64(settings.timeoutSeconds) * 1000) {
            end();
            return WaitOutcome::TimedOut;
        }
    }
}

QString RepairProcess::failureText(WaitOutcome outcome) const
{
    switch (outcome) {
    case WaitOutcome::Crashed:
        // SIGKILL comes from outside, never from a decoder's fault: most
        // often the system's out-of-memory killer, else a user.
        if (lastSignal == SIGKILL)
            return QStringLiteral("the worker was ended by signal 9 (out of memory?)");
        if (lastSignal == SIGTERM || lastSignal == SIGINT || lastSignal == SIGHUP)
            return QStringLiteral("the worker was ended by signal %1").arg(lastSignal);
        return lastSignal != 0 ? QStringLiteral("the decoder crashed on this file (signal %1)").arg(lastSignal)
                               : QStringLiteral("the decoder crashed on this file");
    case WaitOutcome::TimedOut:
        return QStringLiteral("timed out after %1 s").arg(settings.timeoutSeconds);
    case WaitOutcome::Stopped:
        return QStringLiteral("cancelled");
    case WaitOutcome::Unavailable:
        return QStringLiteral("cannot start a worker process (%1)").arg(settings.program);
    case WaitOutcome::Reply:
        break;
    }
    return QString();
}

JobReport RepairProcess::repair(const RepairJob& job, const QByteArray* sample, int sharedSampleFd,
                                quint64 sampleGeneration, const std::function<bool()>& stopRequested)
{
    JobReport report;
    report.file = job.path;
    report.strategy = plannedStrategyName(job);
    const bool started = ensureStarted();
    if (job.withSample && sample != nullptr && started && sampleGenerationSent != sampleGeneration) {
        const QByteArray message =
            sharedSampleFd >= 0 ? WorkerProtocol::sharedSampleMessage(sampleGeneration, sharedSampleFd, sample->size())
                                : WorkerProtocol::sampleMessage(sampleGeneration, *sample);
        if (WorkerProtocol::writeMessage(requestFd, message))
            sampleGenerationSent = sampleGeneration;
    }
    // An encoded output is written by the worker into a memory file of ours
    // and stays there until it is written out.
    std::shared_ptr<const int> outputFile;
    if (job.encodeOutput) {
        const int made = ::memfd_create("quillon-output", MFD_CLOEXEC);
        if (made >= 0)
            outputFile = std::shared_ptr<const int>(new int(made), [](const int* fd) {
                ::close(*fd);
                delete fd;
            });
    }
    QByteArray reply;
    const WaitOutcome outcome = request(
        WorkerProtocol::repairMessage(nextId++, job, settings.timeoutSeconds, outputFile ? *outputFile : -1), reply,
        stopRequested);
    const bool read =
        outcome == WaitOutcome::Reply && WorkerProtocol::readReport(reply, report, replyFileFd, outputFile);
    emptyReplyFile();
    if (read)
        return report;
    report.ok = false;
    report.error = outcome == WaitOutcome::Reply ? QStringLiteral("the worker's answer was unreadable")
                                                 : failureText(outcome);
    return report;
}

cv::Mat RepairProcess::preview(const QString& path, int longestSide, const std::function<bool()>& stopRequested,
                               PreviewKind kind)
{
    QByteArray reply;
    cv::Mat image;
    if (request(WorkerProtocol::previewMessage(nextId++, path, longestSide, settings.timeoutSeconds, kind), reply,
                stopRequested) == WaitOutcome::Reply)
        WorkerProtocol::readPreviewImage(reply, image, replyFileFd);
    emptyReplyFile();
    return image;
}
