#pragma once

#include "card_scan.h"

#include "output_naming.h"

#include <QByteArray>
#include <QDir>
#include <QString>

// The file name a photo found on a card is written under: its own name on
// the card when the file system still has it, else "recovered-<offset>"
// with the suffix of its kind.
QString recoveredFileName(const FoundPhoto& photo);

// Writes a recovered photo at `path`, never over anything already there, and
// never leaving a half-written file. Every write of recovered photos goes
// through here.
bool commitRecoveredFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// The path in `dir` to write `name` to: the name itself, else name-2,
// name-3 ... , the first that nothing stands at and that `planner` has not
// handed out (it is claimed).
QString claimRecoveredPath(OutputNamePlanner& planner, const QDir& dir, const QString& name);
