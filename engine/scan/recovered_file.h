#pragma once

#include "card_scan.h"

#include <QByteArray>
#include <QString>

// The file name a photo found on a card is written under: its own name on
// the card when the file system still has it, else "recovered-<offset>"
// with the suffix of its kind.
QString recoveredFileName(const FoundPhoto& photo);

// Writes a recovered photo at `path`, never over anything already there, and
// never leaving a half-written file. Every write of recovered photos goes
// through here.
bool commitRecoveredFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);
