#pragma once

#include <QString>

// Opens `folder` in the desktop's file manager, through the desktop's URL
// handling (never a command line built from the path). False when the
// folder is missing or nothing could open it.
bool openFolderOnDesktop(const QString& folder);
