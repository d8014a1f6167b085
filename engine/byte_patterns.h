/*
 * Hands out short byte signatures to search for, each built on first use and then shared by
 * reference; the explicit lengths keep every byte of the pattern and no terminator.
 */
#pragma once

#include <QByteArray>

// JPEG markers and container signatures searched for as plain byte patterns.
namespace BytePatterns {
inline const QByteArray& soi() { static const QByteArray p("\xFF\xD8", 2); return p; }
inline const QByteArray& eoi() { static const QByteArray p("\xFF\xD9", 2); return p; }
inline const QByteArray& sos() { static const QByteArray p("\xFF\xDA", 2); return p; }
inline const QByteArray& exif() { static const QByteArray p("Exif", 4); return p; }
inline const QByteArray& ftyp() { static const QByteArray p("ftyp", 4); return p; }
inline const QByteArray& mdat() { static const QByteArray p("mdat", 4); return p; }
}
