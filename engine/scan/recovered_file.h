#pragma once

#include "card_scan.h"

#include "output_commit.h"
#include "output_naming.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The file name a photo found on a card is written under: its own name on
// the card when the file system still has it, else "recovered-<offset>"
// with the suffix of its kind.
QString recoveredFileName(const FoundPhoto& photo);

// Where the photos of one scan go: the output folder, opened once and used
// through its descriptor, and the names handed out so far. Every file is
// written whole into an unnamed (or hidden) temporary file first and linked
// in only where nothing stands, so nothing in the folder is ever replaced
// and a failed write leaves nothing behind. A name that is taken (by a file
// that was there, one written earlier in the scan, one another program put
// there meanwhile, or one that differs only in letter case, as a FAT or
// exFAT card would take it) gets the next free number: IMG_0001-2.JPG.
class RecoveredFileWriter
{
public:
    // Opens `folder`, made when missing. `readFiles` (the scanned source)
    // are never written. Not open on failure, with `error` saying why.
    RecoveredFileWriter(const QString& folder, const QStringList& readFiles, QString* error = nullptr);

    bool isOpen() const { return folder.isOpen(); }
    QString path() const { return folder.path(); }

    // Writes `bytes` under `name` or the next free numbered name, the file
    // dated `dated` (the day the photo was taken) when that is valid. Returns
    // the path written; empty on failure, with `error` "cannot write <path>:
    // <the system's reason>".
    QString write(const QString& name, const QByteArray& bytes, QString* error = nullptr,
                  const QDateTime& dated = QDateTime());
    // The same for contents that `fill` writes into the open file.
    QString write(const QString& name, const std::function<bool(int fd)>& fill, QString* error = nullptr);

private:
    OutputFolder folder;
    OutputNamePlanner planner;
};
