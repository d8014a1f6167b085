/*
 * Checks that the path is an existing folder, then hands it to the desktop as an absolute file
 * URL.
 */
#include "folder_opening.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

bool openFolderOnDesktop(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(folder).absolutePath()));
}
