#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

// The photos among files and folders a user hands the program at once
// (dropped on the list, or named on the command line).
struct PhotoPaths
{
    QStringList photos;  // files with a photo suffix, folders walked, in a stable order
    int notPhotos = 0;   // files left out for their suffix
    QStringList missing; // names that are neither a file nor a folder
};

// Folders are walked with their subfolders (links to folders are not
// followed); each folder's photos come sorted by name. A path named twice
// is listed once.
PhotoPaths collectPhotoPaths(const QStringList& paths);

// What a new row shows of its file before any preview: read on a pool
// thread when many files come at once (the format needs the file's first
// bytes).
struct PhotoFile
{
    QString path;
    QString format; // tag from detectFormat
    qint64 size = 0;
    bool isRaw = false;
    bool isHeic = false;
    QString label;  // the row's first two lines: name and kind, size
};
PhotoFile photoFileFacts(const QString& path);

// "IMG_1.JPG [JPEG]\n2048 KB": what every row says of its file.
QString photoRowLabel(const QString& path, bool isRaw, bool isHeic, const QString& format, qint64 size);

// The local files among dropped URLs.
QStringList localPaths(const QList<QUrl>& urls);

// The files and folders named on a command line (`arguments` as the program
// got them, its own name first): options the toolkit left are skipped, and
// everything after "--" is a name.
QStringList pathsFromArguments(const QStringList& arguments);
