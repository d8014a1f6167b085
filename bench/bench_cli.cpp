// Times quillon-repair over a folder of camera-sized files that it makes
// itself: healthy 6000 x 4000 JPEGs with Exif thumbnails, damaged copies of
// them, and 25 MB RAW-like containers with a thumbnail and a 6000 x 4000
// preview. Prints wall time, CPU time and peak memory for --jobs 1 and for the
// default (one job per core), each in the tool's own process and in its
// worker processes, with the ratio of the two. A benchmark, not a test: it
// asserts nothing.
//
//   quillon-bench-cli [DIR] [--count N]
#include "fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStringList>
#include <opencv2/core.hpp>

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Fixtures;

namespace {

QByteArray rawContainer(const QByteArray& preview, int seed)
{
    const int target = 25 * 1024 * 1024;
    const QByteArray thumb = jpeg(160, 120, seed, 80);
    const int filler = qMax(4096, (target - preview.size() - thumb.size()) / 3);
    return rawLike({thumb, preview}, filler);
}

QStringList makeFiles(const QString& dirPath, int count)
{
    QDir dir(dirPath);
    dir.mkpath(".");
    QStringList files;
    const int raws = count / 5, healthy = (count - raws) / 2, damaged = count - raws - healthy;
    const int distinct = 4; // distinct pictures, written under many names
    QVector<QByteArray> pictures;
    for (int i = 0; i < distinct; ++i) {
        std::fprintf(stderr, "encoding picture %d of %d\n", i + 1, distinct);
        pictures.append(cameraSizedJpeg(i));
    }
    for (int i = 0; i < healthy; ++i) {
        const QString path = dir.filePath(QString("healthy_%1.jpg").arg(i, 3, 10, QChar('0')));
        if (!QFile::exists(path))
            writeFile(path, pictures[i % distinct]);
        files << path;
    }
    for (int i = 0; i < damaged; ++i) {
        QByteArray bytes = pictures[i % distinct];
        switch (i % 3) {
        case 0: // truncated: decodes whole with the rest in grey
            bytes.truncate(bytes.size() * 2 / 3);
            break;
        case 1: // main frame header broken: only the thumbnail comes out
            breakFrameHeader(bytes);
            break;
        default: // first bytes overwritten: carving from the thumbnail on
            bytes.replace(0, 2, QByteArray(2, '\0'));
            break;
        }
        const QString path = dir.filePath(QString("damaged_%1.jpg").arg(i, 3, 10, QChar('0')));
        if (!QFile::exists(path))
            writeFile(path, bytes);
        files << path;
    }
    for (int i = 0; i < raws; ++i) {
        const QString path = dir.filePath(QString("raw_%1.cr2").arg(i, 3, 10, QChar('0')));
        if (!QFile::exists(path))
            writeFile(path, rawContainer(pictures[i % distinct], i));
        files << path;
    }
    return files;
}

struct RunFigures
{
    double wallSeconds = 0, userSeconds = 0, systemSeconds = 0;
    long peakKiB = 0;
    int exitCode = -1;
};

RunFigures runTool(const QString& tool, const QStringList& arguments)
{
    QList<QByteArray> storage{tool.toLocal8Bit()};
    for (const QString& argument : arguments)
        storage << argument.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    RunFigures figures;
    QElapsedTimer timer;
    timer.start();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout))
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    figures.wallSeconds = timer.elapsed() / 1000.0;
    figures.userSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
    figures.systemSeconds = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    figures.peakKiB = usage.ru_maxrss;
    figures.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return figures;
}

qint64 totalBytes(const QStringList& files)
{
    qint64 total = 0;
    for (const QString& file : files)
        total += QFileInfo(file).size();
    return total;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int count = 100;
    const int countAt = args.indexOf("--count");
    if (countAt >= 0 && countAt + 1 < args.size()) {
        count = qMax(5, args.at(countAt + 1).toInt());
        args.removeAt(countAt + 1);
        args.removeAt(countAt);
    }
    const QString dir = args.isEmpty() ? QDir::temp().filePath("quillon-bench") : args.first();
    const QString tool = QDir(QCoreApplication::applicationDirPath()).filePath("quillon-repair");

    const QStringList files = makeFiles(dir + "/input", count);
    std::printf("%d files, %.0f MB in %s\n", int(files.size()), totalBytes(files) / 1e6, qPrintable(dir));
    // Each run twice: in the tool's own process (--no-isolation, as before
    // worker processes) and in its worker processes; the last column is the
    // isolated run's wall time over the in-process one's.
    std::printf("%-40s %9s %9s %9s %12s %5s %7s\n", "run", "wall s", "user s", "sys s", "peak MB", "exit",
                "ratio");
    const QList<QPair<QString, QStringList>> runs{
        {"--jobs 1, report only", {"--json", "--jobs", "1"}},
        {"default jobs, report only", {"--json"}},
        {"--jobs 1, --output jpg", {"--json", "--jobs", "1", "--output", dir + "/out1"}},
        {"default jobs, --output jpg", {"--json", "--output", dir + "/out2"}},
    };
    for (const auto& run : runs) {
        const RunFigures inProcess = runTool(tool, QStringList{"--no-isolation"} + run.second + files);
        const RunFigures isolated = runTool(tool, run.second + files);
        std::printf("%-40s %9.1f %9.1f %9.1f %12.0f %5d\n", qPrintable(run.first + ", in-process"),
                    inProcess.wallSeconds, inProcess.userSeconds, inProcess.systemSeconds,
                    inProcess.peakKiB / 1024.0, inProcess.exitCode);
        std::printf("%-40s %9.1f %9.1f %9.1f %12.0f %5d %7.3f\n", qPrintable(run.first + ", worker processes"),
                    isolated.wallSeconds, isolated.userSeconds, isolated.systemSeconds, isolated.peakKiB / 1024.0,
                    isolated.exitCode, isolated.wallSeconds / qMax(0.001, inProcess.wallSeconds));
        std::fflush(stdout);
    }
    return 0;
}
