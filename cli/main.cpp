// quillon-repair: the repair engine from a shell, for whole folders and scripts.
#include "batch_run.h"
#include "cli_options.h"
#include "learn_camera.h"
#include "file_name_codec.h"
#include "image_decoding.h"
#include "interruption.h"
#include "quillon_version.h"
#include "scan_run.h"
#include "repair_process_main.h"

#include <QLoggingCategory>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

bool verboseLog = false;
std::FILE* diagnostics = stderr;

// The engine's progress notes are debug lines; a script wants only the report
// on standard output, so they are shown on request.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if ((type == QtDebugMsg || type == QtWarningMsg || type == QtInfoMsg) && !verboseLog)
        return;
    std::fprintf(diagnostics, "%s\n", message.toLocal8Bit().constData());
}

// The decoders' libraries print their warnings ("Corrupt JPEG data...") on
// standard error themselves, thousands for one hostile file. Unless the user
// asks for them, standard error goes to /dev/null and the tool's own
// messages to a copy of it.
void quietLibraryWarnings()
{
#ifdef Q_OS_UNIX
    const int ownCopy = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (ownCopy < 0 || null < 0)
        return;
    std::FILE* own = ::fdopen(ownCopy, "w");
    if (own == nullptr)
        return;
    std::fflush(stderr);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
    diagnostics = own;
#endif
}

} // namespace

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
    QString message;
    switch (parseCommandLine(QCoreApplication::arguments(), options, message)) {
    case ParseOutcome::ExitOk:
        std::fprintf(stdout, "%s\n", message.toLocal8Bit().constData());
        return std::fflush(stdout) == 0 ? 0 : 3;
    case ParseOutcome::UsageError:
        std::fprintf(stderr, "quillon-repair: %s\nTry 'quillon-repair --help'.\n",
                     message.toLocal8Bit().constData());
        return 2;
    case ParseOutcome::Run:
        break;
    }

    if (!options.learnCamera.isEmpty())
        return learnCamera(options.learnCamera, stdout, stderr);
    verboseLog = options.verbose;
    if (verboseLog)
        QLoggingCategory::setFilterRules(QStringLiteral("quillon.*.debug=true"));
    else
        quietLibraryWarnings();
    initialiseDecoders(verboseLog);
    qInstallMessageHandler(messageHandler);
    if (!options.scanSource.isEmpty())
        return runScan(options, interruption, diagnostics);
    return runBatch(options, interruption, diagnostics);
}
