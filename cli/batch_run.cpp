#include "batch_run.h"

#include "file_reading.h"
#include "file_times.h"
#include "file_report.h"
#include "interruption.h"
#include "output_commit.h"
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

QVector<RepairJob> planJobs(const CliOptions& options)
{
    QVector<RepairJob> jobs(options.files.size());
    for (int i = 0; i < options.files.size(); ++i) {
        RepairJob& job = jobs[i];
        job.path = options.files.at(i);
        job.withSample = !options.sample.isEmpty();
        job.format = options.format;
        job.quality = options.quality;
        job.keepOrientation = options.keepOrientation;
        job.keepMetadata = !options.stripMetadata;
        job.encodeOutput = !options.outputDir.isEmpty();
    }
    return jobs;
}

// Where a run's outputs go: the folder, opened once, and the names handed
// out so far. Outputs are written here, in input order, once their file's
// report is in: which of two same-named photos gets the numbered name never
// depends on which one finished first, and a worker ended half-way leaves
// no file. Nothing is ever replaced: a name taken by anything (an input,
// the sample, an earlier run's file, a link, a name that differs only in
// letter case on a FAT card) gets the next free number.
class OutputWriter
{
public:
    OutputWriter(const OutputFolder& folder, const QStringList& readFiles) : folder(folder), planner(readFiles)
    {
        if (folder.isOpen()) {
            folder.removeAbandonedPartials();
            planner.reserveExistingNames(folder.path());
        }
    }

    void write(JobReport& report, const QString& format)
    {
        if (!hasOutput(report))
            return;
        const QString wanted =
            report.outputIsThumbnail ? thumbnailFileName(report.file) : repairedFileName(report.file, format);
        const QString first = QFileInfo(planner.claim(folder.filePath(wanted))).fileName();
        QString error;
        // A repaired photo is dated the day it was taken; a thumbnail is not the photo.
        const QDateTime dated = report.outputIsThumbnail ? QDateTime() : report.metadata.takenAt();
        const QString written = folder.writeNew(
            first, outputContents(report, dated),
            [&](const QString&) { return QFileInfo(planner.claim(folder.filePath(wanted))).fileName(); }, &error);
        releaseOutput(report);
        if (!written.isEmpty()) {
            (report.outputIsThumbnail ? report.thumbnailOutput : report.output) = folder.filePath(written);
            return;
        }
        if (!report.outputIsThumbnail)
            report.ok = false;
        report.error = report.writeError = error;
    }

private:
    OutputFolder folder;
    OutputNamePlanner planner;
};

// A file's report, and whether its repair ended before the run was
// interrupted (a repair cut short is not reported, and writes nothing).
struct Outcome
{
    JobReport report;
    bool finished = false;
};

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

int runBatch(const CliOptions& options, InterruptionWatch& interruption, std::FILE* diagnostics)
{
    interruption.stopRunOnSignal();
    OutputFolder folder;
    if (!options.outputDir.isEmpty()) {
        QString reason;
        folder = OutputFolder::open(options.outputDir, true, &reason);
        if (!folder.isOpen()) {
            std::fprintf(diagnostics, "quillon-repair: %s\n", printableFileName(reason).toLocal8Bit().constData());
            // A script reading the report still learns the fate of every file.
            if (options.json) {
                for (const QString& file : options.files) {
                    JobReport report;
                    report.file = file;
                    report.error = report.writeError = reason;
                    printReport(report, true);
                }
            }
            return 2;
        }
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
    settings.worker.program = RepairService::defaultWorkerProgram();
    settings.worker.verbose = options.verbose;
    settings.worker.timeoutSeconds = options.timeoutSeconds;
    RepairService service(settings);
    service.setSample(sample);
    sample = QByteArray(); // the service holds it now (shared with its workers, not copied into each)

    QStringList readFiles = options.files;
    if (!options.sample.isEmpty())
        readFiles.append(options.sample);
    OutputWriter outputs(folder, readFiles);

    const QVector<RepairJob> jobs = planJobs(options);
    const std::function<bool()> stopRequested = [&interruption] { return interruption.interrupted(); };
    const auto run = [&service, &interruption, stopRequested](const RepairJob& job) {
        Outcome outcome;
        if (interruption.interrupted())
            return outcome;
        outcome.report = service.repair(job, stopRequested);
        outcome.finished = !interruption.interrupted();
        return outcome;
    };
    QThreadPool pool;
    pool.setMaxThreadCount(options.jobs);
    QVector<QFuture<Outcome>> futures;
    futures.reserve(jobs.size());
    for (const RepairJob& job : jobs)
        futures.append(QtConcurrent::run(&pool, [job, run] { return run(job); }));

    ProgressLine progressLine(options.files.size(), diagnostics);
    bool allOk = true;
    bool reportWritten = true;
    int done = 0;
    for (int i = 0; i < futures.size(); ++i) {
        progressLine.waitingFor(i, options.files.at(i));
        Outcome outcome = futures[i].result();
        if (outcome.finished && outcome.report.outOfMemory && !outcome.report.ok && options.jobs > 1) {
            // Other files were decoding beside it: try it again on its own.
            pool.waitForDone();
            outcome = run(jobs.at(i));
        }
        progressLine.clear();
        if (!outcome.finished)
            continue;
        outputs.write(outcome.report, options.format);
        allOk = allOk && outcome.report.ok;
        reportWritten = printReport(outcome.report, options.json) && reportWritten;
        ++done;
    }
    if (interruption.interrupted()) {
        std::fprintf(diagnostics, "quillon-repair: %s: %d of %d file(s) done\n",
                     InterruptionWatch::describe(interruption.signal()), done, int(futures.size()));
        return 128 + interruption.signal();
    }
    if (!reportWritten) {
        std::fprintf(diagnostics, "quillon-repair: cannot write the report to standard output\n");
        return 3;
    }
    return allOk ? 0 : 1;
}
