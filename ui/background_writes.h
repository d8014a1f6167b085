#pragma once

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QVector>

#include <functional>

// The files of a save or an export, written on threads of their own, one
// fewer at a time than there are cores, while the window keeps answering. Writes to one
// path keep their order: a write waits for an earlier one to the same path.
class BackgroundWrites
{
public:
    BackgroundWrites();
    ~BackgroundWrites();
    BackgroundWrites(const BackgroundWrites&) = delete;
    BackgroundWrites& operator=(const BackgroundWrites&) = delete;

    // Waits until no write to `path` is under way (so that whether it exists
    // can be asked), the window answering meanwhile.
    void waitFor(const QString& path);
    // Starts `write` of `row`'s file at `path`, once a place is free.
    void start(int row, const QString& path, const std::function<bool()>& write);
    // Waits for every write; the rows written, in the order they were started.
    QVector<int> finish();
    // Writes ended so far, successful or not.
    int ended() const { return endedCount; }

private:
    struct Write
    {
        int row;
        QString path;
        QFuture<bool> result;
        bool ok = false;
        bool ended = false;
    };
    void waitForWrite(int index);

    QVector<Write> writes;
    QThreadPool pool; // threads of its own, lowered below the window's
    int atOnce = 1;
    int endedCount = 0;
};
