/*
 * Gives a window a private folder for its pictures and sees that it goes away again. The
 * constructor makes a uniquely named folder, locks it and registers it; the destructor removes it,
 * and an exit handler removes those still registered. The lock, held as long as the object lives,
 * marks the folder as in use. Folders left by a process that ended without either cleanup have a
 * free lock, which is how removeAbandoned() recognises them.
 */
#include "result_cache_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    // Anything but 0 would end the walk, leaving the rest in place after one entry that can't be
    // removed.
    return 0;
}

// FTW_DEPTH visits contents before their folder, since only an empty folder can be removed.
// FTW_PHYS keeps the walk from following symbolic links: the link goes, its target stays.
void removeTree(const std::string& path)
{
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The folders to remove should the process end through exit() (Qt ends a
// window whose display connection broke that way): plain standard-library
// state, never destroyed, so it is still there when exit handlers run.
struct LiveFolders
{
    std::mutex mutex;
    std::set<std::string> paths;
};

LiveFolders& liveFolders()
{
    static LiveFolders* const folders = [] {
        auto* created = new LiveFolders;
        // Registered once, with the set's creation. atexit takes a plain function, so the handler
        // can't capture the set and fetches it again.
        std::atexit([] {
            LiveFolders& live = liveFolders();
            std::lock_guard<std::mutex> lock(live.mutex);
            for (const std::string& path : live.paths)
                removeTree(path);
            live.paths.clear();
        });
        return created;
    }();
    return *folders;
}

} // namespace

QString ResultCacheFolder::namePrefix()
{
    return QStringLiteral("quillon-window-cache-");
}

namespace {

QString usableTempFolder()
{
    const QString temp = QDir::tempPath(); // Qt gives none for a TMPDIR that is not a folder
    return !temp.isEmpty() && QDir::isAbsolutePath(temp) ? temp : QString();
}

QString usableCacheFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        return QString();
    if (!QFileInfo(cache).isDir()) {
        // Made for the user alone, as the cache's contents are the user's photos.
        if (!QDir().mkpath(cache))
            return QString();
        // Only a folder made just now is restricted; one that already existed keeps its
        // permissions.
        QFile::setPermissions(cache, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return QFileInfo(cache).isWritable() ? cache : QString();
}

} // namespace

QString ResultCacheFolder::parentFolder()
{
    const QString cache = usableCacheFolder();
    return cache.isEmpty() ? usableTempFolder() : cache;
}

ResultCacheFolder::ResultCacheFolder()
{
    const QString temp = parentFolder();
    if (temp.isEmpty()) {
        reason = QStringLiteral("no cache folder (%1) and no temporary folder (TMPDIR %2)")
                     .arg(QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
                          QString::fromLocal8Bit(qgetenv("TMPDIR")));
        return;
    }
    // mkdtemp overwrites the XXXXXX in this buffer, so from then on it holds the real path. The
    // prefix must stay the one removeAbandonedIn() searches for.
    QByteArray pattern = QFile::encodeName(QDir(temp).filePath(namePrefix() + QStringLiteral("XXXXXX")));
    if (::mkdtemp(pattern.data()) == nullptr) { // mode 0700
        reason = QStringLiteral("%1 in %2").arg(QString::fromLocal8Bit(std::strerror(errno)), temp);
        return;
    }
    // The lock belongs to the open descriptor. Without O_CLOEXEC a program started from here would
    // inherit it and keep the folder locked after the window has gone.
    const int fd = ::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close and rmdir, which may change errno.
        reason = QStringLiteral("%1 in %2").arg(QString::fromLocal8Bit(std::strerror(errno)), temp);
        if (fd >= 0)
            ::close(fd);
        ::rmdir(pattern.constData());
        return;
    }
    lockFd = fd;
    folderPath = QFile::decodeName(pattern);
    LiveFolders& live = liveFolders();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.paths.insert(pattern.toStdString());
}

ResultCacheFolder::~ResultCacheFolder()
{
    if (lockFd < 0)
        return;
    const std::string path = QFile::encodeName(folderPath).toStdString();
    {
        LiveFolders& live = liveFolders();
        std::lock_guard<std::mutex> lock(live.mutex);
        // Unregistered first, so the exit handler won't go over this folder again.
        live.paths.erase(path);
    }
    // Removed while still locked, so that no sweep takes up the folder halfway; closing the
    // descriptor then frees the lock.
    removeTree(path);
    ::close(lockFd);
}

int ResultCacheFolder::removeAbandoned()
{
    // Both places: the temporary folder also holds what earlier versions left.
    QStringList parents;
    // parentFolder() falls back to the temporary folder when the cache folder can't be used, so
    // leftovers may lie in either.
    for (const QString& parent : {usableCacheFolder(), usableTempFolder()}) {
        if (!parent.isEmpty() && !parents.contains(parent))
            parents << parent;
    }
    int removed = 0;
    for (const QString& parent : parents)
        removed += removeAbandonedIn(parent);
    return removed;
}

int ResultCacheFolder::removeAbandonedIn(const QString& parent)
{
    const QDir temp(parent);
    int removed = 0;
    const QStringList names =
        temp.entryList({namePrefix() + QStringLiteral("*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(temp.filePath(name));
        // O_NOFOLLOW makes a symbolic link with a matching name fail to open, and it is skipped.
        // Each open has its own lock, so folders held by this same process are found locked too.
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info;
        // Only our own, and only when no window holds it: the lock is free.
        if (::fstat(fd, &info) == 0 && info.st_uid == ::getuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            removeTree(path.toStdString());
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}
