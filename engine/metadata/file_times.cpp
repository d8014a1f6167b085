/*
 * Dates an open file, either directly or as the last step of writing it. The bytes overload wraps
 * its data in a writer and passes it to the other overload, whose returned function does the work
 * when called.
 */
#include "file_times.h"

#include "output_commit.h"

#include <fcntl.h>
#include <sys/stat.h>

bool setModificationTime(int fd, const QDateTime& when)
{
    if (!when.isValid() || fd < 0)
        return false;
    const qint64 msecs = when.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(msecs / 1000);
    times[1].tv_nsec = long((msecs % 1000) * 1000000);
    // Division truncates toward zero, so -1500 ms gives -1 s and -500000000 ns; borrowing a second
    // makes that -2 s and 500000000 ns, as tv_nsec may not be negative.
    if (times[1].tv_nsec < 0) { // before 1970
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000L;
    }
    return ::futimens(fd, times) == 0;
}

std::function<bool(int fd)> contentsDatedAt(const QByteArray& bytes, const QDateTime& when)
{
    return contentsDatedAt([bytes](int fd) { return writeAllBytes(fd, bytes.constData(), bytes.size()); }, when);
}

std::function<bool(int fd)> contentsDatedAt(std::function<bool(int fd)> write, const QDateTime& when)
{
    return [write, when](int fd) {
        if (!write(fd))
            return false;
        // Dated after the writing, which would itself move the modification time.
        if (when.isValid())
            setModificationTime(fd, when);
        return true;
    };
}
