#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// What a camera's or phone's healthy photos share, kept so that a photo of the
// same camera whose own header is lost can be rebuilt without a sample: the
// leading structure of one healthy photo. Built into the program for the
// phones it knows, and learned from a healthy photo of the user's
// (`quillon-repair --learn-camera PHOTO`) into the user's data folder.

struct CameraProfile
{
    QString name;         // make and model from the photo's Exif, else its file name
    QString format;       // "heic" or "jpeg"
    // HEIC: the photo's leading boxes (ftyp and meta: parameter sets, grid,
    // item storage order, transformations) up to its media data.
    // JPEG: its header from the start of image to the main scan, without
    // application segments (no Exif, no thumbnail).
    QByteArray structure;
    QString source;       // "learned" or "built-in"
};

// The folder learned profiles live in: "cameras" in the user's data folder.
QString cameraProfileFolder();

// The profiles learned into `folder`, then the built-in ones, of `format`
// ("heic", "jpeg"; every format when empty). Unreadable files are skipped.
QVector<CameraProfile> cameraProfiles(const QString& format, const QString& folder = cameraProfileFolder());
QVector<CameraProfile> learnedCameraProfiles(const QString& folder = cameraProfileFolder());
QVector<CameraProfile> builtInCameraProfiles();

// The profile of a healthy photo (the whole file's bytes). False, with `why`,
// when the photo is not a JPEG or HEIC file whose structure reads whole.
bool profileFromPhoto(const QByteArray& photo, const QString& fileName, CameraProfile& profile, QString& why);

// Writes `profile` into `folder` (made when missing) as one file named for
// the camera, replacing an earlier profile of the same camera and format; the
// file is written whole or not at all. `path` receives its path.
bool saveCameraProfile(const CameraProfile& profile, const QString& folder, QString& path, QString& why);

// The profile's file contents, and back; false for anything else.
QByteArray serialiseCameraProfile(const CameraProfile& profile);
bool parseCameraProfile(const QByteArray& bytes, CameraProfile& profile);

// The make and model recorded in the first Exif block of `data` ("Apple
// iPhone 13 Pro Max"); empty when none can be read.
QString exifCameraName(const QByteArray& data);
