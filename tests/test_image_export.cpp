/*
 * Checks how an exported photo reaches disk: the name it gets, how the picture is encoded, and how
 * the bytes are committed without harming files already there. Table-driven tests take their rows
 * from the slot of the same name ending in _data, and each test that touches the disk works in its
 * own QTemporaryDir. The naming tests compare plain strings and planner claims, the encoding tests
 * decode what was encoded, and the writing tests put an obstacle or a dying process in the way and
 * then list the folder. The last test forks, so it needs a POSIX system.
 */
#include "fixtures.h"
#include "image_export.h"
#include "output_commit.h"
#include "output_naming.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include "image_decoding.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace Fixtures;

// Qt Test runs the private slots as test functions and pairs each with its _data slot by name, so
// renaming one without the other leaves the test without its rows. The column names given to
// addColumn must likewise match the variable names and types in QFETCH.
class TestImageExport : public QObject
{
    Q_OBJECT

private slots:
    void outputNames_data();
    void outputNames();
    void pngLevelFollowsQuality_data();
    void pngLevelFollowsQuality();
    void encodedFilesReadBack_data();
    void encodedFilesReadBack();
    void largePngReadsBackExactly_data();
    void largePngReadsBackExactly();
    void failedWriteLeavesTheOldFile();
    void plannerKeepsOutputsApart();
    void plannerIsLinearAndFoldsCase();
    void newFilesNeverReplaceAnything_data();
    void newFilesNeverReplaceAnything();
    void foldersNeverThroughALink();
    void interruptedWritesLeaveNothing_data();
    void interruptedWritesLeaveNothing();
};

void TestImageExport::outputNames_data()
{
    QTest::addColumn<QString>("photo");
    QTest::addColumn<QString>("repaired");
    QTest::addColumn<QString>("thumbnail");
    QTest::newRow("camera name") << "/p/IMG_0001.JPG" << "IMG_0001_repaired.jpg" << "IMG_0001_thumb.png";
    QTest::newRow("last dot cuts") << "/p/holiday.2023.heic" << "holiday.2023_repaired.jpg"
                                   << "holiday.2023_thumb.png";
    QTest::newRow("no suffix") << "README" << "README_repaired.jpg" << "README_thumb.png";
    // A leading dot belongs to the stem and does not start a suffix. This photo and the next one
    // therefore get identical output names, a clash the naming functions leave standing.
    QTest::newRow("hidden") << "/p/.hidden.jpg" << ".hidden_repaired.jpg" << ".hidden_thumb.png";
    QTest::newRow("hidden, no suffix") << "/p/.hidden" << ".hidden_repaired.jpg" << ".hidden_thumb.png";
    // Too long with the ending added: the stem gives way, by whole characters.
    QTest::newRow("255 bytes") << "/p/" + QString(251, 'n') + ".jpg" << QString(235, 'n') + "_repaired.jpg"
                               << QString(238, 'n') + "_thumb.png";
    // The limit counts bytes, not characters. Both long rows fit a limit of 248: é takes two bytes
    // in UTF-8, so 117 of them plus the 13 bytes of "_repaired.jpg" make 247, and one more would
    // make 249. For the thumbnail, 119 × 2 + 10 is exactly 248.
    QTest::newRow("two-byte characters") << "/p/" + QString(120, QChar(0xE9)) + ".jpg"
                                         << QString(117, QChar(0xE9)) + "_repaired.jpg"
                                         << QString(119, QChar(0xE9)) + "_thumb.png";
}

void TestImageExport::outputNames()
{
    QFETCH(QString, photo);
    QFETCH(QString, repaired);
    QFETCH(QString, thumbnail);
    QCOMPARE(repairedFileName(photo, "jpg"), repaired);
    QCOMPARE(thumbnailFileName(photo), thumbnail);
}

void TestImageExport::pngLevelFollowsQuality_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("level");
    // The rows sit mostly on the edges of the steps and agree with 9 - quality / 11 in whole
    // numbers: 10 gives 9 - 0 = 9, 11 gives 9 - 1 = 8, 87 gives 9 - 7 = 2 and 99 gives 9 - 9 = 0.
    const QList<QPair<int, int>> rows{{1, 9}, {10, 9}, {11, 8}, {21, 8}, {22, 7}, {54, 5},
                                      {87, 2}, {88, 1}, {95, 1}, {98, 1}, {99, 0}, {100, 0}};
    for (const auto& row : rows)
        QTest::newRow(qPrintable(QString::number(row.first))) << row.first << row.second;
}

void TestImageExport::pngLevelFollowsQuality()
{
    QFETCH(int, quality);
    QFETCH(int, level);
    QCOMPARE(encodeOptionsFor("png", quality).pngLevel, level);
    // For JPEG the quality passes through unchanged; the inverted scale is for PNG, where a higher
    // quality means less compression.
    QCOMPARE(encodeOptionsFor("jpg", quality).quality, quality);
    // A PNG written at a lower level is never smaller than one written at a higher.
    const cv::Mat picture = patternImage(64, 48, 3);
    QByteArray atLevel, atBest;
    QVERIFY(encodeImage(picture, "png", quality, atLevel));
    // Quality 1 maps to level 9, the strongest compression, so this is the size the others are
    // measured against.
    QVERIFY(encodeImage(picture, "png", 1, atBest));
    QVERIFY(atBest.size() <= atLevel.size());
}

void TestImageExport::encodedFilesReadBack_data()
{
    QTest::addColumn<int>("sourceType");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("readType");
    // The third column is the type the file must have when read back. JPEG holds neither 16-bit
    // samples nor alpha, so those rows change type, while PNG and TIFF must keep what they were
    // given.
    QTest::newRow("16-bit as jpg is scaled") << CV_16UC3 << "jpg" << CV_8UC3;
    QTest::newRow("16-bit as bmp is scaled") << CV_16UC3 << "bmp" << CV_8UC3;
    QTest::newRow("16-bit as png stays 16") << CV_16UC3 << "png" << CV_16UC3;
    QTest::newRow("16-bit as tiff stays 16") << CV_16UC3 << "tiff" << CV_16UC3;
    QTest::newRow("alpha as jpg is dropped") << CV_8UC4 << "jpg" << CV_8UC3;
    QTest::newRow("alpha as png is kept") << CV_8UC4 << "png" << CV_8UC4;
    QTest::newRow("grey as jpg") << CV_8UC1 << "jpg" << CV_8UC1;
}

void TestImageExport::encodedFilesReadBack()
{
    QFETCH(int, sourceType);
    QFETCH(QString, format);
    QFETCH(int, readType);
    const cv::Mat source = patternImage(40, 30, 1, sourceType);
    QTemporaryDir dir;
    const QString path = dir.filePath("out." + format);
    QVERIFY(saveImage(source, path, format, 95));
    // DecodeAsStored matters here: a decoder that converted to a usual 8-bit colour type would
    // hide whether depth, alpha or grey survived in the file.
    const cv::Mat back = readImage(path, DecodeAsStored);
    QCOMPARE(back.type(), readType);
    QCOMPARE(back.size(), source.size());

    // Scaled, not clipped: the picture keeps its tones.
    cv::Mat expected8;
    // Runs for the rows that go from 16 to 8 bits. Dividing by 257 maps 65535 to exactly 255, and
    // a sample of 51400 to 200 where clipping would give 255. The bound is on the mean error per
    // sample, not on each one, because JPEG is lossy.
    if (source.depth() == CV_16U && back.depth() == CV_8U) {
        source.convertTo(expected8, CV_8U, 1.0 / 257.0);
        QVERIFY(cv::norm(expected8, back, cv::NORM_L1) / double(back.total() * back.channels()) < 16.0);
    }
}

void TestImageExport::largePngReadsBackExactly_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("colour") << CV_8UC3;
    QTest::newRow("16-bit colour") << CV_16UC3;
    QTest::newRow("alpha") << CV_8UC4;
    QTest::newRow("grey") << CV_8UC1;
}

// Pictures of several megabytes are filtered and deflated in bands on every
// core and joined into one stream: what reads back is the picture, exactly.
void TestImageExport::largePngReadsBackExactly()
{
    QFETCH(int, type);
    // At 1500 by 1100 the 8-bit colour picture is 4,950,000 bytes raw and the 16-bit one twice
    // that, large enough to exercise the banded path that a small test picture might not reach.
    const cv::Mat source = patternImage(1500, 1100, 3, type);
    QByteArray png;
    QVERIFY(encodeImage(source, "png", 95, png));
    const cv::Mat back = decodeBytes(png.constData(), png.size(), DecodeAsStored);
    QCOMPARE(back.type(), source.type());
    QCOMPARE(back.size(), source.size());
    // NORM_INF is the largest difference of any sample, so zero means every one is equal. Type and
    // size are compared first because cv::norm needs both to match.
    QCOMPARE(cv::norm(source, back, cv::NORM_INF), 0.0);
}

void TestImageExport::failedWriteLeavesTheOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.png");
    QVERIFY(writeFile(path, "good old bytes"));
    QVERIFY(!saveImage(cv::Mat(), path, "png", 95));                 // nothing to encode
    QVERIFY(!saveImage(patternImage(4, 4), path, "gif", 95));        // no such encoder
    QCOMPARE(readFile(path), QByteArray("good old bytes"));
    // A missing parent folder makes the write fail; it is not created on the way.
    QVERIFY(!writeFileAtomically(dir.filePath("no/such/folder/x.png"), "x"));
    QVERIFY(writeFileAtomically(path, "new"));
    QCOMPARE(readFile(path), QByteArray("new"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"keep.png"})); // no leftovers
}

void TestImageExport::plannerKeepsOutputsApart()
{
    QTemporaryDir dir;
    const QString input = dir.filePath("b_repaired.jpg");
    QVERIFY(writeFile(input, "photo"));
    // QFile::link takes the target first and the link's name second, so link_repaired.jpg points
    // at the input photo. Writing through that name would overwrite the photo.
    QVERIFY(QFile::link(input, dir.filePath("link_repaired.jpg")));

    // The planner is given the input photos as paths it must not hand out. Neither other.jpg nor
    // sub exists on disk, so the match with other.jpg further down has to come from tidying the
    // path's text, not from asking the file system.
    OutputNamePlanner planner({input, dir.filePath("./sub/../other.jpg")});
    QCOMPARE(planner.claim(dir.filePath("a_repaired.jpg")), dir.filePath("a_repaired.jpg"));
    // A claim is remembered though no file is written, so asking again for the same name gives -2,
    // then -3. The number goes before the ending, which keeps the suffix intact.
    QCOMPARE(planner.claim(dir.filePath("a_repaired.jpg")), dir.filePath("a_repaired-2.jpg"));
    QCOMPARE(planner.claim(dir.filePath("a_repaired.jpg")), dir.filePath("a_repaired-3.jpg"));
    QCOMPARE(planner.claim(dir.filePath("b_repaired.jpg")), dir.filePath("b_repaired-2.jpg"));
    QCOMPARE(planner.claim(dir.filePath("link_repaired.jpg")), dir.filePath("link_repaired-2.jpg"));
    QCOMPARE(planner.claim(dir.filePath("other.jpg")), dir.filePath("other-2.jpg"));
    QVERIFY(planner.isProtected(dir.filePath("sub/../b_repaired.jpg")));
}

void TestImageExport::plannerIsLinearAndFoldsCase()
{
    QTemporaryDir dir;
    OutputNamePlanner planner;
    QCOMPARE(planner.claim(dir.filePath("A_repaired.jpg")), dir.filePath("A_repaired.jpg"));
    // A FAT card takes a_repaired.jpg for the same name: so does the planner, everywhere.
    QCOMPARE(planner.claim(dir.filePath("a_repaired.jpg")), dir.filePath("a_repaired-2.jpg"));
    // The numbers must run on without a gap, also across the two spellings of the name. Starting
    // again from -2 at each of these 498 claims would take over 120,000 probes in all; no time is
    // measured here, just the names.
    for (int n = 3; n <= 500; ++n)
        QCOMPARE(planner.claim(dir.filePath("a_repaired.jpg")), dir.filePath(QString("a_repaired-%1.jpg").arg(n)));
    QCOMPARE(planner.claim(dir.filePath(".hidden_repaired.jpg")), dir.filePath(".hidden_repaired.jpg"));
    QCOMPARE(planner.claim(dir.filePath(".hidden_repaired.jpg")), dir.filePath(".hidden_repaired-2.jpg"));
}

void TestImageExport::newFilesNeverReplaceAnything_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("nothing") << "";
    QTest::newRow("regular file") << "file";
    QTest::newRow("link") << "link";
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("folder") << "folder";
}

void TestImageExport::newFilesNeverReplaceAnything()
{
    QFETCH(QString, obstacle);
    QTemporaryDir dir;
    const QString unrelated = dir.filePath("notes.txt");
    QVERIFY(writeFile(unrelated, "notes"));
    // The output folder is kept apart from notes.txt and the link targets, so a write that follows
    // a link shows up outside it and the listing of this folder holds nothing but outputs and
    // obstacles.
    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(out));
    const QString wanted = QDir(out).filePath("x.jpg");
    if (obstacle == "file")
        QVERIFY(writeFile(wanted, "old"));
    else if (obstacle == "link")
        QVERIFY(QFile::link(unrelated, wanted));
    else if (obstacle == "dangling")
        QVERIFY(QFile::link(dir.filePath("nowhere"), wanted));
    else if (obstacle == "folder")
        QVERIFY(QDir().mkpath(wanted));

    QString error;
    const OutputFolder folder = OutputFolder::open(out, false, &error);
    QVERIFY2(folder.isOpen(), qPrintable(error));
    // The writer calls this with the name it found taken and tries the name it gets back; a null
    // string ends the search. Refusing x.jpg leads to x-2.jpg, and refusing x-2.jpg leads to
    // nothing.
    const auto next = [](const QString& refused) {
        return refused == "x.jpg" ? QStringLiteral("x-2.jpg") : QString(); // one more try, then give up
    };
    const QString written = folder.writeNew("x.jpg", QByteArray("new"), next, &error);
    QCOMPARE(written, obstacle.isEmpty() ? QString("x.jpg") : QString("x-2.jpg"));
    QCOMPARE(readFile(QDir(out).filePath(written)), QByteArray("new"));
    QCOMPARE(readFile(unrelated), QByteArray("notes"));
    if (obstacle == "file")
        QCOMPARE(readFile(wanted), QByteArray("old"));
    // Creating a file through a dangling link would make the link's target, so the target must
    // still be absent.
    QVERIFY(!QFileInfo::exists(dir.filePath("nowhere")));
    // Both names taken, and the writer has no third: refused, nothing left.
    QVERIFY(folder.writeNew(written, QByteArray("more"), next, &error).isEmpty() || obstacle.isEmpty());
    const QStringList left = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : left)
        QVERIFY2(!name.startsWith(temporaryOutputPrefix()), qPrintable(name));
    // Replacing (the user said so) takes a regular file only.
    QCOMPARE(folder.writeReplacing("x.jpg", "replaced", &error), obstacle.isEmpty() || obstacle == "file");
    // Checked again because a replacement that followed the link would have changed the notes
    // instead of being refused.
    QCOMPARE(readFile(unrelated), QByteArray("notes"));
}

void TestImageExport::foldersNeverThroughALink()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("elsewhere")));
    QVERIFY(QDir().mkpath(dir.filePath("export")));
    // The link stands where the subfolder would go. Following it would put the exports into
    // elsewhere, outside the folder that was chosen, so subfolder must refuse it even though it
    // leads to a real folder.
    QVERIFY(QFile::link(dir.filePath("elsewhere"), dir.filePath("export/Repaired")));
    const OutputFolder folder = OutputFolder::open(dir.filePath("export"), false);
    QVERIFY(folder.isOpen());
    QString error;
    QVERIFY(!folder.subfolder("Repaired", true, &error).isOpen());
    QVERIFY2(error.contains("not a folder"), qPrintable(error));
    const OutputFolder made = folder.subfolder("Thumbnails", true, &error);
    QVERIFY(made.isOpen());
    QCOMPARE(made.writeNew("t.png", QByteArray("t"), {}, &error), QString("t.png"));
    QVERIFY(QFileInfo(dir.filePath("export/Thumbnails/t.png")).isFile());
    QVERIFY(QDir(dir.filePath("elsewhere")).isEmpty());

    // A folder that cannot be made says why, in the system's words.
    QVERIFY(writeFile(dir.filePath("plain"), "x"));
    // A regular file stands where a parent folder is needed, so the system refuses to create
    // anything below it.
    QVERIFY(!OutputFolder::open(dir.filePath("plain/sub"), true, &error).isOpen());
    QVERIFY2(error.startsWith("cannot create the output folder") && error.contains("Not a directory"), qPrintable(error));
}

void TestImageExport::interruptedWritesLeaveNothing_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<int>("signalNumber");
    for (bool unnamed : {true, false}) {
        // SIGKILL cannot be caught, so cleaning up in a signal handler could not pass these rows.
        // With both kinds of temporary file this makes six rows.
        for (int number : {SIGKILL, SIGTERM, SIGINT})
            QTest::newRow(qPrintable(QString("%1, signal %2").arg(unnamed ? "unnamed file" : "hidden name").arg(number)))
                << unnamed << number;
    }
}

void TestImageExport::interruptedWritesLeaveNothing()
{
    QFETCH(bool, unnamed);
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    // The pipe tells the parent when the child is half-way, so the signal cannot arrive before the
    // temporary file exists and no sleep is needed.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    // A writer stopped half-way through a file: its temporary file exists,
    // the rest of the bytes never come.
    const pid_t writer = ::fork();
    QVERIFY(writer >= 0);
    // The child must never fall out of this block: it would run the rest of the test a second time
    // and its QTemporaryDir would delete the folder the parent is looking at. It either waits for
    // the signal or leaves through _exit, which runs no destructors.
    if (writer == 0) {
        for (int number : {SIGTERM, SIGINT})
            std::signal(number, SIG_DFL); // the process's own ending, not the test library's handler
        // Set after the fork, so the choice stays in the child and does not leak into the parent
        // or later rows.
        OutputFolder::setUnnamedFilesAllowed(unnamed);
        const OutputFolder folder = OutputFolder::open(dir.path(), false);
        const QByteArray half(1 << 20, 'x');
        folder.writeNew("x.jpg", [&](int fd) {
            writeAllBytes(fd, half.constData(), half.size());
            if (::write(ready[1], "w", 1) != 1)
                ::_exit(2);
            // Never returning from the callback keeps writeNew from finishing, so x.jpg must not
            // appear under its final name.
            for (;;)
                ::pause();
            return true;
        }, {});
        ::_exit(3);
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child has written its half. The parent closed its own write end first;
    // otherwise a child that died early would leave this read waiting for ever instead of
    // returning 0 and failing the test.
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
    ::close(ready[0]);
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    // Unnamed, the file is in no listing; named, it is the hidden temporary one.
    QCOMPARE(QDir(dir.path()).entryList(all).size(), unnamed ? 0 : 1);
    QCOMPARE(::kill(writer, signalNumber), 0);
    int status = 0;
    // Waiting reaps the child and makes sure it is gone, with its descriptors closed, before the
    // folder is examined. A file without a name disappears at that moment, while a named one stays
    // behind.
    QCOMPARE(::waitpid(writer, &status, 0), writer);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber);
    // The next writer in the folder removes what a killed one could not.
    const OutputFolder next = OutputFolder::open(dir.path(), false);
    // The count is of files removed: none for an unnamed file, one for the hidden name. The
    // listing after it must be empty in both cases, x.jpg included.
    QCOMPARE(next.removeAbandonedPartials(), unnamed ? 0 : 1);
    QCOMPARE(QDir(dir.path()).entryList(all), QStringList());
}

// Guiless gives the tests a QCoreApplication, so they run without a display. The moc file has to
// be included here because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestImageExport)
#include "test_image_export.moc"
