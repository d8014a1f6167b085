#include "background_writes.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QThread>
#include <QtConcurrent>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// One core is left to the window: with every core encoding, its thread was
// kept waiting up to a quarter of a second at a time (measured on two cores).
BackgroundWrites::BackgroundWrites() : atOnce(qMax(1, QThread::idealThreadCount() - 1))
{
    pool.setMaxThreadCount(atOnce);
}

BackgroundWrites::~BackgroundWrites()
{
    finish();
}

void BackgroundWrites::waitForWrite(int index)
{
    Write& write = writes[index];
    if (write.ended)
        return;
    if (!write.result.isFinished()) {
        QFutureWatcher<bool> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(write.result);
        if (!watcher.isFinished())
            loop.exec();
    }
    write.ok = write.result.result();
    write.ended = true;
    ++endedCount;
}

void BackgroundWrites::waitFor(const QString& path)
{
    for (int i = 0; i < writes.size(); ++i) {
        if (!writes.at(i).ended && writes.at(i).path == path)
            waitForWrite(i);
    }
}

void BackgroundWrites::start(int row, const QString& path, const std::function<bool()>& write)
{
    waitFor(path);
    // A free place: the oldest write still under way ends first.
    for (int i = 0; i < writes.size() && writes.size() - endedCount >= atOnce; ++i)
        waitForWrite(i);
    // An exception on the pool thread is that file's failure, never the window's end.
    const std::function<bool()> guarded = [write] {
        // Encoding yields the processor to the window's thread, which keeps
        // painting and answering meanwhile. Per thread on Linux; the pool's
        // threads are this command's only.
        ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 5);
        try {
            return write();
        } catch (...) {
            return false;
        }
    };
    writes.append({row, path, QtConcurrent::run(&pool, guarded)});
}

QVector<int> BackgroundWrites::finish()
{
    QVector<int> written;
    for (int i = 0; i < writes.size(); ++i) {
        waitForWrite(i);
        if (writes.at(i).ok)
            written.append(writes.at(i).row);
    }
    return written;
}
