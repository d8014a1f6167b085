#pragma once

#include <QByteArray>

// Lossless rewrites of a JPEG through libjpeg-turbo's coefficient API, the
// same picture coded another way: progressive (the library's standard scan
// script), or sequential with restart markers every `restartRows` MCU rows.
// An empty result when the input does not decode.
namespace Fixtures {
QByteArray progressiveJpeg(const QByteArray& jpeg);
QByteArray jpegWithRestarts(const QByteArray& jpeg, int restartRows = 1);
}
