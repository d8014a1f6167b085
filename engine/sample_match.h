#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Whether a healthy sample comes from the same camera or phone as a damaged
// file, judged by what the damaged file still says about itself. A sample
// that lends its structure must be of the same make: another camera's tables
// or another phone's parameter sets decode the damaged data to garbage, or to
// a picture whose tones are wrong.
//
// JPEG: the main image's frame size and chroma sampling, its quantisation
// and Huffman tables, and the Exif make and model, each compared where the
// damaged file still holds it. HEIC: the decoder's parameter sets and the
// grid (rows, columns, tile size and picture size), and the Exif make and
// model. What the damaged file has lost cannot differ; a damaged file with
// nothing left to compare matches every sample.

// What differs, in words ("frame size 800x600, this photo's 640x480"); empty
// when nothing that can be compared differs. `format` is "jpeg" or "heic".
QStringList sampleDifferences(const QByteArray& damaged, const QByteArray& sample, const QString& format);
// With `ownTables`, quantisation tables that differ while the damaged file
// still holds every table the sample's frame uses (a camera that picks its
// tables photo by photo, or another quality setting) are no difference: the
// damaged file's own tables are lent instead, as DQT segments in `ownTables`.
QStringList jpegSampleDifferences(const QByteArray& damaged, const QByteArray& sample,
                                  QByteArray* ownTables = nullptr);
QStringList heicSampleDifferences(const QByteArray& damaged, const QByteArray& sample);

// The refusal of a sample for `differences`, in words.
QString otherCameraReason(const QStringList& differences);

// True when a refusal's reason says the sample comes from another camera or
// phone (otherCameraReason, or a HEIC sample whose settings do not fit).
bool isOtherCameraReason(const QString& reason);
