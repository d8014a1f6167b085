// quillon-repair-process: the program that holds every codec. The tool
// starts it for each of its repair processes, and hands it the runs that
// need the codecs in one process (card scans, learning a camera, repairs
// without repair processes); the window starts it for its repair processes.
// Its command line is the tool's.
#include "batch_run.h"
#include "cli_options.h"
#include "learn_camera.h"
#include "file_name_codec.h"
#include "image_decoding.h"
#include "interruption.h"
#include "quillon_version.h"
#include "scan_run.h"
#include "repair_process_main.h"
#include "tool_output.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char* argv[])
{
    if (isRepairProcessInvocation(argc, argv))
        return runRepairProcess(argc, argv);
    // A closed pipe on standard output is a failed write (status 3), not
    // the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread starts: the interrupting signals go to the watch only.
    InterruptionWatch interruption;
    installFileNameCodec();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quillon-repair");
    QCoreApplication::setApplicationVersion(QUILLON_VERSION);

    CliOptions options;
    const int status = parseOrExit(QCoreApplication::arguments(), options);
    if (status >= 0)
        return status;

    if (!options.learnCamera.isEmpty())
        return learnCamera(options.learnCamera, stdout, stderr);
    std::FILE* diagnostics = setUpToolOutput(options.verbose);
    initialiseDecoders(options.verbose);
    if (!options.scanSource.isEmpty())
        return runScan(options, interruption, diagnostics);
    return runBatch(options, interruption, diagnostics);
}
