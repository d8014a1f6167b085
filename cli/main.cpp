// quillon-repair: the repair engine from a shell, for whole folders and scripts.
//
// This program starts in a few milliseconds: it holds no codec. Each file is
// repaired in a repair process (quillon-repair-process, which holds them
// all), and the runs that need the codecs in one process (card scans,
// learning a camera, repairs without repair processes) are handed to that
// program whole.
#include "batch_run.h"
#include "cli_options.h"
#include "file_name_codec.h"
#include "interruption.h"
#include "quillon_version.h"
#include "repair_service.h"
#include "tool_output.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Runs the program with every codec on the same command line in place of
// this one; returns only when it cannot be started.
int handOver(char* argv[])
{
    const QString program = RepairService::defaultWorkerProgram();
    if (!program.isEmpty()) {
        const QByteArray path = program.toLocal8Bit();
        ::execv(path.constData(), argv);
    }
    std::fprintf(stderr, "quillon-repair: cannot start quillon-repair-process%s%s\n",
                 program.isEmpty() ? "" : " at ", program.toLocal8Bit().constData());
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    // A closed pipe on standard output is a failed write (status 3), not
    // the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    installFileNameCodec();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quillon-repair");
    QCoreApplication::setApplicationVersion(QUILLON_VERSION);
    if (argc >= 2 && qstrcmp(argv[1], "--worker") == 0)
        return handOver(argv); // a repair process asked of this program by an older caller

    CliOptions options;
    const int status = parseOrExit(QCoreApplication::arguments(), options);
    if (status >= 0)
        return status;
    if (!options.learnCamera.isEmpty() || !options.scanSource.isEmpty() || !options.isolated)
        return handOver(argv);

    if (RepairService::defaultWorkerProgram().isEmpty()) {
        std::fprintf(stderr, "quillon-repair: quillon-repair-process, which runs the repairs, is not installed "
                             "next to this program or in ../libexec/quillon/\n");
        return 2;
    }
    // Before the run starts its threads: the interrupting signals go to the
    // watch only.
    InterruptionWatch interruption;
    std::FILE* diagnostics = setUpToolOutput(options.verbose);
    return runBatch(options, interruption, diagnostics);
}
