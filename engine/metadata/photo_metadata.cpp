/*
 * Turns the date and offset text that Exif records into a point in time, and streams PhotoMetadata
 * to and from a QDataStream. takenAt parses afresh from the two stored strings at each call, so no
 * parsed date is kept that could disagree with them.
 */
#include "photo_metadata.h"

#include <QRegularExpression>
#include <QTimeZone>

QDateTime exifDateTime(const QString& date, const QString& offset)
{
    // Anchored at the start only, so text after the seconds is ignored.
    static const QRegularExpression datePattern(
        QStringLiteral("^(\\d{4}):(\\d{2}):(\\d{2})[ T](\\d{2}):(\\d{2}):(\\d{2})"));
    const QRegularExpressionMatch match = datePattern.match(date.trimmed());
    if (!match.hasMatch())
        return QDateTime();
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    // Before photography, or a camera whose clock was never set to anything.
    if (!day.isValid() || !time.isValid() || day.year() < 1826)
        return QDateTime();
    static const QRegularExpression offsetPattern(QStringLiteral("^([+-])(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch zone = offsetPattern.match(offset.trimmed());
    if (zone.hasMatch()) {
        // "-03:30" gives (3 * 60 + 30) * 60 = 12600, applied as -12600. An offset beyond 14 hours
        // is dropped and the time is read as local instead.
        const int seconds = (zone.captured(2).toInt() * 60 + zone.captured(3).toInt()) * 60;
        if (seconds <= 14 * 3600)
            return QDateTime(day, time, Qt::OffsetFromUTC, zone.captured(1) == QLatin1String("-") ? -seconds : seconds);
    }
    const QDateTime local(day, time, Qt::LocalTime);
    return local.isValid() ? local : QDateTime();
}

QDateTime PhotoMetadata::takenAt() const
{
    return exifDateTime(dateTaken, takenOffset);
}

QDataStream& operator<<(QDataStream& out, const PhotoMetadata& metadata)
{
    return out << metadata.exif << metadata.icc << metadata.dateTaken << metadata.takenOffset;
}

QDataStream& operator>>(QDataStream& in, PhotoMetadata& metadata)
{
    // The fields carry no tags or version, so this order must match operator<< exactly.
    return in >> metadata.exif >> metadata.icc >> metadata.dateTaken >> metadata.takenOffset;
}
