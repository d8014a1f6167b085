#pragma once

#include "compact_picture.h"

#include <QIcon>

// A row's icon drawn from its compact picture, fitted into `side` x `side`:
// the pixels are made when the row is painted and kept in the pixmap cache
// while they are needed, so that a list of tens of thousands of photos holds
// only their compressed bytes.
QIcon compactIcon(const CompactPicture& picture, int side);
