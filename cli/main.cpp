// quillon-repair: the repair engine from a shell, for whole folders and scripts.
#include "batch_run.h"
#include "cli_options.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

bool verboseLog = false;

// The engine's progress notes are debug lines; a script wants only the report
// on standard output, so they are shown on request.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg && !verboseLog)
        return;
    if (type == QtWarningMsg && !verboseLog)
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quillon-repair");
    QCoreApplication::setApplicationVersion("1.0.0");

    CliOptions options;
    QString message;
    switch (parseCommandLine(QCoreApplication::arguments(), options, message)) {
    case ParseOutcome::ExitOk:
        std::fprintf(stdout, "%s\n", message.toLocal8Bit().constData());
        return 0;
    case ParseOutcome::UsageError:
        std::fprintf(stderr, "quillon-repair: %s\nTry 'quillon-repair --help'.\n",
                     message.toLocal8Bit().constData());
        return 2;
    case ParseOutcome::Run:
        break;
    }

    verboseLog = options.verbose;
    qInstallMessageHandler(messageHandler);
    return runBatch(options);
}
