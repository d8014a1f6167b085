#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Hands out output paths for one run so that no output lands on a file the
// run reads (the photos, a sample), no two outputs of the run land on the same
// file, and no output goes where a link, a folder or another non-regular file
// stands. A wanted path that is taken gets a numbered variant: a_repaired.jpg,
// then a_repaired-2.jpg, a_repaired-3.jpg and so on.
class OutputNamePlanner
{
public:
    // `protectedFiles` are the files the run reads: never handed out as outputs.
    explicit OutputNamePlanner(const QStringList& protectedFiles = QStringList());

    // Reserves and returns the path to write `wanted` to.
    QString claim(const QString& wanted);

    // True when `path` names one of the protected files (the same file through
    // another spelling or a link included).
    bool isProtected(const QString& path) const;

    // True when `path` may be written: not protected, not claimed, and not
    // taken by anything but a regular file.
    bool isFree(const QString& path) const;

private:
    static QString key(const QString& path);

    QSet<QString> protectedKeys;
    QSet<QString> claimedKeys;
};
