/*
 * Turns the command line into a CliOptions and decides whether the run goes on. parseCommandLine
 * declares the options, lets the parser split the arguments, answers help and version first, then
 * copies the values over and checks them in turn, so the first failing check gives the message.
 * parseOrExit wraps it, prints that message on the right stream and turns the outcome into an exit
 * status. After a usage error the options may be half filled, so they are fit for use only when
 * the outcome is Run.
 */
#include "cli_options.h"

#include "export_formats.h"
#include "gnu_help.h"
#include "repair_service.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QThread>

#include <cstdio>

namespace {

// Both bounds are inclusive. Text that is empty, holds letters or overflows an int fails through
// `ok`, and `value` is written only on success, so a refused number leaves the caller's default
// standing. With bounds 1 and 100, "100" is stored, while "0", "101" and "9x" are refused.
bool parseBoundedInt(const QString& text, int low, int high, int& value)
{
    bool ok = false;
    const int parsed = text.toInt(&ok);
    if (!ok || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

} // namespace

ParseOutcome parseCommandLine(const QStringList& arguments, CliOptions& options, QString& message)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Repairs damaged photo files (JPEG, HEIC/HEIF, camera RAW, PNG, TIFF) and reports what\n"
        "came out of each: the whole picture, or failing that its embedded thumbnail.");
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption outputOption(
        {"o", "output"}, "Write <base>_repaired.<format> (or <base>_thumb.png) into DIR.", "DIR");
    const QCommandLineOption formatOption(
        {"f", "format"}, QStringLiteral("Format of repaired images: %1 (default jpg).").arg(exportFormatList()),
        "FORMAT", "jpg");
    const QCommandLineOption qualityOption(
        {"q", "quality"}, "JPEG quality, 1-100; sets the PNG compression too (default 95).", "N", "95");
    const QCommandLineOption jobsOption(
        {"j", "jobs"}, "Files repaired at a time (default: the number of cores, at most one per 1.5 GiB of memory).",
        "N");
    const QCommandLineOption sampleOption(
        {"s", "sample"}, "Rebuild each JPEG or HEIC FILE from SAMPLE, a healthy file of the same camera.", "SAMPLE");
    const QCommandLineOption learnOption(
        "learn-camera",
        "Learn the camera of PHOTO, a healthy photo, so that its photos whose header is lost are rebuilt without a sample.",
        "PHOTO");
    const QCommandLineOption noIsolationOption(
        "no-isolation", "Repair in this process instead of in worker processes (for debugging).");
    const QCommandLineOption timeoutOption(
        "timeout",
        "Stop a file's repair after N seconds, wall clock and CPU (default 120); with --no-isolation,\n"
        "at the repair's next step past N seconds.",
        "N", "120");
    const QCommandLineOption keepOrientationOption(
        "keep-orientation", "Keep the pixels as stored: do not turn photos upright by their recorded orientation.");
    const QCommandLineOption stripMetadataOption(
        "strip-metadata",
        "Leave the photo's metadata out of repaired images: by default its Exif data (date taken, camera,\n"
        "lens, exposure, GPS) and colour profile are written into JPEG, PNG and TIFF outputs, and each\n"
        "output is dated the day its photo was taken.");
    const QCommandLineOption jsonOption("json", "One JSON object per file on standard output.");
    const QCommandLineOption verboseOption("verbose", "Print the repair log on standard error.");
    const QCommandLineOption scanOption(
        "scan", "Recover the photos of a card or disk image (or a device) SOURCE into the --output folder.", "SOURCE");
    parser.addOptions({scanOption, outputOption, formatOption, qualityOption, jobsOption, sampleOption, learnOption, noIsolationOption,
                       timeoutOption, keepOrientationOption, stripMetadataOption, jsonOption, verboseOption});
    parser.addPositionalArgument("FILE", "Photo files to repair.", "FILE...");

    // parse() only reports, where QCommandLineParser::process() would print and end the process by
    // itself; the texts and exit statuses stay with parseOrExit. An unknown option fails here,
    // even next to --help.
    if (!parser.parse(arguments)) {
        message = parser.errorText();
        return ParseOutcome::UsageError;
    }
    // addHelpOption registers --help-all too but returns only the --help option, hence the lookup
    // by name. Answered ahead of the value checks, so `--help --jobs 0` still prints the help.
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        message = gnuHelpText(parser.helpText());
        return ParseOutcome::ExitOk;
    }
    if (parser.isSet(versionOption)) {
        message = gnuVersionText();
        return ParseOutcome::ExitOk;
    }

    options.files = parser.positionalArguments();
    options.outputDir = parser.value(outputOption);
    // Lower case, so that `-f PNG` and `-f png` select the same format.
    options.format = parser.value(formatOption).toLower();
    options.json = parser.isSet(jsonOption);
    options.keepOrientation = parser.isSet(keepOrientationOption);
    options.stripMetadata = parser.isSet(stripMetadataOption);
    options.sample = parser.value(sampleOption);
    options.verbose = parser.isSet(verboseOption);
    options.isolated = !parser.isSet(noIsolationOption);
    // Replaces the struct's default of 1, and stands unless a valid --jobs overrides it below.
    options.jobs = RepairService::defaultWorkerCount();

    // Learning takes precedence over --scan and returns before the checks below: no FILE is
    // required, and format, quality, jobs, timeout and sample are not validated.
    if (parser.isSet(learnOption)) {
        options.learnCamera = parser.value(learnOption);
        // `--learn-camera=` gives an empty value. main picks this mode by a non-empty learnCamera,
        // so an empty one would otherwise pass for an ordinary repair.
        if (options.learnCamera.isEmpty()) {
            message = QStringLiteral("--learn-camera needs a photo.");
            return ParseOutcome::UsageError;
        }
        return ParseOutcome::Run;
    }
    options.scanSource = parser.value(scanOption);
    // Tested with isSet rather than by the value, so an empty SOURCE is reported instead of being
    // taken for a run without --scan.
    if (parser.isSet(scanOption)) {
        if (options.scanSource.isEmpty() || !options.files.isEmpty()) {
            message = QStringLiteral("--scan takes one SOURCE and no FILE.");
            return ParseOutcome::UsageError;
        }
        if (options.outputDir.isEmpty()) {
            message = QStringLiteral("--scan needs --output DIR.");
            return ParseOutcome::UsageError;
        }
    } else if (options.files.isEmpty()) {
        message = QStringLiteral("No FILE given.");
        return ParseOutcome::UsageError;
    }
    // An empty outputDir means "report only" to the rest of the program, so `--output ""` is
    // refused rather than quietly writing nothing.
    if (parser.isSet(outputOption) && options.outputDir.isEmpty()) {
        message = QStringLiteral("--output needs a folder.");
        return ParseOutcome::UsageError;
    }
    if (findExportFormat(options.format) == nullptr) {
        message = QStringLiteral("Unknown format '%1': use %2.").arg(options.format, exportFormatList());
        return ParseOutcome::UsageError;
    }
    // The option carries its own default, so without --quality this parses "95" and passes.
    if (!parseBoundedInt(parser.value(qualityOption), 1, 100, options.quality)) {
        message = QStringLiteral("--quality takes a whole number from 1 to 100.");
        return ParseOutcome::UsageError;
    }
    // --jobs has no default text: its value is empty when not given and would fail the parse,
    // hence the isSet test first.
    if (parser.isSet(jobsOption) && !parseBoundedInt(parser.value(jobsOption), 1, 256, options.jobs)) {
        message = QStringLiteral("--jobs takes a whole number from 1 to 256.");
        return ParseOutcome::UsageError;
    }
    // The upper bound is one day: 24 x 3600 = 86400 seconds.
    if (!parseBoundedInt(parser.value(timeoutOption), 1, 86400, options.timeoutSeconds)) {
        message = QStringLiteral("--timeout takes a whole number of seconds from 1 to 86400.");
        return ParseOutcome::UsageError;
    }
    // Checks only that the path is a readable regular file, so a folder is refused; the contents
    // are not looked at here.
    if (parser.isSet(sampleOption)) {
        const QFileInfo sample(options.sample);
        if (!sample.isFile() || !sample.isReadable()) {
            message = QStringLiteral("Cannot read the sample file '%1'.").arg(options.sample);
            return ParseOutcome::UsageError;
        }
    }
    return ParseOutcome::Run;
}

int parseOrExit(const QStringList& arguments, CliOptions& options)
{
    QString message;
    switch (parseCommandLine(arguments, options, message)) {
    case ParseOutcome::ExitOk:
        std::fprintf(stdout, "%s\n", message.toLocal8Bit().constData());
        // Standard output may be buffered, so a full disk or closed pipe can show up only at the
        // flush.
        return std::fflush(stdout) == 0 ? 0 : 3;
    case ParseOutcome::UsageError:
        std::fprintf(stderr, "quillon-repair: %s\nTry 'quillon-repair --help'.\n", message.toLocal8Bit().constData());
        return 2;
    case ParseOutcome::Run:
        break;
    }
    // Negative, so it cannot be mistaken for an exit status: main goes on only below 0.
    return -1;
}
