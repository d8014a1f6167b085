#include "batch_run.h"

#include "file_report.h"
#include "image_export.h"
#include "output_naming.h"

#include <QDir>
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
// on which one finished first.
QVector<PlannedOutputs> planOutputs(const CliOptions& options)
{
    QVector<PlannedOutputs> plans(options.files.size());
    if (options.outputDir.isEmpty())
        return plans;
    OutputNamePlanner planner(options.files);
    const QDir dir(options.outputDir);
    for (int i = 0; i < options.files.size(); ++i) {
        const QString& file = options.files.at(i);
        plans[i].repairedPath = planner.claim(dir.filePath(repairedFileName(file, options.format)));
        plans[i].thumbnailPath = planner.claim(dir.filePath(thumbnailFileName(file)));
    }
    return plans;
}

class ProgressLine
{
public:
    explicit ProgressLine(int total) : total(total), enabled(isatty(fileno(stderr)) != 0) {}

    void show(int done, const QString& file)
    {
        if (!enabled)
            return;
        std::fprintf(stderr, "\r\033[K[%d/%d] %s", done, total,
                     QFileInfo(file).fileName().toLocal8Bit().constData());
        std::fflush(stderr);
    }

    void clear()
    {
        if (enabled) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
        }
    }

private:
    int total;
    bool enabled;
};

void printReport(const FileReport& report, bool json)
{
    const QByteArray line = json ? reportToJsonLine(report) : reportToTextLine(report).toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int runBatch(const CliOptions& options)
{
    if (!options.outputDir.isEmpty() && !QDir().mkpath(options.outputDir)) {
        std::fprintf(stderr, "quillon-repair: cannot create the output folder %s\n",
                     options.outputDir.toLocal8Bit().constData());
        return 2;
    }

    const QVector<PlannedOutputs> plans = planOutputs(options);
    QThreadPool pool;
    pool.setMaxThreadCount(options.jobs);

    // Each task repairs one file and writes its outputs; only the small report
    // comes back, so running ahead of a slow file holds no images.
    QVector<QFuture<FileReport>> futures;
    futures.reserve(options.files.size());
    for (int i = 0; i < options.files.size(); ++i) {
        const QString file = options.files.at(i);
        const PlannedOutputs plan = plans.at(i);
        futures.append(QtConcurrent::run(&pool, [file, plan, &options] {
            return repairFileForReport(file, plan, options);
        }));
    }

    ProgressLine progressLine(options.files.size());
    bool allOk = true;
    for (int i = 0; i < futures.size(); ++i) {
        const FileReport report = futures[i].result();
        progressLine.show(i + 1, report.file);
        allOk = allOk && report.ok;
        progressLine.clear();
        printReport(report, options.json);
    }
    return allOk ? 0 : 1;
}
