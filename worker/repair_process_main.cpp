#include "repair_process_main.h"

#include "file_name_codec.h"
#include "image_decoding.h"
#include "repair_job.h"
#include "worker_protocol.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>


#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

std::atomic<bool> stopFlag{false};
std::atomic<bool> busy{false}; // a request is being handled
pid_t parentProcess = 0;
int replyFile = -1; // the parent's shared reply file, when it gave one

// The sample shared by the parent: its memory file mapped read-only, the
// same pages in every worker. Replaced by the next sample.
class SharedSampleMapping
{
public:
    ~SharedSampleMapping() { release(); }
    bool map(pid_t parent, int fd, qint64 size, QByteArray& sample)
    {
        release();
        sample = QByteArray();
        const QByteArray path = "/proc/" + QByteArray::number(qint64(parent)) + "/fd/" + QByteArray::number(fd);
        const int own = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (own < 0)
            return false;
        struct stat info;
        if (::fstat(own, &info) != 0 || info.st_size != size || size > kMaxSampleBytes) {
            ::close(own);
            return false;
        }
        if (size > 0) {
            void* at = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, own, 0);
            if (at == MAP_FAILED) {
                ::close(own);
                return false;
            }
            address = at;
            length = size_t(size);
        }
        ::close(own);
        sample = size > 0 ? QByteArray::fromRawData(static_cast<const char*>(address), int(size)) : QByteArray("");
        return true;
    }

private:
    static constexpr qint64 kMaxSampleBytes = qint64(1) << 30;
    void release()
    {
        if (address != nullptr)
            ::munmap(address, length);
        address = nullptr;
        length = 0;
    }
    void* address = nullptr;
    size_t length = 0;
};

// The parent's memory file for a job's output, opened here; -1 when there is
// none or it cannot be opened (the output then goes the usual way).
int openOutputFile(int parentFd)
{
    if (parentFd < 0 || parentProcess == 0)
        return -1;
    const QByteArray path =
        "/proc/" + QByteArray::number(qint64(parentProcess)) + "/fd/" + QByteArray::number(parentFd);
    const int own = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    struct stat info{};
    if (own >= 0 && (::fstat(own, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0)) {
        ::close(own);
        return -1;
    }
    return own;
}

void onStopSignal(int)
{
    stopFlag.store(true);
}

// A test-only fault, named by QUILLON_WORKER_FAULT ("crash:NAME", "kill:NAME",
// "hang:NAME"): the worker crashes (SIGSEGV), is killed (SIGKILL) or hangs on
// every file whose path contains NAME. It lets tests show that a decoder's
// crash or hang costs one file only.
void injectFault(const QString& path)
{
    static const QByteArray fault = qgetenv("QUILLON_WORKER_FAULT");
    if (fault.isEmpty())
        return;
    const int colon = fault.indexOf(':');
    const QByteArray what = fault.left(colon);
    const QString name = QString::fromLocal8Bit(fault.mid(colon + 1));
    if (colon < 0 || name.isEmpty() || !path.contains(name))
        return;
    if (what == "crash") {
        std::signal(SIGSEGV, SIG_DFL); // past any handler a sanitizer installed: the plain crash
        std::raise(SIGSEGV);
    }
    if (what == "kill")
        std::raise(SIGKILL);
    if (what == "hang") {
        for (;;)
            ::pause();
    }
}

// The CPU time this job may take, on top of what the worker used so far; past
// it the kernel ends the worker (SIGXCPU).
void limitCpuTime(int seconds)
{
    if (seconds <= 0)
        return;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlimit limit{};
    ::getrlimit(RLIMIT_CPU, &limit);
    const rlim_t soft = used + rlim_t(seconds);
    if (limit.rlim_max != RLIM_INFINITY && soft > limit.rlim_max)
        return;
    limit.rlim_cur = soft;
    ::setrlimit(RLIMIT_CPU, &limit);
}

void limitMemory(qint64 bytes)
{
#ifdef QUILLON_UNDER_ADDRESS_SANITIZER
    Q_UNUSED(bytes); // the sanitizer reserves far more address space than any limit allows
#else
    if (bytes <= 0)
        return;
    rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
}

void redirectToNull(int fd)
{
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, fd);
        ::close(null);
    }
}

bool handle(const QByteArray& payload, QByteArray& sample)
{
    using namespace WorkerProtocol;
    Kind kind{};
    quint64 id = 0;
    if (!readHeader(payload, kind, id))
        return false;
    stopFlag.store(false);
    const auto stopRequested = [] { return stopFlag.load(); };
    switch (kind) {
    case Kind::Sample:
        return readSample(payload, sample);
    case Kind::SharedSample: {
        static SharedSampleMapping mapping;
        int fd = -1;
        qint64 size = 0;
        if (!readSharedSample(payload, fd, size))
            return false;
        mapping.map(parentProcess, fd, size, sample); // on failure no sample: its jobs say so
        return true;
    }
    case Kind::Repair: {
        RepairJob job;
        int cpuSeconds = 0, parentOutputFile = -1;
        if (!readRepair(payload, job, cpuSeconds, parentOutputFile))
            return false;
        limitCpuTime(cpuSeconds);
        injectFault(job.path);
        if (job.withSample && sample.isNull()) {
            JobReport report;
            report.file = job.path;
            report.strategy = plannedStrategyName(job);
            report.error = QStringLiteral("the sample could not be shared with the worker process");
            return writeMessage(kWorkerReplyFd, reportMessage(id, report));
        }
        const JobReport report = runRepairJob(job, sample.isNull() ? nullptr : &sample, stopRequested);
        const int outputFile = openOutputFile(parentOutputFile);
        const QByteArray reply = reportMessage(id, report, replyFile, outputFile);
        if (outputFile >= 0)
            ::close(outputFile);
        return writeMessage(kWorkerReplyFd, reply);
    }
    case Kind::Preview: {
        QString path;
        int side = 0, cpuSeconds = 0;
        PreviewKind kind = PreviewKind::List;
        if (!readPreview(payload, path, side, cpuSeconds, kind))
            return false;
        limitCpuTime(cpuSeconds);
        injectFault(path);
        return writeMessage(kWorkerReplyFd,
                            previewImageMessage(id, runPreviewJob(path, side, stopRequested, kind), replyFile));
    }
    default:
        return false;
    }
}

} // namespace

bool isRepairProcessInvocation(int argc, char** argv)
{
    return argc >= 2 && std::strcmp(argv[1], "--worker") == 0;
}

int runRepairProcess(int argc, char** argv)
{
    const pid_t parent = argc >= 3 ? pid_t(std::atoll(argv[2])) : 0;
    parentProcess = parent;
    bool verbose = false;
    qint64 memoryLimit = 0;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else if (std::strcmp(argv[i], "--memory-limit") == 0 && i + 1 < argc)
            memoryLimit = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--reply-file") == 0 && i + 1 < argc)
            replyFile = std::atoi(argv[++i]) == kWorkerReplyFileFd ? kWorkerReplyFileFd : -1;
        else if (std::strcmp(argv[i], "--nice") == 0 && i + 1 < argc)
            ::setpriority(PRIO_PROCESS, 0, std::atoi(argv[++i])); // best effort: a failure changes nothing
    }
    // No worker outlives the program that started it: an idle worker ends when
    // the request pipe closes, a busy one when this watch sees its parent gone.
    // (A parent-death signal would not do: it fires when the *thread* that
    // started the worker ends.)
    if (parent != 0 && ::getppid() != parent)
        return 0;
    if (parent != 0) {
        std::thread([parent] {
            for (;;) {
                ::usleep(250 * 1000);
                if (::getppid() == parent)
                    continue;
                // The repair under way stops at its next check and its file
                // is written whole or not at all (files are linked in only
                // once complete); then nothing is left to do for anyone.
                stopFlag.store(true);
                for (int waited = 0; waited < 40 && busy.load(); ++waited)
                    ::usleep(50 * 1000);
                ::_exit(0);
            }
        }).detach();
    }
    // Interrupting the tool or the window (Ctrl+C reaches the whole process
    // group, a service manager's stop every process of the service) is for
    // them to handle: they stop their workers themselves, and a worker whose
    // parent is gone ends on its own.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    ::sigaction(SIGUSR1, &stop, nullptr);

    // The protocol has its own descriptors: whatever a library prints on
    // standard output must not reach it.
    redirectToNull(STDOUT_FILENO);
    if (!verbose)
        redirectToNull(STDERR_FILENO);
    limitMemory(memoryLimit);
    installFileNameCodec();
    initialiseDecoders(verbose);

    QByteArray sample;
    QByteArray payload;
    while (WorkerProtocol::readMessage(kWorkerRequestFd, payload, -1) == WorkerProtocol::ReadOutcome::Message) {
        busy.store(true);
        const bool handled = handle(payload, sample);
        busy.store(false);
        if (!handled)
            return 1;
    }
    return 0; // the parent closed the pipe: the work is over
}
