#pragma once

#include <QStringList>

// The repair-process mode of our own executable: `quillon-repair --worker PARENT_PID
// [--verbose] [--memory-limit BYTES]`, started by a RepairProcess, never by
// users. It reads requests on file descriptor 3 and answers on 4, runs each
// job with a CPU-time limit, and ends when its parent goes away.
bool isRepairProcessInvocation(int argc, char** argv);
int runRepairProcess(int argc, char** argv);

// The descriptors a worker talks on, and the memory file its replies put
// their large parts in (given with `--reply-file 5`).
constexpr int kWorkerRequestFd = 3;
constexpr int kWorkerReplyFd = 4;
constexpr int kWorkerReplyFileFd = 5;
