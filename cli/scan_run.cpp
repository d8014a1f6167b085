/*
 * Runs a scan of a card or disk image from opening the source to the exit status. The scanner
 * hands each photo it finds to a callback, which writes a whole photo's bytes straight to the
 * output folder and sends a damaged one through a scratch file to the repair service before
 * writing the result. The outcome, gathered in one record, is printed on standard output as JSON
 * or text, while progress and errors go to the diagnostics stream. Counters the callback keeps
 * decide the exit status after the scan.
 */
#include "scan_run.h"

#include "card_scan.h"
#include "file_report.h"
#include "image_export.h"
#include "interruption.h"
#include "recovered_file.h"
#include "repair_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

// How a whole photo came back: its own bytes, as they were on the card.
const char* const kOriginalBytes = "original";

QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// What one photo's report line is made from. It borrows the photo from the scanner's callback, so
// it must not outlive that call.
struct PhotoLine
{
    const FoundPhoto* photo = nullptr;
    QString output;
    QString error;
    JobReport repair; // for a photo that is not whole
};

QByteArray jsonLine(const PhotoLine& line)
{
    const FoundPhoto& photo = *line.photo;
    QJsonObject object;
    object["source"] = textOrNull(photo.sourcePath);
    // JSON numbers are doubles here, exact for offsets up to 2^53 bytes.
    object["offset"] = double(photo.offset);
    QJsonArray fragments;
    for (const auto& range : photo.fragments)
        fragments.append(QJsonArray{double(range.first), double(range.second)});
    object["fragments"] = fragments;
    object["deleted"] = photo.deleted;
    object["whole"] = photo.whole;
    object["format"] = photo.suffix;
    object["bytes"] = double(photo.bytes.size());
    object["output"] = textOrNull(line.output);
    if (photo.whole) {
        object["recovery"] = QString::fromLatin1(kOriginalBytes);
        object["recoveredFraction"] = 1.0;
    } else {
        const JobReport& r = line.repair;
        object["recovery"] = textOrNull(recoveryName(r.recovery));
        object["recoveredFraction"] = r.recovery == Recovery::None ? 0.0 : r.recoveredFraction;
        object["strategy"] = textOrNull(r.strategy);
        object["width"] = r.width;
        object["height"] = r.height;
        object["approximateColours"] = r.approximateColours;
    }
    object["error"] = textOrNull(line.error);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// A line reads, for example, "offset 4096 (deleted): whole, 2 piece(s) -> out/a.jpg"; the offset
// stands in when the photo has no path on the source.
QByteArray textLine(const PhotoLine& line)
{
    const FoundPhoto& photo = *line.photo;
    QString text = photo.sourcePath.isEmpty() ? QStringLiteral("offset %1").arg(photo.offset)
                                              : printableFileName(photo.sourcePath);
    text += photo.deleted ? QStringLiteral(" (deleted)") : QString();
    if (!line.output.isEmpty())
        text += (photo.whole ? QStringLiteral(": whole") : QStringLiteral(": repaired (%1)").arg(recoveryName(line.repair.recovery)))
                + QStringLiteral(", %1 piece(s) -> ").arg(photo.fragments.size()) + printableFileName(line.output);
    else
        text += QStringLiteral(": not written: ") + printableFileName(line.error);
    return (text + '\n').toLocal8Bit();
}

class ScanProgressLine
{
public:
    // On a file or pipe nothing is drawn, so a log gets no control codes.
    explicit ScanProgressLine(std::FILE* out) : out(out), enabled(isatty(fileno(out)) != 0) {}
    void show(const CardScanProgress& p)
    {
        if (!enabled)
            return;
        // Returns to the start of the line and erases it first, so a shorter text leaves no rest
        // of a longer one. The shift turns bytes into MiB: 5242880 >> 20 is 5.
        std::fprintf(out, "\r\033[Kscanned %lld of %lld MiB, %d photo(s) found", p.scanned >> 20, p.total >> 20,
                     p.found);
        std::fflush(out);
    }
    void clear()
    {
        if (enabled) {
            std::fprintf(out, "\r\033[K");
            std::fflush(out);
        }
    }

private:
    std::FILE* out;
    bool enabled;
};

} // namespace

int runScan(const CliOptions& options, InterruptionWatch& interruption, std::FILE* diagnostics)
{
    interruption.stopRunOnSignal();
    QString problem;
    const std::unique_ptr<ScanSource> source = openScanSource(options.scanSource, &problem);
    if (!source) {
        std::fprintf(diagnostics, "quillon-repair: cannot read %s: %s\n",
                     printableFileName(options.scanSource).toLocal8Bit().constData(), problem.toLocal8Bit().constData());
        return 2;
    }
    RecoveredFileWriter outputs(options.outputDir, {options.scanSource}, &problem);
    if (!outputs.isOpen()) {
        std::fprintf(diagnostics, "quillon-repair: %s\n", printableFileName(problem).toLocal8Bit().constData());
        return 2;
    }
    // Pieces of photos that are not whole, for the repair to read.
    QTemporaryDir scratchDir;
    RecoveredFileWriter scratch(scratchDir.isValid() ? scratchDir.path() : QString(), {}, &problem);
    // Copied because a scratch folder that fails does not end the run: whole photos need none, and
    // only a damaged one reports this text.
    const QString scratchProblem = problem;

    RepairService::Settings settings;
    settings.isolated = options.isolated;
    settings.workers = 1;
    settings.worker.program = RepairService::defaultWorkerProgram();
    settings.worker.verbose = options.verbose;
    settings.worker.timeoutSeconds = options.timeoutSeconds;
    RepairService service(settings);
    const std::function<bool()> stopRequested = [&interruption] { return interruption.interrupted(); };

    ScanProgressLine progressLine(diagnostics);
    int written = 0;
    int found = 0;
    int notWritten = 0;
    QString firstWriteError;
    bool reportOk = true;
    CardScanner scanner(*source);
    scanner.run(
        [&](const FoundPhoto& photo) {
            if (interruption.interrupted())
                return; // the scan ends with the photos already reported
            ++found;
            PhotoLine line;
            line.photo = &photo;
            QString writeError;
            const QString name = recoveredFileName(photo);
            if (photo.whole) {
                line.output = outputs.write(name, photo.bytes, &writeError);
                line.error = writeError;
            } else if (scratch.isOpen()) {
                // Named by the running count, so the third photo found becomes 3.jpg or the like.
                // A failure here goes to the line's error and not to writeError: it says nothing
                // about the output folder and must not lead to status 2.
                const QString piece =
                    scratch.write(QStringLiteral("%1.%2").arg(found).arg(photo.suffix), photo.bytes, &line.error);
                if (!piece.isEmpty()) {
                    RepairJob job;
                    job.path = piece;
                    job.format = options.format;
                    job.quality = options.quality;
                    job.keepOrientation = options.keepOrientation;
                    job.keepMetadata = !options.stripMetadata;
                    job.encodeOutput = true;
                    line.repair = service.repair(job, stopRequested);
                    // Removed at once, so that the scratch folder holds one piece at a time
                    // however many damaged photos turn up.
                    QFile::remove(piece);
                    if (interruption.interrupted()) {
                        // Takes back the count made above, so that the closing message counts only
                        // photos that were reported.
                        --found;
                        return; // cut short: neither written nor reported
                    }
                    // The repaired picture is written here, once its report is in.
                    if (line.repair.ok && hasOutput(line.repair) && !line.repair.outputIsThumbnail) {
                        line.repair.output =
                            outputs.write(repairedFileName(name, options.format),
                                          outputContents(line.repair, line.repair.metadata.takenAt()), &writeError);
                        // A repair whose picture cannot be stored counts as failed; otherwise the
                        // line would carry neither an output nor an error.
                        if (line.repair.output.isEmpty()) {
                            line.repair.ok = false;
                            line.repair.error = line.repair.writeError = writeError;
                        }
                    }
                    releaseOutput(line.repair);
                    line.output = line.repair.output;
                    line.error = line.repair.ok ? QString() : line.repair.error;
                }
            } else {
                line.error = QStringLiteral("no room for the pieces of a photo to repair: %1").arg(scratchProblem);
            }
            written += line.output.isEmpty() ? 0 : 1;
            // Only writes into the output folder set writeError; the first text is kept for the
            // closing message.
            if (!writeError.isEmpty()) {
                ++notWritten;
                if (firstWriteError.isEmpty())
                    firstWriteError = writeError;
            }
            // The progress text may share a terminal with the report, so it is erased before the
            // line is printed.
            progressLine.clear();
            const QByteArray text = options.json ? jsonLine(line) : textLine(line);
            // reportOk stands last so that later lines are still tried after a failed one, while
            // one failure keeps it false to the end.
            reportOk = std::fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size())
                       && std::fflush(stdout) == 0 && reportOk;
        },
        [&](const CardScanProgress& p) {
            progressLine.show(p);
            return !interruption.interrupted();
        });
    progressLine.clear();
    // The order of these checks picks the status: an interruption hides a failed report, and that
    // hides photos not written. SIGINT, signal 2, gives 130.
    if (interruption.interrupted()) {
        std::fprintf(diagnostics, "quillon-repair: %s: %d photo(s) found so far, %d written\n",
                     InterruptionWatch::describe(interruption.signal()), found, written);
        return 128 + interruption.signal();
    }
    if (!reportOk) {
        std::fprintf(diagnostics, "quillon-repair: cannot write the report to standard output\n");
        return 3;
    }
    // The output folder that cannot take the photos fails the run as one
    // that cannot be made does: the photos are still only on the card.
    if (notWritten > 0) {
        std::fprintf(diagnostics, "quillon-repair: %d of %d photo(s) not written: %s\n", notWritten, found,
                     printableFileName(firstWriteError).toLocal8Bit().constData());
        return 2;
    }
    // Status 1 also covers photos that were found but gave no output though no write failed, such
    // as damaged ones beyond repair.
    return written > 0 ? 0 : 1;
}
