#include "batch_run.h"

#include "file_reading.h"
#include "file_report.h"
#include "image_export.h"
#include "output_naming.h"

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

// Output paths for every input, fixed in input order before any work starts,
// so that which of two same-named photos gets the numbered name never depends
// on which one finished first. No output lands on a file the run reads.
QVector<PlannedOutputs> planOutputs(const CliOptions& options)
{
    QVector<PlannedOutputs> plans(options.files.size());
    if (options.outputDir.isEmpty())
        return plans;
    QStringList readFiles = options.files;
    if (!options.sample.isEmpty())
        readFiles.append(options.sample);
    OutputNamePlanner planner(readFiles);
    const QDir dir(options.outputDir);
    for (int i = 0; i < options.files.size(); ++i) {
        const QString& file = options.files.at(i);
        plans[i].repairedPath = planner.claim(dir.filePath(repairedFileName(file, options.format)));
        plans[i].thumbnailPath = planner.claim(dir.filePath(thumbnailFileName(file)));
    }
    return plans;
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
bool printReport(const FileReport& report, bool json)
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
    const QByteArray* samplePointer = options.sample.isEmpty() ? nullptr : &sample;

    const QVector<PlannedOutputs> plans = planOutputs(options);
    QThreadPool pool;
    pool.setMaxThreadCount(options.jobs);
    QVector<QFuture<FileReport>> futures;
    futures.reserve(options.files.size());
    for (int i = 0; i < options.files.size(); ++i) {
        const QString file = options.files.at(i);
        const PlannedOutputs plan = plans.at(i);
        futures.append(QtConcurrent::run(&pool, [file, plan, &options, samplePointer] {
            return repairFileForReport(file, plan, options, samplePointer);
        }));
    }

    ProgressLine progressLine(options.files.size(), diagnostics);
    bool allOk = true;
    bool reportWritten = true;
    for (int i = 0; i < futures.size(); ++i) {
        progressLine.waitingFor(i, options.files.at(i));
        FileReport report = futures[i].result();
        if (report.outOfMemory && !report.ok && options.jobs > 1) {
            // Other files were decoding beside it: try it again on its own.
            pool.waitForDone();
            report = repairFileForReport(options.files.at(i), plans.at(i), options, samplePointer);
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
