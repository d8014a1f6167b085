#pragma once

#include <QString>
#include <QStringList>

struct CliOptions
{
    QStringList files;
    QString scanSource;       // --scan: a card or disk image (or device) to recover photos from
    QString outputDir;        // empty: report only, write nothing
    QString format = "jpg";   // one of exportFormats()
    int quality = 95;         // 1..100
    int jobs = 1;             // files repaired at a time
    QString sample;           // healthy file of the same camera: sample-based repair
    QString learnCamera;      // a healthy photo whose camera is learned (then no FILE is needed)
    bool keepOrientation = false; // write pixels as stored, not turned upright
    bool stripMetadata = false;   // write no Exif or ICC profile, and date outputs now
    bool json = false;
    bool verbose = false;
    bool isolated = true;     // each file in a worker process of its own
    int timeoutSeconds = 120; // the most one file may take before its worker is ended
};

enum class ParseOutcome { Run, ExitOk, UsageError };

// Parses the command line into `options`. On UsageError `message` says what is
// wrong; on ExitOk (help, version) `message` holds the text to print.
ParseOutcome parseCommandLine(const QStringList& arguments, CliOptions& options, QString& message);

// parseCommandLine, with the help or version text printed on standard output
// and a usage error on standard error. Returns -1 when the run is to go on,
// else the exit status (0; 3 when the text could not be written; 2).
int parseOrExit(const QStringList& arguments, CliOptions& options);
