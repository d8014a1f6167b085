#pragma once

#include "picture_codecs.h"

#include <QString>
#include <QVector>

// The formats repaired images are written in: one table for the command
// line, the window's "Export as:" box and the writer.
struct ExportFormat
{
    QString suffix;       // "jpg", "png", "bmp", "tiff": the file suffix and the option value
    QString label;        // as the window lists it: "JPEG (.jpg)"
    bool usesQuality;     // the quality setting changes the output
    bool keepsSixteenBits;
    bool keepsAlpha;
};

const QVector<ExportFormat>& exportFormats();
// The row for `suffix`; null when the program does not write that format.
const ExportFormat* findExportFormat(const QString& suffix);
// "jpg, png, bmp or tiff", for messages.
QString exportFormatList();

// Encoder parameters: JPEG quality for "jpg", zlib level 9 - quality / 11 for
// "png"; BMP and TIFF (LZW) take no setting.
EncodeOptions encodeOptionsFor(const QString& format, int quality);
