#pragma once

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

// Hands out output paths for one run so that no output lands on a file the
// run reads (the photos, a sample), no two outputs of the run share a name
// (not even one that differs only in letter case, which a FAT or exFAT card
// would take for the same), and no output goes where a link, a folder or
// another non-regular file stands. A wanted path that is taken gets a
// numbered variant: a_repaired.jpg, then a_repaired-2.jpg, a_repaired-3.jpg
// and so on. A counter per wanted name keeps a run over thousands of photos
// that share a name linear. Safe to use from several threads.
class OutputNamePlanner
{
public:
    // `protectedFiles` are the files the run reads: never handed out as outputs.
    explicit OutputNamePlanner(const QStringList& protectedFiles = QStringList());

    // Reserves and returns the path to write `wanted` to. Asked again for the
    // same `wanted` (its first answer refused by the file system), the next
    // numbered variant.
    QString claim(const QString& wanted);

    // Counts every name in `folder` as taken, letter case aside: a second run
    // into the same folder names its outputs as a card's file system would,
    // where A_repaired.jpg and a_repaired.jpg are one name. One listing.
    void reserveExistingNames(const QString& folder);

    // True when `path` names one of the protected files (the same file through
    // another spelling or a link included).
    bool isProtected(const QString& path) const;

    // True when `path` may be written: not protected, not claimed, and not
    // taken by anything but a regular file.
    bool isFree(const QString& path) const;

private:
    static QString key(const QString& path);
    bool isFreeLocked(const QString& path) const;

    QSet<QString> protectedKeys;
    QSet<QString> protectedFoldedKeys; // an output's name differs from a read file's in more than case
    QSet<QString> claimedKeys;       // case-folded
    QHash<QString, int> nextNumber;  // case-folded wanted path -> next number to try
    mutable QMutex mutex;
};

// `stem` + `ending`, the stem shortened (by whole characters) until the name
// with room for a "-NNNNNN" number fits the file system's limit on a name's
// bytes (255 on every common file system).
QString fittedOutputName(const QString& stem, const QString& ending);

// `name` with the number `n` before its last dot: a_repaired.jpg, 2 ->
// a_repaired-2.jpg.
QString numberedOutputName(const QString& name, int n);

// The file name stem of every output: the photo's file name without its folder
// and without its last dot and what follows (trip.day2.heic -> trip.day2,
// .hidden.jpg -> .hidden).
QString outputBaseName(const QString& filePath);

// <base>_repaired.<format> and <base>_thumb.png, <base> shortened where the
// name would not fit the file system's limit with room for a number.
QString repairedFileName(const QString& filePath, const QString& format);
QString thumbnailFileName(const QString& filePath);
