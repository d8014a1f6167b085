/*
 * Reads a photo, derives a camera profile from it and saves that, stopping at the first failure
 * with a message on `err`.
 */
#include "learn_camera.h"

#include "camera_profiles.h"
#include "file_reading.h"

int learnCamera(const QString& photoPath, std::FILE* out, std::FILE* err)
{
    QByteArray photo;
    if (!readWholeFile(photoPath, photo)) {
        std::fprintf(err, "quillon-repair: cannot read '%s'\n", photoPath.toLocal8Bit().constData());
        return 1;
    }
    CameraProfile profile;
    QString why;
    QString path;
    // Saving is tried only once a profile was made; both steps share `why`, so the message below
    // gives the reason of whichever failed.
    if (!profileFromPhoto(photo, photoPath, profile, why)
        || !saveCameraProfile(profile, cameraProfileFolder(), path, why)) {
        std::fprintf(err, "quillon-repair: cannot learn the camera of '%s': %s\n", photoPath.toLocal8Bit().constData(),
                     why.toLocal8Bit().constData());
        return 1;
    }
    std::fprintf(out, "Learned %s (%s) into %s\n", profile.name.toLocal8Bit().constData(),
                 profile.format.toLocal8Bit().constData(), path.toLocal8Bit().constData());
    return std::fflush(out) == 0 ? 0 : 1;
}
