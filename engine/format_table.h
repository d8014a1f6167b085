#pragma once

#include "format_handler.h"

#include <QVector>

// The table of photo formats, in the order their signatures are tested.
const QVector<const FormatHandler*>& formatHandlers();

// The handler whose suffixes hold `suffix` (any case); null when none does.
const FormatHandler* handlerForSuffix(const QString& suffix);
// The handler for the file name's suffix; null when none.
const FormatHandler* handlerForPath(const QString& path);
// The handler that gives `tag`; null when none.
const FormatHandler* handlerForTag(const QString& tag);
// The handler whose decoder signature the bytes start with; null when none.
const FormatHandler* decoderForBytes(const ByteReader& bytes);

// The handler that repairs a file in a batch: chosen by the file's suffix; a
// file whose suffix no handler claims is decoded plainly.
const FormatHandler& repairHandlerForPath(const QString& path);

// False when nothing in the bytes looks like a picture of any format the
// program reads: no known signature at the start, no JPEG start-of-image or
// scan marker and no ISO media box anywhere. True is no promise of a picture.
bool holdsPictureData(const QByteArray& bytes);

// The open dialog's filter: "All Images (...)" and one entry per group.
QString openDialogFilter();
// Every suffix the program opens, for folders walked and files dropped.
QStringList photoSuffixes();
