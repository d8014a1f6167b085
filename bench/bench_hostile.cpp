// Feeds the hostile fixtures (headers that claim far more than their files
// hold) to the engine, each in a child process of its own, and prints the
// wall time and the child's peak memory for the batch repair and for the list
// preview. These are the figures behind the README's memory and time bounds.
// A benchmark, not a test: it asserts nothing.
//
//   quillon-bench-hostile
#include "format_table.h"
#include "hostile_fixtures.h"
#include "repair_strategy.h"

#include <QElapsedTimer>

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Measured
{
    double seconds = 0;
    double peakMegabytes = 0;
    QString outcome;
};

// Runs `work` in a forked child; the child writes a one-line outcome into a pipe.
template <typename Work>
Measured inChild(Work work)
{
    Measured measured;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return measured;
    QElapsedTimer clock;
    clock.start();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        const QByteArray outcome = work().toUtf8();
        (void)!::write(pipeEnds[1], outcome.constData(), size_t(outcome.size()));
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    char buffer[256] = {};
    const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer - 1);
    ::close(pipeEnds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    measured.seconds = clock.elapsed() / 1000.0;
    measured.peakMegabytes = usage.ru_maxrss / 1024.0;
    measured.outcome = got > 0 ? QString::fromUtf8(buffer, int(got)) : QStringLiteral("(child failed)");
    return measured;
}

QString describe(const RepairResult& result)
{
    if (result.ok())
        return QStringLiteral("%1x%2 %3%4").arg(result.image.cols).arg(result.image.rows).arg(recoveryName(result.recovery),
                                                                                              result.budgetSpent ? ", budget spent" : "");
    return result.why;
}

} // namespace

int main()
{
    std::printf("%-34s %8s %10s  %s\n", "file (bytes)", "time s", "peak MB", "repair outcome / preview");
    for (const HostileFixtures::Hostile& hostile : HostileFixtures::all()) {
        const Measured repair = inChild([&] {
            RepairContext context;
            return describe(repairFileBytes(hostile.name, hostile.bytes, context));
        });
        const Measured preview = inChild([&] {
            RepairContext context;
            const cv::Mat image = repairHandlerForPath(hostile.name).preview(hostile.bytes, 240, context);
            return image.empty() ? QStringLiteral("no preview") : QStringLiteral("%1x%2").arg(image.cols).arg(image.rows);
        });
        const QString label = QStringLiteral("%1 (%2)").arg(hostile.name).arg(hostile.bytes.size());
        std::printf("%-34s %8.2f %10.1f  repair: %s\n", label.toUtf8().constData(), repair.seconds,
                    repair.peakMegabytes, repair.outcome.toUtf8().constData());
        std::printf("%-34s %8.2f %10.1f  preview: %s\n", "", preview.seconds, preview.peakMegabytes,
                    preview.outcome.toUtf8().constData());
    }
    return 0;
}
