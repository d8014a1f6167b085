#include "batch_run.h"

#include "file_reading.h"
#include "file_report.h"
#include "image_export.h"
#include "output_naming.h"
#include "repair_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFuture>
#include <QThreadPool>
#include <QVector>
#include <QtConcurrent>

#include <cstdio>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

// The job of every input, its output paths fixed in input order before any
// work starts, so that which of two same-named photos gets the numbered name
// never depends on which one finished first. No output lands on a file the
// run reads.
QVector<RepairJob> planJobs(const CliOptions& options)
{
    QVector<RepairJob> jobs(options.files.size());
    QStringList readFiles = options.files;
    if (!options.sample.isEmpty())
        readFiles.append(options.sample);
    OutputNamePlanner planner(readFiles);
    const QDir dir(options.outputDir);
    for (int i = 0; i < options.files.size(); ++i) {
        RepairJob& job = jobs[i];
        job.path = options.files.at(i);
        job.withSample = !options.sample.isEmpty();
        job.format = options.format;
        job.quality = options.quality;
        job.keepOrientation = options.keepOrientation;
        if (!options.outputDir.isEmpty()) {
            job.repairedPath = planner.claim(dir.filePath(repairedFileName(job.path, options.format)));
            job.thumbnailPath = planner.claim(dir.filePath(thumbnailFileName(job.path)));
        }
    }
    return jobs;
}

// On a terminal only: the file being waited on, and the pace so far.
class ProgressLine
{
public:
    ProgressLine(int total, std::FILE* out) : total(total), out(out), enabled(isatty(fileno(out)) != 0)
    {
        clock.start();
    }

    void waitingFor(int done, const QString& file)
    {
        if (!enabled)
            return;
        const double seconds = clock.elapsed() / 1000.0;
        const QString pace = done > 0 && seconds > 0 ? QStringLiteral(", %1 files/s").arg(done / seconds, 0, 'f', 1)
                                                     : QString();
        std::fprintf(out, "\r\033[K[%d/%d] %s%s", done + 1, total,
                     printableFileName(QFileInfo(file).fileName()).toLocal8Bit().constData(),
                     pace.toLocal8Bit().constData());
        std::fflush(out);
    }

    void clear()
    {
        if (enabled) {
            std::fprintf(out, "\r\033[K");
            std::fflush(out);
        }
    }

private:
    int total;
    std::FILE* out;
    bool enabled;
    QElapsedTimer clock;
};

// False when standard output cannot take the line (a full disk, a closed pipe).
bool printReport(const JobReport& report, bool json)
{
    const QByteArray line = json ? reportToJsonLine(report) : reportToTextLine(report).toLocal8Bit();
    const size_t written = std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    return written == size_t(line.size()) && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

} // namespace

int runBatch(const CliOptions& options, std::FILE* diagnostics)
{
    if (!options.outputDir.isEmpty() && !QDir().mkpath(options.outputDir)) {
        std::fprintf(diagnostics, "quillon-repair: cannot create the output folder %s\n",
                     printableFileName(options.outputDir).toLocal8Bit().constData());
        return 2;
    }
    // The sample is read once for the whole run.
    QByteArray sample;
    if (!options.sample.isEmpty()) {
        const PhotoFileRead read = readPhotoFile(options.sample);
        if (!read.ok) {
            std::fprintf(diagnostics, "quillon-repair: cannot read the sample file %s: %s\n",
                         printableFileName(options.sample).toLocal8Bit().constData(),
                         read.problem.toLocal8Bit().constData());
            return 2;
        }
        sample = read.bytes;
    }

    RepairService::Settings settings;
    settings.isolated = options.isolated;
    settings.workers = options.jobs;
    settings.worker.program = QCoreApplication::applicationFilePath();
    settings.worker.verbose = options.verbose;
    settings.worker.timeoutSeconds = options.timeoutSeconds;
    RepairService service(settings);
    service.setSample(sample);

    const QVector<RepairJob> jobs = planJobs(options);
    QThreadPool pool;
    pool.setMaxThreadCount(options.jobs);
    QVector<QFuture<JobReport>> futures;
    futures.reserve(jobs.size());
    for (const RepairJob& job : jobs)
        futures.append(QtConcurrent::run(&pool, [job, &service] { return service.repair(job); }));

    ProgressLine progressLine(options.files.size(), diagnostics);
    bool allOk = true;
    bool reportWritten = true;
    for (int i = 0; i < futures.size(); ++i) {
        progressLine.waitingFor(i, options.files.at(i));
        JobReport report = futures[i].result();
        if (report.outOfMemory && !report.ok && options.jobs > 1) {
            // Other files were decoding beside it: try it again on its own.
            pool.waitForDone();
            report = service.repair(jobs.at(i));
        }
        allOk = allOk && report.ok;
        progressLine.clear();
        reportWritten = printReport(report, options.json) && reportWritten;
    }
    if (!reportWritten) {
        std::fprintf(diagnostics, "quillon-repair: cannot write the report to standard output\n");
        return 3;
    }
    return allOk ? 0 : 1;
}
