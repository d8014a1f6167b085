#pragma once

#include <QByteArray>
#include <QDateTime>

#include <functional>

// Sets the modification time of the open file `fd` to `when`, leaving its
// access time; false when `when` is invalid or the system refuses.
bool setModificationTime(int fd, const QDateTime& when);

// The contents of an output file for OutputFolder's writers: `bytes`, then
// the file dated `when` (the day the photo was taken, so that photo
// libraries sort it there) when that is valid. A time the file system
// refuses leaves the file dated now; only a failed write fails.
std::function<bool(int fd)> contentsDatedAt(const QByteArray& bytes, const QDateTime& when);
// The same for contents that `write` puts into the file.
std::function<bool(int fd)> contentsDatedAt(std::function<bool(int fd)> write, const QDateTime& when);
