#include "result_cache_folder.h"

#include <QDir>
#include <QFile>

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
    return 0;
}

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

ResultCacheFolder::ResultCacheFolder()
{
    const QString temp = QDir::tempPath();
    if (temp.isEmpty() || !QDir::isAbsolutePath(temp)) { // Qt gives none for a TMPDIR that is not a folder
        reason = QStringLiteral("no temporary folder (TMPDIR %1)").arg(QString::fromLocal8Bit(qgetenv("TMPDIR")));
        return;
    }
    QByteArray pattern = QFile::encodeName(QDir(temp).filePath(namePrefix() + QStringLiteral("XXXXXX")));
    if (::mkdtemp(pattern.data()) == nullptr) { // mode 0700
        reason = QStringLiteral("%1 in %2").arg(QString::fromLocal8Bit(std::strerror(errno)), temp);
        return;
    }
    const int fd = ::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
        live.paths.erase(path);
    }
    removeTree(path);
    ::close(lockFd);
}

int ResultCacheFolder::removeAbandoned()
{
    if (QDir::tempPath().isEmpty() || !QDir::isAbsolutePath(QDir::tempPath()))
        return 0;
    const QDir temp(QDir::tempPath());
    int removed = 0;
    const QStringList names =
        temp.entryList({namePrefix() + QStringLiteral("*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(temp.filePath(name));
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
