#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QDateTime>
#include <QString>

// What a photo's file records about it beside its pixels, as far as it could
// be read from the (possibly damaged) file, ready to be written into the
// repaired picture's file: the Exif block and the ICC colour profile.
struct PhotoMetadata
{
    // The Exif data as a TIFF structure (from its "II"/"MM" byte-order mark
    // on), made anew from what was read: no thumbnail, no directories of the
    // stored image's layout (strips, tiles, sub-images). Empty when none was read.
    QByteArray exif;
    // The ICC profile, whole; empty when none was read.
    QByteArray icc;
    // DateTimeOriginal as the file records it ("2019:05:12 14:03:27", local
    // time) and its OffsetTimeOriginal ("+02:00") when there is one.
    QString dateTaken;
    QString takenOffset;

    bool isEmpty() const { return exif.isEmpty() && icc.isEmpty(); }

    // When the photo was taken, from dateTaken (in its recorded offset, else
    // in this computer's time zone); invalid when the file does not say.
    QDateTime takenAt() const;
};

// "2019:05:12 14:03:27" with an optional "+02:00" as a point in time;
// invalid for anything else (blanks, zeros, a month 13).
QDateTime exifDateTime(const QString& date, const QString& offset = QString());

QDataStream& operator<<(QDataStream& out, const PhotoMetadata& metadata);
QDataStream& operator>>(QDataStream& in, PhotoMetadata& metadata);
