// Times the window with a card of camera-sized photos (24 MP JPEGs with an
// Exif thumbnail, some damaged), offscreen, while a 10 ms timer measures the
// longest time the window went without handling events:
//  - adding PREVIEW_COUNT files: the longest pause, when the first preview
//    landed, when all had, against one reduced decode x files / cores;
//  - Repair All of REPAIR_COUNT files with one worker and with one per core,
//    against quillon-repair on the same files, and the window's peak memory;
//  - stepping through the repaired photos with the arrow key;
//  - Save Repaired (PNG), Batch Export (PNG) and Advanced Repair: their pauses,
//    and every saved picture compared with the CLI's PNG output;
//  - with --rows N instead: a folder of N small photos added at once, the
//    longest pause until every row has its preview and the memory per row.
// Prints figures; asserts nothing.
//
//   QT_QPA_PLATFORM=offscreen quillon-bench-window [--previews N] [--repairs N] [--repair-only]
//                                                  [--no-isolation] [DIR]
//   QT_QPA_PLATFORM=offscreen quillon-bench-window --rows N
#include "display_image.h"
#include "fixtures.h"
#include "format_handler.h"
#include "format_table.h"
#include "modal_answerer.h"
#include "file_reading.h"
#include "quillon_photo_repair.h"
#include "repair_context.h"
#include "window_settings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <opencv2/core.hpp>
#include "image_decoding.h"

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

using namespace Fixtures;

namespace {

// The longest pause between two ticks of a 10 ms timer while it runs.
class ResponsivenessProbe : public QObject
{
public:
    // Only sets the timer up; nothing is measured until start(). A blocked event loop delivers one
    // late tick and not a backlog of missed ones, so the gap read at that tick is the whole time
    // the window stood still. An idle loop gives gaps near 10 ms, which is the floor of the
    // figure.
    ResponsivenessProbe()
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this] { longestGapMs = qMax(longestGapMs, sinceTick.restart()); });
    }
    // Clears the last result, so one probe can serve several measurements in turn. The stopwatch
    // starts before the timer, because the first tick already reads it.
    void start()
    {
        longestGapMs = 0;
        sinceTick.start();
        timer.start();
    }
    // Counts the time since the last tick as well: if the loop has been blocked for 250 ms when
    // this is called, no tick has recorded that yet, and the longest gap alone would miss it.
    qint64 stop()
    {
        timer.stop();
        return qMax(longestGapMs, sinceTick.elapsed());
    }

private:
    QTimer timer;
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
};

// CPU time of the calling thread alone, so work done on pool threads stays out of it. The figure
// means something as the difference of two calls made from the same thread.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Linux gives ru_maxrss in KiB, hence the division by 1024. It is a high-water mark that never
// falls: a later reading includes whatever earlier stages needed, even after they freed it. With
// RUSAGE_CHILDREN it is the largest single child already waited for, not the sum of them.
long peakMiB(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss / 1024;
}

// `count` files: four distinct pictures under many names; every fifth file
// is cut at two thirds (it decodes whole with the rest grey).
QStringList makeCard(const QString& folder, int count)
{
    QDir().mkpath(folder);
    QVector<QByteArray> pictures;
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(folder).filePath(QString("IMG_%1.jpg").arg(i, 4, 10, QChar('0')));
        // Files already in the folder are kept, so a second run on the same folder skips the slow
        // writing. What a file holds depends on its index alone, so a card made for 100 files can
        // be extended to 1000 without mixing anything up. After a change to the pictures or to the
        // cutting rule, the folder has to be emptied by hand.
        if (!QFile::exists(path)) {
            // The four pictures are made when the first missing file turns up, so a complete card
            // costs no encoding at all.
            if (pictures.isEmpty()) {
                for (int seed = 0; seed < 4; ++seed)
                    pictures << cameraSizedJpeg(seed);
            }
            QByteArray bytes = pictures[i % 4];
            // Cuts files 4, 9, 14 and so on. The bytes are a copy that detaches when truncated, so
            // the picture in the list stays whole for the next file that uses it.
            if (i % 5 == 4)
                bytes.truncate(bytes.size() * 2 / 3);
            writeFile(path, bytes);
        }
        files << path;
    }
    return files;
}

// Counts entries whose preview is no longer pending, whatever state it ended in, so a photo that
// gives no picture does not hold up a wait.
int readyPreviews(const QuillonPhotoRepair& window)
{
    int ready = 0;
    for (const PhotoEntry& entry : window.photoEntries())
        ready += entry.previewState != PhotoEntry::PreviewState::Pending ? 1 : 0;
    return ready;
}

// Keeps the window's events running until the condition holds. It is tested first, so one already
// met returns at once, and then about every 20 ms, which is also how late a measured time can be.
// There is no time limit: the condition must be one that is sure to come.
void waitUntil(const std::function<bool()>& condition)
{
    while (!condition()) {
        QEventLoop loop; // sleeps until an event comes, as the window's own loop would
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// A list preview asks for twice its 120 pixels, then makes its square.
constexpr int kAskedSide = 240;

// One reduced decode, as a list preview makes it, in this thread: the mean of a few.
double reducedDecodeSeconds(const QStringList& files)
{
    // The list must not be empty, since the total is divided by the number of samples. Reading the
    // file and scaling to the square are timed together with the decode, because a list preview
    // needs all three.
    QElapsedTimer clock;
    clock.start();
    const int samples = qMin(8, int(files.size()));
    for (int i = 0; i < samples; ++i) {
        const PhotoFileRead read = readPhotoFile(files.at(i));
        RepairContext context;
        toDisplayImage(repairHandlerForPath(files.at(i)).preview(read.bytes, kAskedSide, context))
            .scaled(120, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return clock.elapsed() / 1000.0 / samples;
}

// The same decodes on every core at once, with no window: what the machine
// itself allows.
double poolDecodeSeconds(const QStringList& files)
{
    // blockingMap spreads the files over the global thread pool and returns when the last one is
    // done. Each call makes its own RepairContext, so the threads share none.
    QElapsedTimer clock;
    clock.start();
    QtConcurrent::blockingMap(files, [](const QString& file) {
        const PhotoFileRead read = readPhotoFile(file);
        RepairContext context;
        toDisplayImage(repairHandlerForPath(file).preview(read.bytes, kAskedSide, context))
            .scaled(120, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    });
    return clock.elapsed() / 1000.0;
}

// Both figures cover the same span, from the click on Repair All to the status text that reports
// the end.
struct RepairRun
{
    double seconds = 0;
    qint64 longestPauseMs = 0;
};

// Needs a window that has not finished a run before: a label still starting with "Finished" would
// end the wait at once. The answer to the message box is prepared before the click, and the last
// wait keeps the answerer alive until it has been used. That wait comes after the clock and the
// probe have stopped, so it is in neither figure.
RepairRun repairAll(QuillonPhotoRepair& window, ResponsivenessProbe& probe)
{
    auto* status = window.findChild<QLabel*>("statusLabel");
    ModalAnswerer answerer;
    answerer.box(QMessageBox::Ok);
    QElapsedTimer clock;
    probe.start();
    clock.start();
    window.findChild<QPushButton*>("repairAllButton")->click();
    waitUntil([&] { return status->text().startsWith("Finished"); });
    RepairRun run;
    run.seconds = clock.elapsed() / 1000.0;
    run.longestPauseMs = probe.stop();
    waitUntil([&] { return answerer.done(); });
    return run;
}

// Wall-clock time of a whole quillon-repair run, process start included. The tool is looked for
// beside this benchmark. Its reports go to the null device, so printing or buffering them costs
// next to nothing, and the wait has no time limit because a large card can take minutes.
double cliSeconds(const QStringList& files, const QString& outFolder, const QStringList& extra = {})
{
    const QString tool = QDir(QCoreApplication::applicationDirPath()).filePath("quillon-repair");
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(tool, QStringList{"--output", outFolder} + extra + files);
    process.waitForFinished(-1);
    return clock.elapsed() / 1000.0;
}

} // namespace

// What the process holds now (not its peak), in KiB.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Read in one go: files under /proc report a size of zero, so a loop that relies on the size
    // or on atEnd() would stop before the first line. A line such as "VmRSS:   20480 kB" loses its
    // six-character label, then its padding, and the first word left is 20480.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// A folder of `count` names for eight small photos (hard links: the disk
// holds eight), added to a window at once.
void benchManyRows(int count)
{
    QTemporaryDir folder;
    QStringList pictures;
    // The sources lie beside the "card" folder and not in it, so they do not become rows of their
    // own when that folder is opened.
    for (int i = 0; i < 8; ++i) {
        const QString path = folder.filePath(QString("source%1.jpeg").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(cameraJpeg(800, 600, i));
        pictures << path;
    }
    const QString rows = folder.filePath("card");
    QDir().mkpath(rows);
    for (int i = 0; i < count; ++i) {
        const QString name = QDir(rows).filePath(QString("2019-05-12 14.%1.jpg").arg(i, 5, 10, QChar('0')));
        // Where the file system refuses a hard link the photo is copied instead; the rows are the
        // same, but the disk then holds one file per row.
        if (::link(QFile::encodeName(pictures.at(i % 8)).constData(), QFile::encodeName(name).constData()) != 0)
            QFile::copy(pictures.at(i % 8), name);
    }
    QuillonPhotoRepair window;
    window.resize(1280, 800);
    window.show();
    // Lets the empty window finish showing itself before memory and time are first read, so its
    // own cost is not charged to the rows.
    QApplication::processEvents();
    ResponsivenessProbe probe;
    const long before = residentKiB();
    QElapsedTimer clock;
    probe.start();
    clock.start();
    // The rows figure is the time until this call returns; the previews arrive during the wait
    // that follows.
    window.openPaths({rows});
    const double rowsSeconds = clock.elapsed() / 1000.0;
    waitUntil([&] { return !window.previewsPending(); });
    const double allSeconds = clock.elapsed() / 1000.0;
    const qint64 pause = probe.stop();
    QApplication::processEvents();
    const long after = residentKiB();
    // Adds up the compressed previews the entries hold, to show how much of the growth per row is
    // picture data and how much is everything else.
    qint64 compressed = 0;
    for (const PhotoEntry& entry : window.photoEntries())
        compressed += entry.preview.compressedBytes();
    std::printf("%-52s %12s %12s\n", "measure", "figure", "target");
    std::printf("%-52s %10.2f s %12s\n", qPrintable(QString("add a folder of %1 photos: rows shown").arg(count)),
                rowsSeconds, "");
    std::printf("%-52s %10.2f s %12s\n", "  every row with its preview", allSeconds, "");
    std::printf("%-52s %9lld ms %12s\n", "  longest event-loop pause", static_cast<long long>(pause), "<= 100 ms");
    // The growth is in KiB and the target in units of 1000 bytes, hence both factors: 20000 KiB
    // more for 2000 rows is 20000 * 1024 / 1000 / 2000 = 10.24 KB per row, just over the target.
    std::printf("%-52s %9.1f KB %12s\n", "  memory per row (resident, after - before)",
                double(after - before) * 1024.0 / 1000.0 / count, "<= 10 KB");
    std::printf("%-52s %9.1f KB %12s\n", "  of which the compressed list preview",
                double(compressed) / 1000.0 / count, "");
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Takes the option and its value out of the arguments, so that what remains can be read as the
    // folder. The value goes first, since removing the name would shift it: "--previews 50 DIR"
    // leaves "DIR". A name with nothing after it gives the fallback and stays in the list, and a
    // value that is not a number counts as 0.
    auto option = [&args](const QString& name, int fallback) {
        const int at = args.indexOf(name);
        if (at < 0 || at + 1 >= args.size())
            return fallback;
        const int value = args.at(at + 1).toInt();
        args.removeAt(at + 1);
        args.removeAt(at);
        return value;
    };
    const int manyRows = option("--rows", 0);
    if (manyRows > 0) {
        QTemporaryDir settingsFolder;
        // Sends per-user INI settings to a temporary folder. The path applies to QSettings objects
        // made afterwards, so it has to be set before the first window.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
        benchManyRows(manyRows);
        return 0;
    }
    const bool repairOnly = args.removeAll("--repair-only") > 0; // no stepping, saving or export
    const bool noIsolation = args.removeAll("--no-isolation") > 0;
    const int previewCount = option("--previews", 1000);
    const int repairCount = option("--repairs", 100);
    // Read after the flags and options have been taken out; earlier, the first argument could
    // still be one of them.
    const QString folder = !args.isEmpty() ? args.first() : QDir::temp().filePath("quillon-bench/card");
    QTemporaryDir settingsFolder;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    if (noIsolation)
        WindowSettings().setValue("repair/isolated", false);
    const int cores = QThread::idealThreadCount();

    std::fprintf(stderr, "writing %d camera-sized files into %s\n", qMax(previewCount, repairCount), qPrintable(folder));
    const QStringList card = makeCard(folder, qMax(previewCount, repairCount));
    // Both lists start at the first file of one card, so an index means the same photo in either;
    // with the defaults the 100 repaired files are the first 100 of the 1000 previewed.
    const QStringList previewFiles = card.mid(0, previewCount);
    const QStringList repairFiles = card.mid(0, repairCount);
    ResponsivenessProbe probe;
    std::printf("%d cores; figures of the window offscreen\n\n", cores);
    std::printf("%-52s %12s %12s\n", "measure", "figure", "target");

    // Adding photos.
    if (!previewFiles.isEmpty()) {
        // Both reference figures are taken before the window exists, so they do not compete with
        // its threads for the cores. The pool is measured on at most 200 files, enough for a ratio
        // without decoding the whole card again.
        const double oneDecode = reducedDecodeSeconds(previewFiles);
        const double poolDecode = poolDecodeSeconds(previewFiles.mid(0, qMin(int(previewFiles.size()), 200)));
        QuillonPhotoRepair window;
        window.resize(1280, 800);
        window.show();
        QApplication::processEvents();
        QElapsedTimer clock;
        // Read on the window's own thread just before the files are added; the difference later
        // shows how much of the wait that thread spent working.
        const double guiCpuBefore = threadCpuSeconds();
        probe.start();
        clock.start();
        window.addFiles(previewFiles);
        const double rowsSeconds = clock.elapsed() / 1000.0;
        waitUntil([&] { return readyPreviews(window) > 0; });
        const double firstSeconds = clock.elapsed() / 1000.0;
        waitUntil([&] { return !window.previewsPending(); });
        const double allSeconds = clock.elapsed() / 1000.0;
        const qint64 pause = probe.stop();
        const double guiCpu = threadCpuSeconds() - guiCpuBefore;
        // The ideal time if the decodes were spread perfectly over the cores: 0.04 s * 1000 files
        // / 8 cores = 5 s. If all previews then took 5.5 s, the ratio printed is 1.1.
        const double baseline = oneDecode * previewFiles.size() / cores;
        std::printf("%-52s %10.2f s %12s\n", qPrintable(QString("add %1 files: rows shown").arg(previewFiles.size())),
                    rowsSeconds, "");
        std::printf("%-52s %9lld ms %12s\n", "  longest event-loop pause", static_cast<long long>(pause), "<= 100 ms");
        std::printf("%-52s %10.2f s %12s\n", "  first preview in its row", firstSeconds, "<= 1 s");
        std::printf("%-52s %10.2f s %12s\n", "  all previews", allSeconds, "");
        std::printf("%-52s %10.2f s %12s\n", "  CPU time of the window's thread meanwhile", guiCpu, "");
        std::printf("%-52s %10.3f s %12s\n", "  one reduced decode (this thread)", oneDecode, "");
        std::printf("%-52s %10.2f x %12s\n", "  all previews / (decode x files / cores)", allSeconds / baseline,
                    "<= 1.2 x");
        const int pooled = qMin(int(previewFiles.size()), 200);
        // The same ratio for the bare decodes. 1.0 would be perfect scaling; what lies above it is
        // lost to the machine, and the window's ratio is best read against this one.
        std::printf("%-52s %10.2f x %12s\n",
                    qPrintable(QString("  (bare decodes on every core, no window: %1 files)").arg(pooled)),
                    poolDecode / (oneDecode * pooled / cores), "");
        std::printf("%-52s %8ld MiB %12s\n", "  window peak memory so far", peakMiB(), "");
    }

    // The later stages need five photos: index 4 is the first cut file, and Advanced Repair is run
    // on that row.
    if (repairCount < 5)
        return 0;

    // Repair All: one worker, then one per core.
    QTemporaryDir work;
    RepairRun oneWorker;
    {
        // Stored before the window is made and removed after its run, so the next window starts
        // without it. The block also destroys this window, with its repaired pictures, before the
        // second one is built.
        WindowSettings().setValue("repair/workers", 1);
        QuillonPhotoRepair window;
        window.show();
        window.addFiles(repairFiles);
        // Repair starts once the previews are done; otherwise their decodes would take cores from
        // the run being timed.
        waitUntil([&] { return !window.previewsPending(); });
        oneWorker = repairAll(window, probe);
        WindowSettings().remove("repair/workers");
    }
    // Stays alive to the end of main: the stepping, saving, export and Advanced Repair stages all
    // work on the pictures repaired here.
    QuillonPhotoRepair window;
    window.resize(1280, 800);
    window.show();
    window.addFiles(repairFiles);
    waitUntil([&] { return !window.previewsPending(); });
    // The process's peak so far, so the preview stage and the one-worker run are already in it.
    // The two readings show whether this run pushed it higher.
    const long peakBeforeRepair = peakMiB();
    const RepairRun everyCore = repairAll(window, probe);
    const long peakAfterRepair = peakMiB();
    const double cli = cliSeconds(repairFiles, work.filePath("cli-jpg"));
    std::printf("%-52s %10.2f s %12s\n", qPrintable(QString("Repair All of %1 files, 1 worker").arg(repairFiles.size())),
                oneWorker.seconds, "");
    std::printf("%-52s %10.2f s %12s\n", qPrintable(QString("Repair All, %1 workers").arg(cores)), everyCore.seconds, "");
    // One worker over every core: 120 s against 40 s prints 3.00.
    std::printf("%-52s %10.2f x %12s\n", "  speed-up over 1 worker", oneWorker.seconds / everyCore.seconds, ">= 1.8 x");
    std::printf("%-52s %10.2f s %12s\n", "  quillon-repair, same files (writes JPEG)", cli, "");
    std::printf("%-52s %10.2f x %12s\n", "  window / quillon-repair", everyCore.seconds / cli, "<= 1.2 x");
    std::printf("%-52s %9lld ms %12s\n", "  longest event-loop pause", static_cast<long long>(everyCore.longestPauseMs),
                "");
    std::printf("%-52s %8ld MiB %12s\n", "  window peak memory before / after",
                peakBeforeRepair, "");
    std::printf("%-52s %8ld MiB %12s\n", "", peakAfterRepair, "<= 1536 MiB");
    // The largest single child waited for up to now, which includes the quillon-repair run just
    // timed.
    std::printf("%-52s %8ld MiB %12s\n", "  largest worker process", peakMiB(RUSAGE_CHILDREN), "");

    if (repairOnly)
        return 0;

    // Arrow keys through the repaired photos.
    auto* list = window.findChild<QListWidget*>();
    list->setFocus();
    list->setCurrentRow(0);
    // Row 0 is shown before the clock starts, so the first step measured is the move from row 0 to
    // row 1.
    QApplication::processEvents();
    qint64 longestStep = 0, allSteps = 0;
    // One step fewer than there are photos, since row 0 is already current: 5 photos give 4 steps,
    // 100 give the full 30.
    const int steps = qMin(30, int(repairFiles.size()) - 1);
    for (int i = 0; i < steps; ++i) {
        QElapsedTimer clock;
        clock.start();
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        // sendEvent runs the list's key handling before it returns, and processEvents then handles
        // the updates it queued, so a step covers both the change of row and the events pending
        // after it.
        QApplication::sendEvent(list, &down);
        QApplication::processEvents();
        const qint64 ms = clock.elapsed();
        longestStep = qMax(longestStep, ms);
        allSteps += ms;
    }
    std::printf("%-52s %9lld ms %12s\n", qPrintable(QString("arrow key through %1 repaired photos: longest step").arg(steps)),
                static_cast<long long>(longestStep), "<= 100 ms");
    std::printf("%-52s %9lld ms %12s\n", "  mean step", static_cast<long long>(allSteps / qMax(1, steps)), "");

    // Save Repaired and Batch Export as PNG, Advanced Repair.
    list->clearSelection();
    // Index 1 has to be the PNG entry: the saved files are looked up further down as
    // "_repaired.png".
    window.findChild<QComboBox*>("exportFormatCombo")->setCurrentIndex(1);
    const QString saved = work.filePath("saved");
    QDir().mkpath(saved);
    {
        ModalAnswerer answerer;
        // The folder and the message box are answered by what is lined up here, before the click,
        // because a modal dialog opened from click() can hold that call until it is closed. The
        // time printed includes these dialogs.
        answerer.folder(saved).box();
        QElapsedTimer clock;
        probe.start();
        clock.start();
        window.findChild<QPushButton*>("saveButton")->click();
        waitUntil([&] { return answerer.done(); });
        std::printf("%-52s %10.2f s %12s\n", qPrintable(QString("Save Repaired, %1 PNG files").arg(repairFiles.size())),
                    clock.elapsed() / 1000.0, "");
        std::printf("%-52s %9lld ms %12s\n", "  longest event-loop pause", static_cast<long long>(probe.stop()),
                    "<= 100 ms");
    }
    const QString exported = work.filePath("exported");
    QDir().mkpath(exported);
    {
        ModalAnswerer answerer;
        // The export dialog is accepted as it stands, with no setting changed. The cast is
        // unchecked, so the first widget handed over must be a QDialog.
        answerer.custom([](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); }).folder(exported).box();
        QElapsedTimer clock;
        probe.start();
        clock.start();
        window.findChild<QPushButton*>("batchExportButton")->click();
        waitUntil([&] { return answerer.done(); });
        std::printf("%-52s %10.2f s %12s\n", "Batch Export, repaired images as PNG", clock.elapsed() / 1000.0, "");
        std::printf("%-52s %9lld ms %12s\n", "  longest event-loop pause", static_cast<long long>(probe.stop()),
                    "<= 100 ms");
    }
    {
        // Index 4 is cut because 4 % 5 is 4, and it was made from picture 4 % 4 = 0, the same as
        // file 0. The healthy file handed over below is therefore the whole version of this very
        // photo.
        list->setCurrentRow(4); // a cut photo, rebuilt from a healthy one
        ModalAnswerer answerer;
        answerer.file(repairFiles.first()).box();
        QElapsedTimer clock;
        probe.start();
        clock.start();
        window.findChild<QPushButton*>("advancedRepairButton")->click();
        waitUntil([&] { return answerer.done(); });
        std::printf("%-52s %10.2f s %12s\n", "Advanced Repair of a 24 MP photo", clock.elapsed() / 1000.0, "");
        std::printf("%-52s %9lld ms %12s\n", "  longest event-loop pause", static_cast<long long>(probe.stop()),
                    "<= 100 ms");
    }

    // Every picture the window saved equals the CLI's own PNG output.
    const QString cliPng = work.filePath("cli-png");
    // Run for its files, not its time. The arguments match the window's format, and its folder is
    // separate from the earlier JPEG output.
    cliSeconds(repairFiles, cliPng, {"--format", "png"});
    int same = 0, compared = 0;
    for (const QString& file : repairFiles) {
        // Both sides name their output alike: IMG_0004.jpg becomes IMG_0004_repaired.png in either
        // folder.
        const QString name = QFileInfo(file).completeBaseName() + "_repaired.png";
        const cv::Mat mine = readImage(QDir(saved).filePath(name), DecodeAsStored);
        const cv::Mat theirs = readImage(QDir(cliPng).filePath(name), DecodeAsStored);
        ++compared;
        // The order matters: cv::norm throws on pictures of different size or type, so those are
        // compared first, and the empty check keeps two unreadable files from counting as equal. A
        // largest difference of 0 means that all channels of all pixels match.
        if (!mine.empty() && mine.size() == theirs.size() && mine.type() == theirs.type()
            && cv::norm(mine, theirs, cv::NORM_INF) == 0)
            ++same;
    }
    std::printf("%-52s %6d of %d %12s\n", "saved pictures identical to the CLI's", same, compared, "all");
    // The whole process's peak, so the pictures just read for the comparison are in it along with
    // the window's own.
    std::printf("%-52s %8ld MiB %12s\n", "window peak memory at the end", peakMiB(), "<= 1536 MiB");
    return 0;
}
