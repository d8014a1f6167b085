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
    int width = 0, height = 0, channels = 0, depth = 0; // main image; depth in bits
    int thumbnailWidth = 0, thumbnailHeight = 0;
    QString output;          // repaired image written, if any
    QString thumbnailOutput; // thumbnail written, if any
    QString error;           // empty when there is none
};

// Where one input's outputs go; empty when nothing is to be written.
struct PlannedOutputs
{
    QString repairedPath;
    QString thumbnailPath;
};

// Repairs `path` with the batch strategy and writes its outputs as planned.
// Never throws.
FileReport repairFileForReport(const QString& path, const PlannedOutputs& outputs,
                               const CliOptions& options);

QByteArray reportToJsonLine(const FileReport& report);
QString reportToTextLine(const FileReport& report);
