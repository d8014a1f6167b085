/*
 * Runs the built command-line repair tool as a child process and checks what a user would see:
 * exit status, report lines, messages and the files it writes. Each test builds its input photos
 * from the fixtures, hands their paths to runTool(), turns the captured output into JSON objects
 * with jsonLines() or splits it as text, and then reads the written files back. initTestCase() has
 * to run first, because it installs the file name codec and creates the inputs that several tests
 * share. Tests that leave files in the shared folder use their own names or output folders there,
 * while others work in a temporary folder of their own.
 */
#include "file_name_codec.h"
#include "fixtures.h"
#include "heif_fixture.h"
#include "hostile_fixtures.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include "image_decoding.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace Fixtures;

namespace {

// What one run of the tool left behind. A run that did not finish, or that a signal ended, keeps
// or gets exit code -1, which matches none of the statuses the tests expect.
struct RunResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts the tool and blocks until it ends, so a caller sees only finished runs. The optional
// arguments send standard output to a file, plant a fault in the workers through the environment,
// and hand back the process id.
RunResult runTool(const QStringList& arguments, const QString& standardOutputFile = QString(),
                  const QByteArray& workerFault = QByteArray(), qint64* processId = nullptr)
{
    QProcess process;
    // Redirected output no longer passes through QProcess, so RunResult::out stays empty for such
    // a run.
    if (!standardOutputFile.isEmpty())
        process.setStandardOutputFile(standardOutputFile);
    if (!workerFault.isEmpty()) {
        // setProcessEnvironment() replaces the whole environment, so the copy starts from the
        // system's and gains one variable.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUILLON_WORKER_FAULT", QString::fromLatin1(workerFault));
        process.setProcessEnvironment(environment);
    }
    // The id is taken while the process runs, because processId() gives 0 once it has ended. The
    // lambda is called in this thread from inside the waiting call, so no event loop is needed and
    // the references stay valid.
    if (processId != nullptr)
        QObject::connect(&process, &QProcess::started, [&] { *processId = process.processId(); });
    process.start(QStringLiteral(QUILLON_REPAIR_BIN), arguments);
    RunResult result;
    // After two minutes, or if the tool could not be started, the result goes back with exit code
    // -1 and empty output. Destroying the QProcess then kills a tool that still runs.
    if (!process.waitForFinished(120000))
        return result;
    // exitCode() means something only after a normal exit, so a crash is turned into -1 here.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Parses one JSON object per line. A line that is not a JSON object still adds an empty object, so
// the count stays true and the checks on its fields fail.
QVector<QJsonObject> jsonLines(const QByteArray& out)
{
    QVector<QJsonObject> objects;
    // The newline after the last report line makes split() return an empty last piece, which is
    // skipped rather than counted as a report.
    for (const QByteArray& line : out.split('\n')) {
        if (!line.isEmpty())
            objects.append(QJsonDocument::fromJson(line).object());
    }
    return objects;
}

// The worker processes that `parent` started and that still run.
QStringList workersOf(qint64 parent)
{
    // Works from the command line of each process in /proc: a worker has "--worker" as its first
    // argument and its parent's process id as the second. That id stays there after the parent has
    // ended, whereas the system's own parent id would change by then.
    QStringList found;
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs);
    for (const QString& pid : pids) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        // Entries of /proc that are not processes have no such file, and a process may end between
        // the listing and this open; both are passed over.
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // The kernel separates the arguments with zero bytes. A process that has ended but was not
        // yet collected has an empty command line, gives a single empty word, and so is not
        // counted.
        const QList<QByteArray> words = cmdline.readAll().split('\0');
        if (words.size() > 2 && words[1] == "--worker" && words[2].toLongLong() == parent)
            found << pid;
    }
    return found;
}

} // namespace

// Qt Test calls initTestCase() once before the other slots, and calls a slot once per row when a
// slot of the same name ending in _data exists. The private members hold the shared folder and the
// paths of the inputs in it.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void jsonReportInInputOrder();
    void writesOutputsInEachFormat_data();
    void writesOutputsInEachFormat();
    void workersWriteWhatThisProcessWrites_data();
    void workersWriteWhatThisProcessWrites();
    void sameNamesNeverOverwriteEachOtherOrAnInput();
    void exitStatus_data();
    void exitStatus();
    void readableLines();
    void rebuildsFromASample();
    void sampleVerdictInTheReport_data();
    void sampleVerdictInTheReport();
    void learnsACamera();
    void outputsNeverGoThroughWhatIsInTheWay_data();
    void outputsNeverGoThroughWhatIsInTheWay();
    void inputsThatAreNotRegularFiles();
    void namesThatAreNotUtf8();
    void systemReasonsAndEscapedNames();
    void reportThatCannotBeWritten();
    void decoderWarningsOnlyWhenVerbose();
    void aWorkerThatDiesCostsOneFile_data();
    void aWorkerThatDiesCostsOneFile();
    void hostileFilesThroughTheWorkers();
    void uprightUnlessKept_data();
    void uprightUnlessKept();
    void thumbnailSizedPictureIsAThumbnail();

private:
    // Puts the bytes under the given name in the shared folder and returns the full path, ready to
    // be an argument of the tool. Names must differ between tests unless the content is the same,
    // as for large.jpg.
    QString file(const QString& name, const QByteArray& bytes);
    QTemporaryDir dir;
    // Paths set by initTestCase(). Nothing is created at missing, and no test may put a file
    // there.
    QString good, thumbOnly, missing, raw, heic, png16;
};

QString TestCli::file(const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    writeFile(path, bytes);
    return path;
}

void TestCli::initTestCase()
{
    installFileNameCodec(); // names with bytes that are not UTF-8 reach the tool unchanged
    // A failed check here makes Qt Test skip the tests, so none runs without its folder.
    QVERIFY(dir.isValid());
    good = file("good.jpg", cameraJpeg(640, 480));
    thumbOnly = file("thumb.jpg", thumbnailOnlyJpeg(640, 480, 1));
    missing = dir.filePath("missing.jpg");
    // Two embedded previews, the small one first: the report is expected to give 900x600, so
    // taking the first one found would fail.
    raw = file("camera.cr2", rawLike({jpeg(160, 120), jpeg(900, 600)}));
    heic = file("phone.heic", heicLike(jpeg(400, 300)));
    // A 16-bit source, so that a decoder that reduces it to 8 bits shows up in the reported depth.
    png16 = file("scan.png", encode(patternImage(50, 40, 2, CV_16UC3), ".png"));
}

void TestCli::jsonReportInInputOrder()
{
    const QStringList files{good, thumbOnly, missing, raw, heic, png16};
    // With three jobs the files can finish in another order than they were given; the report must
    // still follow the arguments.
    const RunResult run = runTool(QStringList{"--json", "--jobs", "3"} + files);
    // The thumbnail-only file and the missing one fail, and one failure is enough for status 1
    // although the other four are repaired.
    QCOMPARE(run.exitCode, 1);
    const QVector<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(lines.size(), files.size());

    struct Expected { const char* strategy; bool ok; int w, h, channels, depth, tw, th; };
    // Row i belongs to files[i], so the two lists must change together. A file without a main
    // picture reports zeros for its size, and tw and th are set only where a thumbnail was all
    // that could be recovered.
    const Expected expected[] = {
        {"standard", true, 640, 480, 3, 8, 0, 0},
        {"standard", false, 0, 0, 0, 0, 320, 240},
        {"standard", false, 0, 0, 0, 0, 0, 0},
        {"raw-preview", true, 900, 600, 3, 8, 0, 0},
        {"heic-preview", true, 400, 300, 3, 8, 0, 0},
        {"decode", true, 50, 40, 3, 16, 0, 0}, // a 16-bit scan stays 16-bit
    };
    for (int i = 0; i < files.size(); ++i) {
        const QJsonObject& line = lines[i];
        QCOMPARE(line["file"].toString(), files[i]);
        QCOMPARE(line["strategy"].toString(), QString(expected[i].strategy));
        QCOMPARE(line["ok"].toBool(), expected[i].ok);
        QCOMPARE(line["width"].toInt(), expected[i].w);
        QCOMPARE(line["height"].toInt(), expected[i].h);
        QCOMPARE(line["channels"].toInt(), expected[i].channels);
        QCOMPARE(line["depth"].toInt(), expected[i].depth);
        QCOMPARE(line["thumbnailWidth"].toInt(), expected[i].tw);
        QCOMPARE(line["thumbnailHeight"].toInt(), expected[i].th);
        // Without --output nothing is written, so even a repaired file has a null output.
        QVERIFY(line["output"].isNull());
        // The error is null exactly when ok is true, so a script may test either one.
        QCOMPARE(line["error"].isNull(), expected[i].ok);
    }
    QCOMPARE(lines[2]["error"].toString(), QString("no such file"));
}

void TestCli::writesOutputsInEachFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("jpg") << "jpg";
    QTest::newRow("png") << "png";
    QTest::newRow("bmp") << "bmp";
    QTest::newRow("tiff") << "tiff";
}

void TestCli::writesOutputsInEachFormat()
{
    QFETCH(QString, format);
    const QString out = dir.filePath("out-" + format);
    // One file that can be repaired and one that yields only its thumbnail go through the same
    // run, so both kinds of output are checked in each format.
    const RunResult run = runTool({"--json", "--output", out, "--format", format, "--quality", "80",
                                   good, thumbOnly});
    QCOMPARE(run.exitCode, 1); // the thumbnail-only file gave no main image
    const QVector<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 2);

    const QString repaired = QDir(out).filePath("good_repaired." + format);
    QCOMPARE(lines[0]["output"].toString(), repaired);
    const cv::Mat image = readImage(repaired, DecodeAsStored);
    QCOMPARE(image.cols, 640);
    QCOMPARE(image.rows, 480);

    // The thumbnail is a PNG whatever --format says, and it is reported in a field of its own
    // while output stays null.
    const QString thumb = QDir(out).filePath("thumb_thumb.png");
    QCOMPARE(lines[1]["thumbnailOutput"].toString(), thumb);
    QVERIFY(lines[1]["output"].isNull());
    QCOMPARE(readImage(thumb, DecodeColour).cols, 320);
    // Exactly the two expected files: no main picture for the thumbnail-only photo and no extra
    // copy of the other.
    QCOMPARE(QDir(out).entryList(QDir::Files).size(), 2);
}

void TestCli::workersWriteWhatThisProcessWrites_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("jpg") << "jpg";
    QTest::newRow("png") << "png";
    QTest::newRow("bmp") << "bmp";
    QTest::newRow("tiff") << "tiff";
}

void TestCli::workersWriteWhatThisProcessWrites()
{
    // Outputs of a few megabytes come back from a worker beside its report,
    // not in it: the files must be the same to the byte.
    QFETCH(QString, format);
    const QString photo = file("large.jpg", cameraJpeg(1200, 900));
    QStringList written;
    // The same work done once by a worker and once inside the tool itself. The mode is part of the
    // folder name, so the second run does not find the first one's files in its way and switch to
    // numbered names.
    for (const QString& mode : {QStringLiteral("--jobs=1"), QStringLiteral("--no-isolation")}) {
        const QString out = dir.filePath("same-" + format + mode);
        const RunResult run = runTool({mode, "--output", out, "--format", format, photo, thumbOnly});
        QCOMPARE(run.exitCode, 1); // the thumbnail-only file gave no main image
        written << QDir(out).filePath("large_repaired." + format) << QDir(out).filePath("thumb_thumb.png");
    }
    // The list holds photo and thumbnail of the first mode, then photo and thumbnail of the
    // second, so entry i pairs with i + 2: 0 with 2 and 1 with 3.
    for (int i = 0; i < 2; ++i) {
        // Guards the test itself: the photo must be larger than 262144 bytes in each format, or
        // the run would not show how big outputs travel. The small thumbnail at index 1 is exempt.
        QVERIFY(QFileInfo(written[i]).size() > 256 * 1024 || i == 1);
        QCOMPARE(readFile(written[i]), readFile(written[i + 2]));
    }
}

void TestCli::sameNamesNeverOverwriteEachOtherOrAnInput()
{
    // a.jpg and a.jpeg both want a_repaired.jpg; b.jpg wants b_repaired.jpg,
    // which is itself one of the inputs, in the same folder.
    QTemporaryDir work;
    const QString a1 = work.filePath("a.jpg"), a2 = work.filePath("a.jpeg");
    const QString b = work.filePath("b.jpg"), bRepaired = work.filePath("b_repaired.jpg");
    // The pictures differ in width, so the checks at the end can tell which input an output came
    // from: 64 for a.jpg and 32 for a.jpeg.
    writeFile(a1, jpeg(64, 48, 1));
    writeFile(a2, jpeg(32, 24, 2));
    writeFile(b, jpeg(48, 48, 3));
    const QByteArray original = jpeg(16, 16, 4);
    writeFile(bRepaired, original);

    // The output folder is the input folder, and four jobs work at once, so two files that want
    // the same name may be ready at the same moment.
    const RunResult run = runTool({"--json", "--jobs", "4", "--output", work.path(), a1, a2, b, bRepaired});
    QCOMPARE(run.exitCode, 0);
    const QVector<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 4);
    // Names follow the input order, not the order of finishing. The first file gets
    // a_repaired.jpg, the second finds it taken and gets -2, b.jpg steps aside for the input
    // b_repaired.jpg, and that input adds a second suffix to its own name.
    QCOMPARE(lines[0]["output"].toString(), work.filePath("a_repaired.jpg"));
    QCOMPARE(lines[1]["output"].toString(), work.filePath("a_repaired-2.jpg"));
    QCOMPARE(lines[2]["output"].toString(), work.filePath("b_repaired-2.jpg"));
    QCOMPARE(lines[3]["output"].toString(), work.filePath("b_repaired_repaired.jpg"));
    QCOMPARE(readFile(bRepaired), original);
    QCOMPARE(readImage(work.filePath("a_repaired.jpg"), DecodeColour).cols, 64);
    QCOMPARE(readImage(work.filePath("a_repaired-2.jpg"), DecodeColour).cols, 32);
}

void TestCli::exitStatus_data()
{
    // The words in capitals stand for paths that exitStatus() fills in. Status 0 means that all
    // went well, 1 that at least one file failed, and 2 that the command line was refused, even
    // when it also names a good file.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::newRow("all repaired") << QStringList{"GOOD", "RAW"} << 0;
    QTest::newRow("one missing") << QStringList{"GOOD", "MISSING"} << 1;
    QTest::newRow("no files") << QStringList{"--json"} << 2;
    QTest::newRow("unknown format") << QStringList{"--format", "gif", "GOOD"} << 2;
    QTest::newRow("quality 0") << QStringList{"--quality", "0", "GOOD"} << 2;
    QTest::newRow("quality 101") << QStringList{"--quality", "101", "GOOD"} << 2;
    QTest::newRow("jobs 0") << QStringList{"--jobs", "0", "GOOD"} << 2;
    QTest::newRow("unknown option") << QStringList{"--bogus", "GOOD"} << 2;
    QTest::newRow("help") << QStringList{"--help"} << 0;
}

void TestCli::exitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    arguments.replaceInStrings("GOOD", good).replaceInStrings("RAW", raw).replaceInStrings("MISSING", missing);
    const RunResult run = runTool(arguments);
    QCOMPARE(run.exitCode, status);
    // A refused command line must also say why on standard error, after the tool's name.
    if (status == 2)
        QVERIFY(run.err.contains("quillon-repair:"));
}

void TestCli::readableLines()
{
    const RunResult run = runTool({good, thumbOnly, missing});
    // trimmed() drops the last newline, which would otherwise give split() a fourth, empty line.
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    // The bracket is left open on purpose in the expected text, so the line may say more after the
    // size.
    QVERIFY(lines[0].contains("repaired (standard, 640x480"));
    QVERIFY(lines[1].contains("thumbnail only (standard, 320x240)"));
    QVERIFY(lines[2].contains("failed (standard): no such file"));
}

void TestCli::rebuildsFromASample()
{
    // A camera JPEG with everything in front of its scan zeroed, a healthy
    // sample of the same camera, a HEIC file and a PNG that cannot take one:
    // the PNG is repaired on its own, the sample refused for it.
    const QString damaged = file("DSC_7.jpg", zeroedInFrontOfScan(cameraJpeg(640, 480, 7)));
    const QString sample = file("DSC_8.jpg", cameraJpeg(640, 480, 8));
    const QString out = dir.filePath("out-sample");

    const RunResult run = runTool({"--json", "--sample", sample, "--output", out, damaged, heic, png16});
    // A sample refused for one file is no failure: the PNG is still repaired, so the status stays
    // 0.
    QCOMPARE(run.exitCode, 0);
    const QVector<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0]["strategy"].toString(), QString("jpeg-sample"));
    QVERIFY(lines[0]["ok"].toBool());
    QCOMPARE(lines[0]["width"].toInt(), 640);
    QCOMPARE(lines[0]["output"].toString(), QDir(out).filePath("DSC_7_repaired.jpg"));
    QCOMPARE(lines[1]["strategy"].toString(), QString("heic-sample"));
    QVERIFY(lines[1]["ok"].toBool());
    QVERIFY(lines[2]["ok"].toBool());
    QCOMPARE(lines[2]["sample"].toString(), QString("refused"));
    QVERIFY(lines[2]["sampleReason"].toString().startsWith("not supported"));
    for (const QJsonObject& line : lines)
        QVERIFY(line.contains("sample") && !line["sampleReason"].toString().isEmpty());

    // A sample that cannot be found stops the run as a wrong command line, status 2, instead of
    // counting as one failed file, status 1.
    const RunResult missingSample = runTool({"--sample", dir.filePath("nope.jpg"), damaged});
    QCOMPARE(missingSample.exitCode, 2);
}

// --sample keeps the better of the file's own repair and the rebuilt picture,
// and its report says what became of the sample, in a code and in words.
void TestCli::sampleVerdictInTheReport_data()
{
    QTest::addColumn<QByteArray>("damaged");
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("reason");

    const QByteArray thumbnail = jpeg(160, 120, 9, 80);
    // The photo has lost all in front of its scan, so it has no picture of its own to compete with
    // the rebuilt one.
    QTest::newRow("used") << zeroedInFrontOfScan(withExifThumbnail(jpegWithOwnTables(640, 480, 4), thumbnail))
                          << withExifThumbnail(jpegWithOwnTables(640, 480, 3), thumbnail) << "used"
                          << "the rebuilt picture is the only picture recovered";
    // The photo is whole, so its own repair already gives the full picture and the sample cannot
    // improve on it.
    QTest::newRow("not-better") << cameraJpeg(640, 480, 2) << cameraJpeg(640, 480, 1) << "not-better"
                                << "recovers no more of the photo";
    const QByteArray photo = jpeg(640, 480, 2);
    // Keeps the first 60 percent of the bytes, so the photo's own tables survive and can be
    // compared with the sample's, which differ. The photo is still repaired without the sample,
    // which is why the test expects ok in this row too.
    QTest::newRow("refused") << photo.left(photo.size() * 6 / 10) << jpegWithOwnTables(640, 480, 1) << "refused"
                             << "other Huffman tables";
}

void TestCli::sampleVerdictInTheReport()
{
    QFETCH(QByteArray, damaged);
    QFETCH(QByteArray, sample);
    QFETCH(QString, verdict);
    QFETCH(QString, reason);
    // The row's name goes into both file names, so the rows do not share files in the common
    // folder.
    const QString tag = QString(QTest::currentDataTag());
    const RunResult run = runTool({"--json", "--sample", file("sample-" + tag + ".jpg", sample),
                                   file("photo-" + tag + ".jpg", damaged)});
    QCOMPARE(run.exitCode, 0);
    const QVector<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0]["ok"].toBool());
    QCOMPARE(lines[0]["width"].toInt(), 640);
    QCOMPARE(lines[0]["sample"].toString(), verdict);
    QVERIFY2(lines[0]["sampleReason"].toString().contains(reason), qPrintable(lines[0]["sampleReason"].toString()));
    // Compares two yes-or-no answers: the recovery is called sample-spliced when the verdict is
    // "used" and in no other case.
    QCOMPARE(lines[0]["recovery"].toString() == "sample-spliced", verdict == "used");
}

// --learn-camera: a healthy HEIF's structure lands in the user's data folder;
// a file without one is refused and nothing is written.
void TestCli::learnsACamera()
{
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the user's data folder at a temporary one, so the test neither reads nor changes what
    // the person running it has stored.
    environment.insert("XDG_DATA_HOME", home.path());
    // Runs the tool with the changed environment, which runTool() has no parameter for. It returns
    // the exit status, or -1 with out and err left as they were when the tool did not end
    // normally.
    auto learn = [&](const QString& photo, QByteArray& out, QByteArray& err) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QUILLON_REPAIR_BIN), {"--learn-camera", photo});
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        out = process.readAllStandardOutput();
        err = process.readAllStandardError();
        return process.exitCode();
    };
    const QString cameras = QDir(home.path()).filePath("quillon-photo-repair/cameras");
    QByteArray out, err;
    QCOMPARE(learn(heic, out, err), 1); // JPEG previews in a box, no HEVC picture
    QVERIFY(err.contains("cannot learn"));
    // The refused file may leave the folder absent or empty; both count as nothing written.
    QVERIFY(!QDir(cameras).exists() || QDir(cameras).isEmpty());
    const QString grid = file("grid.heif", heifGrid(2, 3, 64, 160, 100, 0).bytes);
    QCOMPARE(learn(grid, out, err), 0);
    QVERIFY(out.startsWith("Learned grid (heic) into "));
    // Exactly one file, which shows both that the grid was stored and that the refused file before
    // it left nothing.
    QCOMPARE(QDir(cameras).entryList({"*.qcam"}, QDir::Files).size(), 1);
}

void TestCli::outputsNeverGoThroughWhatIsInTheWay_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("link to an unrelated file") << "link";
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("folder") << "folder";
    QTest::newRow("the sample itself") << "sample";
}

void TestCli::outputsNeverGoThroughWhatIsInTheWay()
{
    QFETCH(QString, obstacle);
    QTemporaryDir work;
    const QString out = work.filePath("out");
    QVERIFY(QDir().mkpath(out));
    const QString input = work.filePath("x.jpg");
    writeFile(input, jpeg(64, 48, 1));
    // The name the tool would choose first for x.jpg. Each row puts its obstacle exactly here.
    const QString wanted = QDir(out).filePath("x_repaired.jpg");
    const QString unrelated = work.filePath("unrelated.txt");
    const QByteArray unrelatedBytes("someone's notes");
    writeFile(unrelated, unrelatedBytes);
    const QString outside = work.filePath("created-outside.jpg");

    QStringList arguments{"--json", "--output", out};
    QByteArray sampleBytes;
    if (obstacle == "link") {
        QVERIFY(QFile::link(unrelated, wanted));
    } else if (obstacle == "dangling") {
        // The link's target does not exist. Opening the link for writing would create that file
        // outside the output folder, which the later check on it would reveal.
        QVERIFY(QFile::link(outside, wanted));
    } else if (obstacle == "folder") {
        QVERIFY(QDir().mkpath(wanted));
    } else {
        // Here the file in the way is also the run's sample, so writing over it would destroy the
        // user's healthy photo.
        sampleBytes = cameraJpeg(64, 48, 2);
        writeFile(wanted, sampleBytes);
        arguments << "--sample" << wanted;
    }
    const RunResult run = runTool(arguments << input);
    QCOMPARE(run.exitCode, 0);
    const QVector<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 1);
    // Whatever the obstacle is, the tool takes the next free name instead of failing, following
    // the link or replacing what is there.
    QCOMPARE(lines[0]["output"].toString(), QDir(out).filePath("x_repaired-2.jpg"));
    QCOMPARE(readImage(lines[0]["output"].toString(), DecodeColour).cols, 64);

    QCOMPARE(readFile(unrelated), unrelatedBytes);
    QVERIFY(!QFileInfo::exists(outside));
    // The obstacle itself must also survive: a link must still be a link, not a regular file put
    // in its place. isSymLink() is true for a dangling link as well.
    if (obstacle == "link" || obstacle == "dangling")
        QVERIFY(QFileInfo(wanted).isSymLink());
    if (obstacle == "folder")
        QVERIFY(QFileInfo(wanted).isDir());
    if (obstacle == "sample")
        QCOMPARE(readFile(wanted), sampleBytes);
}

void TestCli::inputsThatAreNotRegularFiles()
{
    QTemporaryDir work;
    const QString fifo = work.filePath("pipe.jpg");
    // An ordinary open of a pipe for reading waits until someone opens it for writing, so a tool
    // that did this would hang until runTool() gives up.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0); // nobody ever writes to it
    // /dev/zero never reaches an end, so reading it whole would not finish. The good photo comes
    // last to show that the three refusals before it do not stop the run.
    const RunResult run = runTool({"--json", fifo, "/dev/zero", work.path(), good});
    QCOMPARE(run.exitCode, 1);
    const QVector<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0]["error"].toString(), QString("not a regular file"));
    QCOMPARE(lines[1]["error"].toString(), QString("not a regular file")); // a character device: never read
    QCOMPARE(lines[2]["error"].toString(), QString("is a folder, not a photo file"));
    QVERIFY(lines[3]["ok"].toBool());
}

void TestCli::namesThatAreNotUtf8()
{
    QTemporaryDir work;
    // "caf\xE9.jpg": a Latin-1 name, not valid UTF-8.
    const QString name = QString::fromLocal8Bit(QByteArray("caf\xE9.jpg"));
    const QString input = work.filePath(name);
    QVERIFY(writeFile(input, jpeg(64, 48, 3)));
    QVERIFY(QFile::exists(input));
    const QString out = work.filePath("out");
    const RunResult run = runTool({"--json", "--output", out, input});
    QCOMPARE(run.exitCode, 0);
    const QVector<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0]["ok"].toBool());
    // The byte that is not UTF-8 as a lone \udcXX escape: a script reading
    // with surrogateescape gets the exact name back, and can open the output.
    QVERIFY2(run.out.contains("caf\\udce9.jpg\""), run.out.constData());
    QVERIFY2(run.out.contains("caf\\udce9_repaired.jpg\""), run.out.constData());
    QVERIFY(!run.out.contains("\xef\xbf\xbd")); // no U+FFFD anywhere
    // The output's name keeps the original bytes.
    QVERIFY(QFileInfo::exists(QDir(out).filePath(QString::fromLocal8Bit(QByteArray("caf\xE9_repaired.jpg")))));
}

void TestCli::systemReasonsAndEscapedNames()
{
    QTemporaryDir work;
    const QByteArray broken = thumbnailOnlyJpeg(640, 480, 4);
    // 246 characters before ".jpg": "_thumb.png" makes a name longer than a
    // file system takes.
    const QString longThumbOnly = work.filePath(QString(246, QChar('t')) + ".jpg");
    // The input's own name is 246 + 4 = 250 bytes and fits the usual limit of 255, but with
    // "_thumb.png" it would be 246 + 10 = 256. The expected output has 238 + 10 = 248.
    QVERIFY(writeFile(longThumbOnly, broken));
    // Holds an escape character, which can start a terminal command, and U+202E, which makes the
    // text after it show from right to left, so that a name can look as if it had another ending.
    const QString oddName = work.filePath(QString("a") + QChar(0x1B) + "b" + QChar(0x202E) + "gpj.exe.jpg");
    QVERIFY(writeFile(oddName, jpeg(32, 24, 5)));

    const RunResult run = runTool({"--output", work.filePath("out"), longThumbOnly, oddName});
    QCOMPARE(run.exitCode, 1);
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].contains("thumbnail only"));
    // The name is shortened to fit rather than refused.
    const QString shortened = QDir(work.filePath("out")).filePath(QString(238, QChar('t')) + "_thumb.png");
    QVERIFY2(lines[0].endsWith(" -> " + QFile::encodeName(shortened)), lines[0].constData());
    QVERIFY(QFileInfo(shortened).isFile());
    QVERIFY2(lines[1].contains("a\\x1bb\\u202egpj.exe.jpg: repaired"), lines[1].constData());
    QVERIFY(!lines[1].contains('\x1b'));
    QVERIFY(!lines[1].contains("\xe2\x80\xae")); // no right-to-left override reaches the terminal
}

void TestCli::reportThatCannotBeWritten()
{
    // Each write to /dev/full fails with "no space left on device". The photo itself can be
    // repaired, so status 3 comes from the lost report alone.
    const RunResult run = runTool({"--json", good}, "/dev/full");
    QCOMPARE(run.exitCode, 3);
    QVERIFY(run.err.contains("cannot write the report"));
}

void TestCli::decoderWarningsOnlyWhenVerbose()
{
    // A stream cut short and closed: the decoder warns about the missing data.
    const QByteArray whole = jpeg(320, 240, 6);
    // Keeps the first two thirds of the stream and adds the end-of-image marker FF D9, so the file
    // looks closed although a third of its data is gone.
    const QString cut = file("cut.jpg", whole.left(whole.size() * 2 / 3) + QByteArray("\xFF\xD9", 2));
    const RunResult quiet = runTool({"--json", cut});
    QCOMPARE(quiet.exitCode, 0);
    QVERIFY2(quiet.err.isEmpty(), quiet.err.constData());
    const RunResult verbose = runTool({"--json", "--verbose", cut});
    // The decoding library has different words for data that is damaged and data that ends early;
    // either one shows that its warnings get through.
    QVERIFY(verbose.err.contains("Corrupt JPEG data") || verbose.err.contains("Premature end"));
}

void TestCli::aWorkerThatDiesCostsOneFile_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("victimError"); // empty: repaired like the rest
    // The fault is given as a kind, a colon and a word from the name of the file it should hit, so
    // only victim.jpg is affected.
    QTest::newRow("crash") << QByteArray("crash:victim") << QStringList()
                           << "the decoder crashed on this file (signal 11)";
    QTest::newRow("killed") << QByteArray("kill:victim") << QStringList()
                            << "the worker was ended by signal 9 (out of memory?)";
    // The short limit keeps the test quick, and its value comes back in the expected message.
    QTest::newRow("hang") << QByteArray("hang:victim") << QStringList{"--timeout", "2"} << "timed out after 2 s";
    QTest::newRow("no isolation: the fault lives in workers only")
        << QByteArray("crash:victim") << QStringList{"--no-isolation"} << QString();
}

void TestCli::aWorkerThatDiesCostsOneFile()
{
    QFETCH(QByteArray, fault);
    QFETCH(QStringList, options);
    QFETCH(QString, victimError);
    QTemporaryDir work;
    QStringList files;
    const QByteArray picture = jpeg(64, 48, 9);
    // The victim is number 17 of 40, so files come before and after it: the results already gained
    // must be kept and the rest must still be done with a worker lost.
    for (int i = 0; i < 40; ++i) {
        const QString name = i == 17 ? QString("victim.jpg") : QString("photo%1.jpg").arg(i);
        files << work.filePath(name);
        QVERIFY(writeFile(files.last(), picture));
    }
    qint64 pid = 0;
    const RunResult run = runTool(QStringList{"--json", "--jobs", "3", "--output", work.filePath("out")} + options
                                      + files,
                                  QString(), fault, &pid);
    const QVector<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 40);
    int repaired = 0;
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines[i]["file"].toString(), files[i]);
        repaired += lines[i]["ok"].toBool() ? 1 : 0;
    }
    // One output per repaired file, counted against the report's own claims.
    QCOMPARE(QDir(work.filePath("out")).entryList(QDir::Files).size(), repaired);
    // The tool has ended by now, so a process found here would be a worker it left running.
    QVERIFY(workersOf(pid).isEmpty());
    // With --no-isolation the fault variable is set but no worker exists to act on it, so all 40
    // files are repaired.
    if (victimError.isEmpty()) {
        QCOMPARE(repaired, 40);
        QCOMPARE(run.exitCode, 0);
        return;
    }
    QCOMPARE(repaired, 39);
    QCOMPARE(run.exitCode, 1);
    // Results keep their input position, so the victim's reason must stand at index 17 even though
    // its worker died.
    QCOMPARE(lines[17]["error"].toString(), victimError);
    // No temporary file of a worker ended half-way is left among the outputs.
    QCOMPARE(QDir(work.filePath("out")).entryList(QDir::Files | QDir::Hidden).size(), 39);
}

void TestCli::hostileFilesThroughTheWorkers()
{
    QTemporaryDir work;
    QStringList files;
    for (const HostileFixtures::Hostile& hostile : HostileFixtures::all()) {
        files << work.filePath(hostile.name);
        QVERIFY(writeFile(files.last(), hostile.bytes));
    }
    qint64 pid = 0;
    // The exit status is not compared, because a hostile file may end with a picture or with a
    // reason, and both are accepted.
    const RunResult run = runTool(QStringList{"--json", "--jobs", "2"} + files, QString(), QByteArray(), &pid);
    const QVector<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(lines.size(), files.size());
    for (const QJsonObject& line : lines) {
        // Each ends within its budget with a picture or a reason; none takes a worker down.
        QVERIFY(line["ok"].toBool() || !line["error"].toString().isEmpty());
        QVERIFY(!line["error"].toString().contains("crashed"));
        QVERIFY(!line["error"].toString().contains("timed out"));
    }
    QVERIFY(workersOf(pid).isEmpty());
}

void TestCli::uprightUnlessKept_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("keep");
    // The eight orientation values that EXIF defines, each with and without --keep-orientation,
    // which makes 16 rows.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        QTest::newRow(qPrintable(QString("orientation %1").arg(orientation))) << orientation << false;
        QTest::newRow(qPrintable(QString("orientation %1, kept").arg(orientation))) << orientation << true;
    }
}

void TestCli::uprightUnlessKept()
{
    QFETCH(int, orientation);
    QFETCH(bool, keep);
    const cv::Mat stored = quartersImage();
    const QString name = QString("turned%1%2").arg(orientation).arg(keep ? "-kept" : "");
    const QString photo = file(name + ".jpg", withExifThumbnail(encode(stored, ".jpg", 95), jpeg(160, 120), orientation));
    const QString out = dir.filePath("upright-" + name);
    // PNG loses nothing, so the written pixels are not changed by a second JPEG compression before
    // they are compared.
    QStringList arguments{"--json", "--format", "png", "--output", out, photo};
    if (keep)
        arguments.prepend("--keep-orientation");
    const RunResult run = runTool(arguments);
    QCOMPARE(run.exitCode, 0);
    const QVector<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 1);

    // Orientations 5 to 8 swap width and height when the picture is turned upright, so the size
    // check catches a turn that was left out or made twice.
    const cv::Mat expected = keep ? stored : viewedUpright(stored, orientation);
    const cv::Mat written = readImage(lines[0]["output"].toString(), DecodeColour);
    QCOMPARE(QSize(written.cols, written.rows), QSize(expected.cols, expected.rows));
    // The report must give the size of the picture as written, after turning, not the size stored
    // in the photo.
    QCOMPARE(lines[0]["width"].toInt(), expected.cols);
    QString why;
    QVERIFY2(sameQuarters(written, expected, why), qPrintable(why));
}

// A picture no larger than a preview must not pass as a repaired photo: it is reported as a
// failure, saved as a thumbnail, and set against the size that the photo records.
void TestCli::thumbnailSizedPictureIsAThumbnail()
{
    const QString photo = file("carved.jpg", lostPictureWithTrailingPreview());
    const QString out = dir.filePath("out-carved");
    const RunResult run = runTool({"--json", "--output", out, photo});
    QCOMPARE(run.exitCode, 1);
    const QVector<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 1);
    const QJsonObject& line = lines[0];
    QVERIFY(!line["ok"].toBool());
    QVERIFY(line["output"].isNull());
    // The preview stream, as the repair gets it back (its frame may be rebuilt
    // to whole blocks): far below half the recorded size.
    const int width = line["thumbnailWidth"].toInt(), height = line["thumbnailHeight"].toInt();
    QCOMPARE(width, 160);
    // The width of 160 is 10 x 16 and stays as it is, but 120 is no multiple of 16, so a frame
    // rebuilt from blocks of 16 rows has 8 x 16 = 128.
    QVERIFY2(height >= 120 && height <= 128, qPrintable(QString::number(height)));
    QCOMPARE(line["recordedWidth"].toInt(), 640);
    QCOMPARE(line["recordedHeight"].toInt(), 480);
    QCOMPARE(line["thumbnailOutput"].toString(), QDir(out).filePath("carved_thumb.png"));
    QCOMPARE(line["error"].toString(), QString("only a thumbnail-sized picture was recovered: %1x%2 of the 640x480 the "
                                               "photo records").arg(width).arg(height));
    QCOMPARE(readImage(QDir(out).filePath("carved_thumb.png"), DecodeColour).cols, 160);
    QVERIFY(!QFile::exists(QDir(out).filePath("carved_repaired.jpg")));

    // The same photo without --json and --output: the line for people must also call it a
    // thumbnail and name the recorded size.
    const RunResult text = runTool({photo});
    QVERIFY2(text.out.contains(QString("thumbnail only (standard, %1x%2, of a 640x480 photo)").arg(width).arg(height).toUtf8()),
             text.out.constData());
}

// Starts the tests with a core application only, so they run without a display. The include after
// it brings in the code that moc generates for a Q_OBJECT class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
