#pragma once

#include "cli_options.h"

#include <QByteArray>
#include <QString>

// What happened to one input file.
struct FileReport
{
    QString file;
    bool ok = false; // a main image came out (and was written, with --output)
    QString strategy;
    QString recovery;                // how the main image was obtained
    double recoveredFraction = 0.0;  // share of the picture that came from the file
    bool approximateColours = false;
    bool budgetSpent = false;        // the file's decode budget ran out
    bool outOfMemory = false;        // failed for want of memory, not for damage
    int width = 0, height = 0, channels = 0, depth = 0; // main image; depth in bits
    int thumbnailWidth = 0, thumbnailHeight = 0;
    QString output;          // repaired image written, if any
    QString thumbnailOutput; // thumbnail written, if any
    QString error;           // empty when there is none
    QString writeError;      // why an output could not be written, when that is the error
};

// Where one input's outputs go; empty when nothing is to be written.
struct PlannedOutputs
{
    QString repairedPath;
    QString thumbnailPath;
};

// Repairs `path` with the batch strategy (or, when `sample` is not null,
// rebuilds it from the sample's bytes) and writes its outputs as planned.
// Never throws.
FileReport repairFileForReport(const QString& path, const PlannedOutputs& outputs, const CliOptions& options,
                               const QByteArray* sample);

QByteArray reportToJsonLine(const FileReport& report);
QString reportToTextLine(const FileReport& report);

// A file name as a line of text shows it: control characters and bytes that
// are not UTF-8 written as \xNN.
QString printableFileName(const QString& name);
