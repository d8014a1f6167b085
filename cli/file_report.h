#pragma once

#include "repair_job.h"

#include <QByteArray>
#include <QString>

// The report lines of the command-line tool, one per file.
QByteArray reportToJsonLine(const JobReport& report);
QString reportToTextLine(const JobReport& report);

// A file name as a line of text shows it: control characters and bytes that
// are not UTF-8 written as \xNN, bidirectional controls and line separators
// as \uNNNN, so a name cannot rewrite or reorder a terminal's line.
QString printableFileName(const QString& name);
