/*
 * Carries a Unix signal out of its handler, where hardly any call is allowed, through a pipe to a
 * notifier in the Qt event loop, which records the exit status and ends the loop.
 */
#include "exit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t received = 0;
int handledStatus = 0;

void onSignal(int number)
{
    if (received != 0)
        ::_exit(128 + received);
    received = number;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

void quitEventLoopOnSignals()
{
    // Both ends are non-blocking, so neither the handler's write nor the draining read below can
    // hang.
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        notifier->setEnabled(false);
        // SIGTERM is 15, so the status becomes 143.
        handledStatus = 128 + int(received);
        QCoreApplication::exit(handledStatus);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

int exitSignalStatus()
{
    return handledStatus;
}
