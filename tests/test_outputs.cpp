// quillon-repair's outputs: never over anything, never lost, never left
// half-written, also when the run is interrupted.
#include "fixtures.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include "image_decoding.h"

#include <csignal>
#include <vector>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Fixtures;

namespace {

// A file that cannot be opened gives an empty result instead of a failure, so compare sums only
// for files known to exist.
QByteArray checksum(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// The tool reports one JSON object per line. The empty piece behind the last newline is skipped,
// while a line that does not parse still counts as an empty object, so it shows up in the number
// of lines and in the checks of its fields.
QVector<QJsonObject> jsonLines(const QByteArray& out)
{
    QVector<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (!line.isEmpty())
            objects.append(QJsonDocument::fromJson(line).object());
    }
    return objects;
}

// The worker processes that `parent` started and that still run.
QList<qint64> workersOf(qint64 parent)
{
    QList<qint64> found;
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs);
    for (const QString& pid : pids) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        // /proc also holds folders that are no processes, and a process may end between the
        // listing and this line; both are passed over.
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // The arguments are separated by NULs. The parent is recognised by the number on the
        // worker's command line, not by the kernel's parent id, so a worker that outlives the tool
        // is still found. A process that has ended but was not yet collected has an empty command
        // line and does not count.
        const QList<QByteArray> words = cmdline.readAll().split('\0');
        if (words.size() > 2 && words[1] == "--worker" && words[2].toLongLong() == parent)
            found << pid.toLongLong();
    }
    return found;
}

struct Run
{
    // Stays -1 if the tool did not start, ran longer than two minutes or died by a signal.
    int exitCode = -1;
    QByteArray out;
};

Run runTool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(QUILLON_REPAIR_BIN), arguments);
    Run run;
    if (!process.waitForFinished(120000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    return run;
}

// A small FAT file system mounted for the test, where it can be: letter case
// does not tell names apart there. Needs root, mkfs.vfat and the kernel's vfat.
class FatMount
{
public:
    // Gives up quietly at the first step that fails and leaves `mounted` false. Ask isMounted()
    // before using path(): without the mount it is just an ordinary folder on the surrounding file
    // system.
    explicit FatMount(const QString& base)
    {
        image = QDir(base).filePath("fat.img");
        point = QDir(base).filePath("fat");
        QDir().mkpath(point);
        QFile known("/proc/filesystems");
        // The kernel lists only the file systems it has at the moment, so a vfat module that is
        // not loaded counts as missing.
        if (::geteuid() != 0 || QStandardPaths::findExecutable("mkfs.vfat").isEmpty()
            || !known.open(QIODevice::ReadOnly) || !known.readAll().contains("\tvfat\n"))
            return;
        QFile file(image);
        // An image of 16 MiB, closed before mkfs.vfat writes to it. The loop mount then treats the
        // file as a disk.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(16 << 20))
            return;
        file.close();
        if (QProcess::execute("mkfs.vfat", {"-n", "QTEST", image}) != 0)
            return;
        mounted = QProcess::execute("mount", {"-o", "loop", "-t", "vfat", image, point}) == 0;
    }
    ~FatMount()
    {
        // Must run before the folder around the mount point is deleted; see the order of
        // declaration in outputsStayApart.
        if (mounted)
            QProcess::execute("umount", {point});
    }
    bool isMounted() const { return mounted; }
    QString path() const { return point; }

private:
    QString image, point;
    bool mounted = false;
};

} // namespace

class TestOutputs : public QObject
{
    Q_OBJECT

private slots:
    void outputsStayApart_data();
    void outputsStayApart();
    void interruptionLeavesNothing_data();
    void interruptionLeavesNothing();
    void outputFolderThatCannotBeMade();
    void sampleIsSharedNotCopied();
    void closedOutputPipe_data();
    void closedOutputPipe();
};

void TestOutputs::outputsStayApart_data()
{
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<QString>("obstacle"); // what stands at b_repaired.jpg before the first run
    QTest::addColumn<int>("runs");
    for (const char* fileSystem : {"temporary folder", "vfat"}) {
        for (const char* obstacle : {"nothing", "regular file", "other case", "link", "dangling link", "folder", "fifo"}) {
            // The second run finds the outputs of the first in place and has to step past those as
            // well. With the combinations FAT cannot hold left out, there are 14 rows for the
            // temporary folder and 8 for FAT.
            for (int runs : {1, 2}) {
                if (QString(fileSystem) == "vfat" && (QString(obstacle).contains("link") || QString(obstacle) == "fifo"))
                    continue; // FAT holds neither
                QTest::newRow(qPrintable(QString("%1, %2, %3 run(s)").arg(fileSystem, obstacle).arg(runs)))
                    << QString(fileSystem) << QString(obstacle) << runs;
            }
        }
    }
}

void TestOutputs::outputsStayApart()
{
    QFETCH(QString, fileSystem);
    QFETCH(QString, obstacle);
    QFETCH(int, runs);
    QTemporaryDir base;
    // Declared after `base`, so it is destroyed first and the file system is unmounted before the
    // folder that holds it is removed.
    std::unique_ptr<FatMount> fat;
    QString folder = base.filePath("photos");
    if (fileSystem == "vfat") {
        fat = std::make_unique<FatMount>(base.path());
        if (!fat->isMounted())
            QSKIP("no FAT file system can be mounted here (needs root, mkfs.vfat and the kernel's vfat)");
        folder = fat->path();
    }
    QVERIFY(QDir().mkpath(folder));
    const QDir dir(folder);

    // Photos whose outputs want one name (a.jpg, a.jpeg), one of them an
    // input itself (a_repaired.jpg), two thumbnail-only photos whose names
    // differ in case only on a file system that tells them apart (t.jpg,
    // T.jpeg), and b.jpg whose name is taken by the obstacle.
    const QList<QPair<QString, QByteArray>> photos{
        {"a.jpg", jpeg(64, 48, 1)},           {"a.jpeg", jpeg(48, 32, 2)}, {"a_repaired.jpg", jpeg(40, 30, 3)},
        {"t.jpg", thumbnailOnlyJpeg(640, 480, 4)}, {"T.jpeg", thumbnailOnlyJpeg(640, 480, 5)},
        {"b.jpg", jpeg(32, 24, 6)}};
    QStringList inputs;
    QHash<QString, QByteArray> sums;
    for (const auto& photo : photos) {
        const QString path = dir.filePath(photo.first);
        QVERIFY(writeFile(path, photo.second));
        inputs << path;
        sums.insert(path, checksum(path));
    }
    // In the temporary folder the upper-case name is normally a different file; on FAT it is the
    // very name that b.jpg's output wants.
    const QString taken = dir.filePath(obstacle == "other case" ? "B_REPAIRED.JPG" : "b_repaired.jpg");
    const QString unrelated = base.filePath("unrelated.txt");
    QVERIFY(writeFile(unrelated, "someone's notes"));
    if (obstacle == "regular file" || obstacle == "other case")
        QVERIFY(writeFile(taken, "an earlier run's file"));
    else if (obstacle == "link")
        QVERIFY(QFile::link(unrelated, taken));
    else if (obstacle == "dangling link")
        QVERIFY(QFile::link(base.filePath("nowhere.jpg"), taken));
    else if (obstacle == "folder")
        QVERIFY(dir.mkdir("b_repaired.jpg"));
    else if (obstacle == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(taken).constData(), 0600), 0);
    // Only regular files get a sum. Opening a fifo for reading would wait for a writer that never
    // comes.
    const QByteArray takenSum = obstacle.contains("file") || obstacle == "other case" ? checksum(taken) : QByteArray();

    QStringList outputs;
    for (int run = 0; run < runs; ++run) {
        // The outputs go into the folder of the inputs, and three jobs at once compete for the
        // same names.
        const Run result = runTool(QStringList{"--json", "--jobs", "3", "--output", folder} + inputs);
        QCOMPARE(result.exitCode, 1); // the two thumbnail-only photos
        const QVector<QJsonObject> lines = jsonLines(result.out);
        QCOMPARE(lines.size(), inputs.size());
        for (const QJsonObject& line : lines) {
            // A photo of which only the thumbnail could be saved is reported as not ok, but still
            // names the file it wrote.
            const QString written = line["ok"].toBool() ? line["output"].toString() : line["thumbnailOutput"].toString();
            QVERIFY2(!written.isEmpty(), qPrintable(QJsonDocument(line).toJson()));
            // isFile() follows links, so a link to a regular file has to be ruled out separately.
            QVERIFY2(QFileInfo(written).isFile() && !QFileInfo(written).isSymLink(), qPrintable(written));
            outputs << written;
        }
    }
    // Every output a file of its own: distinct even where case does not count.
    QStringList folded;
    for (const QString& output : outputs)
        folded << output.toCaseFolded();
    folded.removeDuplicates();
    // Any two names that agree once case is folded would shrink the list. Two runs over six photos
    // must leave 12.
    QCOMPARE(folded.size(), outputs.size());
    for (const QString& output : outputs)
        QVERIFY2(!readImage(output, DecodeColour).empty(), qPrintable(output));
    // Nothing read was changed; what stood at the name still stands.
    for (const QString& input : inputs)
        QCOMPARE(checksum(input), sums.value(input));
    // This file is the link's target: writing through the link would have changed it.
    QCOMPARE(readFile(unrelated), QByteArray("someone's notes"));
    if (!takenSum.isEmpty())
        QCOMPARE(checksum(taken), takenSum);
    if (obstacle.contains("link"))
        QVERIFY(QFileInfo(taken).isSymLink());
    if (obstacle == "folder")
        QVERIFY(QFileInfo(taken).isDir());
    // And nothing else is there: no temporary file.
    const int obstacles = obstacle == "nothing" ? 0 : 1;
    // Hidden shows names with a leading dot, and System shows fifos and dangling links, which the
    // listing would otherwise leave out. Two runs with an obstacle make 6 + 1 + 12 = 19 entries.
    QCOMPARE(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
             inputs.size() + obstacles + outputs.size());
}

void TestOutputs::interruptionLeavesNothing_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("signalNumber");
    for (const char* target : {"tool", "process group"}) {
        for (int number : {SIGINT, SIGTERM, SIGHUP})
            QTest::newRow(qPrintable(QString("%1, signal %2").arg(target).arg(number))) << QString(target) << number;
    }
    // SIGKILL cannot be caught, so this row tests how the tool copes with losing a worker, not how
    // it tidies up after itself.
    QTest::newRow("busy worker, signal 9") << "busy worker" << int(SIGKILL);
}

void TestOutputs::interruptionLeavesNothing()
{
    QFETCH(QString, target);
    QFETCH(int, signalNumber);
    QTemporaryDir work;
    QStringList inputs;
    const QByteArray picture = jpeg(64, 48, 9);
    for (int i = 0; i < 3; ++i) {
        inputs << work.filePath(QString("photo%1.jpg").arg(i));
        QVERIFY(writeFile(inputs.last(), picture));
    }
    // The last photo's worker hangs: the signal comes while a worker is busy.
    inputs << work.filePath("victim.jpg");
    QVERIFY(writeFile(inputs.last(), picture));
    const QString out = work.filePath("out");

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Makes the worker hang on the file whose name contains "victim"; the three photos before it
    // are repaired as usual.
    environment.insert("QUILLON_WORKER_FAULT", "hang:victim");
    process.setProcessEnvironment(environment);
    // setsid: the tool leads a process group of its own, as in a terminal.
    process.start("setsid", QStringList{QStringLiteral(QUILLON_REPAIR_BIN), "--json", "--jobs", "1", "--output", out}
                                + inputs);
    QVERIFY(process.waitForStarted());
    // setsid replaces itself with the tool, so this is the tool's own process id and also the id
    // of its group. Both workersOf and the kill of the group depend on that.
    const qint64 tool = process.processId();
    QByteArray out1;
    // The condition is evaluated again and again, and each time it appends what has arrived since.
    // Three lines mean that the three ordinary photos are done.
    QTRY_VERIFY_WITH_TIMEOUT((out1 += process.readAllStandardOutput()).count('\n') == 3, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(workersOf(tool).size() == 1, 30000);
    // A negative id addresses the whole process group, as Ctrl+C in a terminal does; a positive
    // one reaches a single process.
    if (target == "tool")
        QCOMPARE(::kill(pid_t(tool), signalNumber), 0);
    else if (target == "process group")
        QCOMPARE(::kill(-pid_t(tool), signalNumber), 0);
    else
        QCOMPARE(::kill(pid_t(workersOf(tool).first()), signalNumber), 0);
    QVERIFY(process.waitForFinished(60000));
    out1 += process.readAllStandardOutput();
    const QVector<QJsonObject> lines = jsonLines(out1);

    if (target == "busy worker") {
        // Ended from outside: that file only, and said so.
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[3]["error"].toString(), QString("the worker was ended by signal 9 (out of memory?)"));
    } else {
        // The tool ends by itself with the shell's convention for signals: SIGINT (2) gives 130
        // and SIGTERM (15) gives 143.
        QCOMPARE(process.exitCode(), 128 + signalNumber);
        QCOMPARE(lines.size(), 3); // what finished, and nothing of the file cut short
    }
    for (int i = 0; i < 3; ++i)
        QVERIFY(lines[i]["ok"].toBool());
    // Exactly the finished files' outputs: no temporary file, nothing half-written.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({"photo0_repaired.jpg", "photo1_repaired.jpg", "photo2_repaired.jpg"}));
    // Workers may need a moment longer than the tool to end, hence the repeated check.
    QTRY_VERIFY(workersOf(tool).isEmpty());
}

void TestOutputs::outputFolderThatCannotBeMade()
{
    // Its reason on standard error, and a line per file for a script.
    QTemporaryDir work;
    // A folder below a plain file cannot be created even by root, whom missing permissions would
    // not stop.
    const QString blocker = work.filePath("plain-file");
    QVERIFY(writeFile(blocker, "x"));
    const QString photo = work.filePath("p.jpg"), other = work.filePath("q.jpg");
    QVERIFY(writeFile(photo, jpeg(32, 24, 1)));
    QVERIFY(writeFile(other, jpeg(32, 24, 2)));
    QProcess process;
    process.start(QStringLiteral(QUILLON_REPAIR_BIN), {"--json", "--output", blocker + "/out", photo, other});
    QVERIFY(process.waitForFinished(60000));
    // Status 2 tells a run that could not begin from status 1, where single files failed.
    QCOMPARE(process.exitCode(), 2);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains("cannot create the output folder") && err.contains("Not a directory"), err.constData());
    const QVector<QJsonObject> lines = jsonLines(process.readAllStandardOutput());
    QCOMPARE(lines.size(), 2);
    // The second line belongs to the second input: every file gets its report although none was
    // tried.
    QCOMPARE(lines[1]["file"].toString(), other);
    QVERIFY(!lines[1]["ok"].toBool());
    QVERIFY(lines[1]["error"].toString().endsWith("Not a directory"));
}

void TestOutputs::sampleIsSharedNotCopied()
{
    // The workers read the one sample in memory (a sealed memory file they
    // map), rather than each receiving a copy.
    QTemporaryDir work;
    const QString sample = work.filePath("DSC_8.jpg");
    QVERIFY(writeFile(sample, cameraJpeg(640, 480, 8)));
    const QString damaged = work.filePath("DSC_7.jpg");
    // The damaged photo comes from the same generator as the sample, with the part in front of its
    // picture data wiped, so the sample has to supply what is missing.
    QVERIFY(writeFile(damaged, zeroedInFrontOfScan(cameraJpeg(640, 480, 7))));
    const QString victim = work.filePath("victim.jpg"); // holds its worker while we look
    QVERIFY(writeFile(victim, cameraJpeg(640, 480, 9)));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUILLON_WORKER_FAULT", "hang:victim");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QUILLON_REPAIR_BIN), {"--json", "--jobs", "2", "--sample", sample, damaged, victim});
    QVERIFY(process.waitForStarted());
    QByteArray out;
    // The hanging photo reports nothing, so the only line is that of the damaged one.
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).count('\n') == 1, 60000);
    const QVector<QJsonObject> lines = jsonLines(out);
    QCOMPARE(lines[0]["strategy"].toString(), QString("jpeg-sample"));
    QVERIFY(lines[0]["ok"].toBool());
    // The tool cannot finish while the victim hangs, so its workers are still there to be looked
    // at.
    const QList<qint64> workers = workersOf(process.processId());
    QVERIFY(!workers.isEmpty());
    int mapping = 0;
    for (qint64 worker : workers) {
        QFile maps(QString("/proc/%1/maps").arg(worker));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        mapping += maps.readAll().contains("quillon-sample") ? 1 : 0;
    }
    // At least one and not all of them: a worker that did not need the sample may not have mapped
    // it.
    QVERIFY(mapping >= 1); // the worker that rebuilt the damaged photo maps it
    process.terminate();
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 128 + SIGTERM);
}

void TestOutputs::closedOutputPipe_data()
{
    QTest::addColumn<QStringList>("options");
    // Both ways of working must notice the closed pipe: with the repair in worker processes and
    // with it inside the tool.
    QTest::newRow("worker processes") << QStringList();
    QTest::newRow("no isolation") << QStringList{"--no-isolation"};
}

void TestOutputs::closedOutputPipe()
{
    // The reader of the report is gone before the first line: status 3 and a
    // message, never death by SIGPIPE.
    QFETCH(QStringList, options);
    QTemporaryDir work;
    const QString photo = work.filePath("p.jpg");
    QVERIFY(writeFile(photo, jpeg(32, 24, 1)));
    // Made by hand because QProcess would keep the reading end open. With that end closed before
    // the tool starts, its very first write must fail.
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    ::close(ends[0]);
    QList<QByteArray> words{QByteArray(QUILLON_REPAIR_BIN), "--json"};
    for (const QString& option : options)
        words << option.toLocal8Bit();
    words << QFile::encodeName(photo);
    // These pointers lead into the buffers of `words`, so the list must be complete before they
    // are taken and must stay unchanged until execv. The null at the end marks the end of the
    // arguments.
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t tool = ::fork();
    QVERIFY(tool >= 0);
    if (tool == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    int status = 0;
    QCOMPARE(::waitpid(tool, &status, 0), tool);
    // Without handling, writing to a pipe that nobody reads ends a process by SIGPIPE; the message
    // then names that signal.
    QVERIFY2(WIFEXITED(status), qPrintable(QString("ended by signal %1").arg(WTERMSIG(status))));
    // A status of 127 here would mean that execv could not start the tool.
    QCOMPARE(WEXITSTATUS(status), 3);
}

// No window is opened here, so a core application is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestOutputs)
#include "test_outputs.moc"
