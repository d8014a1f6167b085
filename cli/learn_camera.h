#pragma once

#include <QString>

#include <cstdio>

// `quillon-repair --learn-camera PHOTO`: the camera of a healthy photo learned
// into the user's data folder. Returns the exit status: 0 learned, 1 not.
int learnCamera(const QString& photoPath, std::FILE* out, std::FILE* err);
