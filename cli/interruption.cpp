/*
 * Turns the interrupting signals into a number the run can read. The constructor blocks them and
 * starts a thread that collects them with sigwait; the destructor wakes that thread with SIGUSR2
 * and joins it.
 */
#include "interruption.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace {

sigset_t watchedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR2); // the watch's own wake-up at the end of the run
    return set;
}

} // namespace

InterruptionWatch::InterruptionWatch()
{
    // Blocked before the thread starts, since a new thread inherits the mask and sigwait needs its
    // signals blocked.
    const sigset_t set = watchedSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    watcher = std::thread([this, set] {
        for (;;) {
            int number = 0;
            if (::sigwait(&set, &number) != 0)
                continue;
            if (number == SIGUSR2)
                return;
            if (immediate.load())
                ::_exit(128 + number);
            // Ends with the first signal's number: SIGINT, then SIGTERM, gives 128 + 2 = 130.
            if (received.load() != 0) // the second: at once, as the user insists
                ::_exit(128 + received.load());
            received.store(number);
        }
    });
}

InterruptionWatch::~InterruptionWatch()
{
    ::pthread_kill(watcher.native_handle(), SIGUSR2);
    watcher.join();
}

const char* InterruptionWatch::describe(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT:
        return "interrupted";
    case SIGTERM:
        return "terminated";
    case SIGHUP:
        return "hung up";
    default:
        return "stopped";
    }
}
