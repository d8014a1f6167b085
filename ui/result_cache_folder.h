#pragma once

#include <QString>

// The folder a window keeps its repaired pictures in: made in the user's
// cache folder (QStandardPaths::CacheLocation, on disk where the temporary
// folder may live in memory; the temporary folder only when that cannot be
// made), readable by the user only, and held (an advisory lock on it) for as
// long as the window lives. It goes with the window, also when the
// process ends through exit() (a lost display connection); what a killed
// window leaves is removed by the next window that starts, since no running
// window holds it any more.
class ResultCacheFolder
{
public:
    ResultCacheFolder();
    ~ResultCacheFolder();
    ResultCacheFolder(const ResultCacheFolder&) = delete;
    ResultCacheFolder& operator=(const ResultCacheFolder&) = delete;

    bool isValid() const { return lockFd >= 0; }
    QString path() const { return folderPath; }
    // Why the folder could not be made ("No space left on device in ~/.cache/...").
    QString error() const { return reason; }

    // Removes the cache folders of this user's windows that no running window
    // holds; returns how many went. Called once at start-up.
    static int removeAbandoned();

    // The name every cache folder starts with.
    static QString namePrefix();

    // Where the folders are made: the user's cache folder, made when missing;
    // the temporary folder when it cannot be. Empty when neither is usable.
    static QString parentFolder();

private:
    static int removeAbandonedIn(const QString& parent);

    QString folderPath;
    QString reason;
    int lockFd = -1;
};
