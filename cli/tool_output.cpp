/*
 * Sends Qt's log messages and the tool's own text to one stream, which is a private copy of
 * standard error once the original has been pointed at /dev/null.
 */
#include "tool_output.h"

#include <QLoggingCategory>
#include <QString>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

bool verboseLog = false;
std::FILE* diagnostics = stderr;

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if ((type == QtDebugMsg || type == QtWarningMsg || type == QtInfoMsg) && !verboseLog)
        return;
    std::fprintf(diagnostics, "%s\n", message.toLocal8Bit().constData());
}

void quietLibraryWarnings()
{
#ifdef Q_OS_UNIX
    const int ownCopy = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    // If either descriptor cannot be had, messages keep going to plain standard error.
    if (ownCopy < 0 || null < 0)
        return;
    std::FILE* own = ::fdopen(ownCopy, "w");
    if (own == nullptr)
        return;
    // Text already buffered must reach the real standard error before the descriptor is replaced.
    std::fflush(stderr);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
    diagnostics = own;
#endif
}

} // namespace

std::FILE* setUpToolOutput(bool verbose)
{
    verboseLog = verbose;
    if (verboseLog)
        QLoggingCategory::setFilterRules(QStringLiteral("quillon.*.debug=true"));
    else
        quietLibraryWarnings();
    qInstallMessageHandler(messageHandler);
    return diagnostics;
}
