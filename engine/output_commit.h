#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// Every output file of the program (the command-line tool's, Save Repaired,
// Save Thumbnails, Batch Export) is written the same way: into an unnamed
// temporary file in the output folder, then linked into place only where no
// file stands. The file system itself refuses a taken name, whatever its
// letter-case rules and whatever another process did meanwhile; the writer
// then takes the next free name. A write that fails or is interrupted
// leaves nothing behind: the unnamed file goes with its descriptor, and the
// hidden named one used where the file system has no unnamed files is
// removed on every path out.

// A folder outputs go to, opened once and used through its descriptor, so a
// link or folder swapped in under its name later changes nothing. Copies
// share the descriptor; it is closed with the last copy.
class OutputFolder
{
public:
    OutputFolder() = default;

    // Opens the folder at `path` (a link the user named there is followed:
    // that is the folder they chose), making missing levels when `create`.
    // Not open on failure; `error` (when given) then says why in the
    // system's words: "cannot create the output folder X: Permission denied".
    static OutputFolder open(const QString& path, bool create, QString* error = nullptr);

    // The folder `name` inside this one, never through a link: a link,
    // file or anything else standing at `name` refuses. Made when missing
    // and `create`.
    OutputFolder subfolder(const QString& name, bool create, QString* error = nullptr) const;

    // Whether a file is flushed to the disk before it is linked in (on by
    // default; off for caches, which no crash needs to keep).
    void setDurable(bool on) { durable = on; }

    // Removes the hidden temporary files that writers which were killed
    // (SIGKILL, a power cut) left here, where the file system has no unnamed
    // files: those whose process is gone. Returns how many went.
    int removeAbandonedPartials() const;

    // For tests: write through hidden named files as on a file system
    // without unnamed ones (FAT, exFAT).
    static void setUnnamedFilesAllowed(bool allowed);

    bool isOpen() const { return fd != nullptr; }
    QString path() const { return folderPath; }
    QString filePath(const QString& name) const;

    // Writes `bytes` as a new file named `name`, or, when anything stands at
    // that name, the name `nextName(refused)` gives, and so on. Never
    // replaces anything. Returns the name written; empty on failure, with
    // `error` (when given) "cannot write <path>: <the system's reason>".
    QString writeNew(const QString& name, const QByteArray& bytes,
                     const std::function<QString(const QString& refused)>& nextName, QString* error = nullptr) const;

    // As above, the file's contents written by `fill` into the descriptor it
    // is given (false with errno set on failure): for contents too large to
    // hold twice in memory.
    QString writeNew(const QString& name, const std::function<bool(int fd)>& fill,
                     const std::function<QString(const QString& refused)>& nextName, QString* error = nullptr) const;

    // Writes `bytes` in place of the regular file `name` (the user chose to
    // replace it), atomically: the old file stays whole until the new one is.
    // A link, a folder or any other non-regular file at `name` refuses.
    bool writeReplacing(const QString& name, const QByteArray& bytes, QString* error = nullptr) const;
    // As above, the contents written by `fill` (as for writeNew).
    bool writeReplacing(const QString& name, const std::function<bool(int fd)>& fill, QString* error = nullptr) const;

private:
    std::shared_ptr<const int> fd;
    QString folderPath;
    bool durable = true;
};

// Writes all of `bytes` to `fd`; false with errno set when it cannot.
bool writeAllBytes(int fd, const char* data, qint64 size);
// Writes the first `size` bytes of the file `source` to `fd`, copied by the
// kernel where it can; false with errno set when it cannot.
bool writeAllFromFile(int fd, int source, qint64 size);

// The name prefix of the hidden temporary files this program writes
// outputs through where the file system has no unnamed files; the writer's
// process id and a random part follow.
QString temporaryOutputPrefix();

// True when something that is not a regular file is at `path`: a link (even
// one to a regular file or to nothing), a folder, a device, a pipe.
bool isTakenByNonRegularFile(const QString& path);

// Writes `bytes` to `path` in place of what is there (a regular file) or as a
// new file, through a temporary file, so a failed write never leaves a
// truncated file where a good one was. Never writes through a link: anything
// but a regular file at `path` refuses. On failure `error` (when given) says
// why, in the system's words.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);
