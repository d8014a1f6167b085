#pragma once

#include <atomic>
#include <thread>

// SIGINT, SIGTERM and SIGHUP during a run: taken by one thread of their own
// (blocked in every other thread, so none of them is cut short mid-write).
// A run that asked for them (stopRunOnSignal) sees the first one recorded:
// it then stops its workers, writes what finished and ends with 128 + the
// signal's number; a second signal ends the process at once. Otherwise the
// first one does.
class InterruptionWatch
{
public:
    // Blocks the signals in the calling thread and every thread it starts
    // afterwards: construct before any other thread.
    InterruptionWatch();
    ~InterruptionWatch();
    InterruptionWatch(const InterruptionWatch&) = delete;
    InterruptionWatch& operator=(const InterruptionWatch&) = delete;

    // The signal that interrupted the run; 0 while none has.
    int signal() const { return received.load(); }
    bool interrupted() const { return received.load() != 0; }

    // Until a run says it stops on its own (the batch run does), the first
    // signal ends the process at once, as by default (outputs are linked in
    // only when whole, so none is left half-written).
    void stopRunOnSignal() { immediate.store(false); }

    // "interrupted", "terminated" or "hung up" for the run's last words.
    static const char* describe(int signalNumber);

private:
    std::atomic<int> received{0};
    std::atomic<bool> immediate{true};
    std::thread watcher;
};
