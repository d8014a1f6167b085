// Photos back from card images built here with mkfs.vfat and mtools: live,
// deleted, stored in pieces around live files or free gaps, formatted; and
// card images damaged in the ways real ones are.
#include "card_scan.h"
#include "dng_fixture.h"
#include "fixtures.h"
#include "heif_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

using namespace Fixtures;

namespace {

QString tool(const QString& name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {"/sbin", "/usr/sbin"});
    return path;
}

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MTOOLS_SKIP_CHECK", "1");
    process.setProcessEnvironment(environment);
    process.start(tool(program), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAllStandardError();
        return false;
    }
    return true;
}

// A photo as a camera takes it: smooth light that never repeats, with
// sensor noise; 4:2:2, a restart marker every MCU row or none, an Exif
// thumbnail in front.
QByteArray cardJpeg(int width, int height, int seed, bool restarts)
{
    cv::theRNG().state = quint64(seed) * 7919 + 1;
    cv::Mat coarse(height / 24 + 2, width / 24 + 2, CV_8UC3);
    cv::randu(coarse, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat image;
    cv::resize(coarse, image, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    cv::Mat noise(image.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(5));
    image += noise;
    const int columns = (width + 15) / 16;
    return withExifThumbnail(cameraLikeJpeg(image, 92, restarts ? columns : 0), jpeg(160, 120, seed + 50, 80));
}

struct CardPhoto
{
    QString name;
    QByteArray bytes;
};

// Bytes of a file that is no photo (a video, a document), none of them 0.
QByteArray randomBytes(int size, int seed)
{
    QByteArray bytes(size, '\0');
    cv::RNG rng{quint64(seed)};
    for (char& c : bytes)
        c = char(rng.uniform(1, 255));
    return bytes;
}

// A FAT card image of `megabytes` with `fatBits` (12, 16 or 32) and clusters
// of `sectorsPerCluster` sectors, changed by mtools commands.
class CardImage
{
public:
    CardImage(const QString& path, int megabytes, int fatBits, int sectorsPerCluster)
        : path(path), fatBits(fatBits), sectorsPerCluster(sectorsPerCluster)
    {
        QFile file(path);
        ok = file.open(QIODevice::WriteOnly) && file.resize(qint64(megabytes) << 20);
        file.close();
        ok = ok && format();
    }
    bool format() { return format(sectorsPerCluster); }
    // A new file system over the old one's clusters, its own cluster size.
    bool format(int clusterSectors)
    {
        return run("mkfs.vfat", {"-F", QString::number(fatBits), "-s", QString::number(clusterSectors), "-i",
                                 "12345678", path});
    }
    bool mkdir(const QString& dir) { return ok = ok && run("mmd", {"-i", path, "::" + dir}); }
    bool copy(const QString& name, const QByteArray& bytes, const QString& scratch)
    {
        const QString local = QDir(scratch).filePath(QStringLiteral("upload.bin"));
        return ok = ok && writeFile(local, bytes) && run("mcopy", {"-i", path, local, "::" + name});
    }
    bool remove(const QString& name) { return ok = ok && run("mdel", {"-i", path, "::" + name}); }

    QString path;
    int fatBits;
    int sectorsPerCluster;
    bool ok = false;
};

QVector<FoundPhoto> scan(const QString& path)
{
    QVector<FoundPhoto> found;
    QString problem;
    const std::unique_ptr<ScanSource> source = openScanSource(path, &problem);
    if (!source)
        return found;
    CardScanner scanner(*source);
    scanner.run([&](const FoundPhoto& photo) { found.append(photo); });
    return found;
}

} // namespace

class TestCardScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (tool("mkfs.vfat").isEmpty() || tool("mcopy").isEmpty())
            QSKIP("mkfs.vfat and mtools are needed (Debian: dosfstools, mtools)");
        QVERIFY(scratch.isValid());
        for (int i = 0; i < 6; ++i)
            photos.append(cardJpeg(640 + 64 * (i % 3), 480, i + 1, i % 2 == 1));
        cv::Mat picture = patternImage(320, 240, 9);
        dng = uncompressedDng(picture, jpeg(160, 120, 9, 85)).bytes;
        heic = heifGrid(2, 2, 64, 128, 128).bytes;
        png = encode(patternImage(300, 200, 11), ".png");
    }

    // Each card against the photos that must come back whole, byte for byte,
    // and nothing else: no piece, no thumbnail, no photo twice.
    void wholePhotosBack_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("fatBits");
        QTest::addColumn<int>("sectorsPerCluster");
        QTest::newRow("contiguous, deleted, FAT16") << "contiguous" << 16 << 4;
        QTest::newRow("contiguous, deleted, FAT12") << "contiguous" << 12 << 8;
        QTest::newRow("contiguous, deleted, FAT32") << "contiguous" << 32 << 1;
        QTest::newRow("in pieces around live files, FAT16") << "live-gap" << 16 << 4;
        QTest::newRow("in pieces around free gaps, FAT16") << "free-gap" << 16 << 4;
        QTest::newRow("in pieces around free gaps, FAT12") << "free-gap" << 12 << 8;
        QTest::newRow("in pieces around free gaps, formatted, FAT16") << "formatted" << 16 << 4;
        QTest::newRow("in pieces around free gaps, formatted, FAT12") << "formatted" << 12 << 8;
        // Formatted anew with clusters of one sector: the pieces are judged
        // over more than one of the new clusters.
        QTest::newRow("in pieces around free gaps, formatted with small clusters, FAT16") << "reformatted" << 16 << 4;
        QTest::newRow("in pieces behind a small file's slack, live photo between, FAT16") << "slack-live" << 16 << 4;
        QTest::newRow("in pieces behind a small file's slack, FAT16") << "slack-free" << 16 << 4;
    }

    void wholePhotosBack()
    {
        QFETCH(QString, scenario);
        QFETCH(int, fatBits);
        QFETCH(int, sectorsPerCluster);
        const QString path = scratch.filePath(QStringLiteral("card-%1-%2.img").arg(scenario).arg(fatBits));
        CardImage card(path, fatBits == 32 ? 40 : fatBits == 12 ? 8 : 16, fatBits, sectorsPerCluster);
        QVERIFY(card.ok);
        QVector<QByteArray> expected;
        QHash<QString, QByteArray> named; // what the file system must still name
        if (scenario == "contiguous") {
            QVERIFY(card.mkdir("/DCIM"));
            const QList<QPair<QString, QByteArray>> files = {
                {"/DCIM/IMG_0001.JPG", photos[0]}, {"/DCIM/Holiday photo.jpg", photos[1]},
                {"/DCIM/IMG_0003.DNG", dng},       {"/DCIM/IMG_0004.HEIC", heic},
                {"/DCIM/Scan.png", png},           {"/DCIM/IMG_0006.JPG", photos[2]}};
            for (const auto& f : files) {
                QVERIFY(card.copy(f.first, f.second, scratch.path()));
                expected.append(f.second);
            }
            QVERIFY(card.remove("/DCIM/Holiday photo.jpg"));
            QVERIFY(card.remove("/DCIM/IMG_0003.DNG"));
            QVERIFY(card.remove("/DCIM/IMG_0004.HEIC"));
            named.insert("/DCIM/Holiday photo.jpg", photos[1]);
            named.insert("/DCIM/IMG_0001.JPG", photos[0]);
        } else if (scenario == "reformatted") {
            // Photos written into the gaps deleted photos left between files
            // of random bytes (videos, documents), so in pieces; then the
            // card formatted anew with clusters of one sector. Its larger
            // tables go over bytes of no photo first. The random files'
            // bytes are still there between the pieces, free like the rest.
            QVERIFY(card.copy("/FILLER.BIN", randomBytes(256 << 10, 78), scratch.path()));
            QVERIFY(card.copy("/GAP1.JPG", cardJpeg(200, 160, 20, false), scratch.path()));
            QVERIFY(card.copy("/MOVIE1.BIN", randomBytes(400 << 10, 79), scratch.path()));
            QVERIFY(card.copy("/GAP2.JPG", cardJpeg(200, 160, 22, false), scratch.path()));
            QVERIFY(card.copy("/MOVIE2.BIN", randomBytes(400 << 10, 80), scratch.path()));
            QVERIFY(card.remove("/GAP1.JPG"));
            QVERIFY(card.remove("/GAP2.JPG"));
            QVERIFY(card.copy("/Photo one.jpg", photos[2], scratch.path()));
            QVERIFY(card.copy("/P2.JPG", photos[3], scratch.path()));
            expected = {photos[2], photos[3]};
            QVERIFY(card.format(1));
        } else if (scenario.startsWith("slack")) {
            // A photo written into a gap and on behind a live photo, past a
            // small file that is deleted afterwards: where the first piece
            // ends, its cluster holds a few bytes, then zeros.
            QVERIFY(card.copy("/A.JPG", cardJpeg(160, 120, 21, false), scratch.path()));
            QVERIFY(card.copy("/GAP.BIN", randomBytes(40 << 10, 77), scratch.path())); // a file that is no photo
            QVERIFY(card.copy("/NOTE.TXT", QByteArray("remember the charger\n"), scratch.path()));
            QVERIFY(card.copy("/LIVE1.JPG", photos[0], scratch.path()));
            QVERIFY(card.remove("/GAP.BIN"));
            // Its entry takes the one the file before it left (no entry is
            // left pointing at the clusters it reused).
            QVERIFY(card.copy("/P3.JPG", photos[2], scratch.path()));
            QVERIFY(card.remove("/NOTE.TXT"));
            QVERIFY(card.remove("/P3.JPG"));
            if (scenario == "slack-free")
                QVERIFY(card.remove("/LIVE1.JPG"));
            expected = {cardJpeg(160, 120, 21, false), photos[0], photos[2]};
        } else {
            // Photos with gaps between them that are then freed; two large
            // photos written into the gaps (the table hands out the first
            // free clusters) and on behind the last live one, each in pieces,
            // the gaps' own photos overwritten by them.
            QVERIFY(card.copy("/A.JPG", cardJpeg(160, 120, 21, false), scratch.path()));
            QVERIFY(card.copy("/GAP1.JPG", cardJpeg(560, 400, 20, false), scratch.path()));
            QVERIFY(card.copy("/LIVE1.JPG", photos[0], scratch.path()));
            QVERIFY(card.copy("/GAP2.JPG", cardJpeg(560, 400, 22, true), scratch.path()));
            QVERIFY(card.copy("/LIVE2.JPG", photos[1], scratch.path()));
            QVERIFY(card.remove("/GAP1.JPG"));
            QVERIFY(card.remove("/GAP2.JPG"));
            QVERIFY(card.copy("/Photo one.jpg", photos[2], scratch.path())); // no restart markers
            QVERIFY(card.copy("/P2.JPG", photos[3], scratch.path())); // restart markers
            QVERIFY(card.remove("/Photo one.jpg"));
            QVERIFY(card.remove("/P2.JPG"));
            expected = {cardJpeg(160, 120, 21, false), photos[0], photos[1], photos[2], photos[3]};
            if (scenario != "live-gap") {
                // The live files go too: their clusters are free, their bytes
                // still there between the pieces.
                QVERIFY(card.remove("/LIVE1.JPG"));
                QVERIFY(card.remove("/LIVE2.JPG"));
            }
            if (scenario == "formatted")
                QVERIFY(card.format());
            else
                named.insert("/Photo one.jpg", photos[2]);
        }

        const QVector<FoundPhoto> found = scan(path);
        QVector<QByteArray> missing = expected;
        for (const FoundPhoto& photo : found) {
            QVERIFY2(photo.whole, qPrintable(QStringLiteral("a piece at %1 (%2 bytes)").arg(photo.offset).arg(photo.bytes.size())));
            const int index = missing.indexOf(photo.bytes);
            QVERIFY2(index >= 0 || expected.contains(photo.bytes),
                     qPrintable(QStringLiteral("bytes that are no photo of the card at %1").arg(photo.offset)));
            QVERIFY2(index >= 0, qPrintable(QStringLiteral("a photo found twice at %1").arg(photo.offset)));
            missing.remove(index);
            if (named.contains(photo.sourcePath))
                QCOMPARE(photo.bytes, named.value(photo.sourcePath));
        }
        QCOMPARE(missing.size(), 0);
        // The large photos were stored in pieces, and came back joined.
        const int pieced = int(std::count_if(found.begin(), found.end(), [](const FoundPhoto& p) { return p.fragments.size() > 1; }));
        if (scenario == "reformatted")
            QVERIFY(pieced >= 1); // the second may fit in what the first left
        else
            QCOMPARE(pieced, scenario == "contiguous" ? 0 : scenario.startsWith("slack") ? 1 : 2);
        for (const QString& name : named.keys()) {
            const bool listed = std::any_of(found.begin(), found.end(), [&](const FoundPhoto& p) { return p.sourcePath == name; });
            QVERIFY2(listed, qPrintable(name));
        }
    }

    // Damaged cards: the scan ends, and what it calls whole is a photo of the card.
    void damagedCards_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("boot sector lost") << "boot";
        QTest::newRow("cluster size 0") << "cluster0";
        QTest::newRow("loops in the cluster chains") << "loops";
        QTest::newRow("directory loop") << "dirloop";
    }

    void damagedCards()
    {
        QFETCH(QString, damage);
        const QString path = scratch.filePath("damaged-" + damage + ".img");
        CardImage card(path, 16, 16, 4);
        QVERIFY(card.mkdir("/DCIM"));
        QVERIFY(card.copy("/DCIM/A.JPG", photos[0], scratch.path()));
        QVERIFY(card.copy("/DCIM/B.JPG", photos[1], scratch.path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray boot = file.read(512);
        const qint64 fatOffset = qint64(quint8(boot[14]) | quint8(boot[15]) << 8) * 512;
        if (damage == "truncated") {
            QVERIFY(file.resize(qint64(photos[0].size()) + 64 * 1024)); // B is cut off
        } else if (damage == "boot") {
            file.seek(0);
            file.write(QByteArray(512, '\0'));
        } else if (damage == "cluster0") {
            file.seek(13);
            file.write(QByteArray(1, '\0'));
        } else if (damage == "loops") {
            // Every cluster points at the one before it, or itself.
            file.seek(fatOffset + 4);
            QByteArray fat;
            for (int c = 2; c < 600; ++c)
                fat.append(char((c - 1 < 2 ? c : c - 1) & 0xFF)).append(char((c - 1 < 2 ? c : c - 1) >> 8));
            file.write(fat);
        } else if (damage == "dirloop") {
            // /DCIM's first entry ("."): made a directory pointing at the root's subdirectory itself.
            file.seek(fatOffset);
            const QByteArray fatAndRoot = file.read(2 << 20);
            const int dot = fatAndRoot.indexOf(".          \x10");
            QVERIFY(dot > 0);
            file.seek(fatOffset + dot);
            file.write("LOOP       ");
        }
        file.close();
        const QVector<FoundPhoto> found = scan(path);
        for (const FoundPhoto& photo : found) {
            if (photo.whole)
                QVERIFY(photo.bytes == photos[0] || photo.bytes == photos[1]);
        }
        const bool firstBack = std::any_of(found.begin(), found.end(), [&](const FoundPhoto& p) { return p.bytes == photos[0]; });
        QVERIFY(firstBack);
    }

    // A 2 TB image that is nearly all hole: its one photo is found, its holes
    // are passed over, not read.
    void sparseTwoTerabytes()
    {
        const QString path = scratch.filePath("sparse.img");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (!file.resize(qint64(2) << 40))
            QSKIP("this file system holds no 2 TB sparse file");
        const qint64 at = (qint64(1) << 40) + 4096 * 3;
        QVERIFY(file.seek(at));
        QVERIFY(file.write(photos[4]) == photos[4].size());
        file.close();
        const QVector<FoundPhoto> found = scan(path);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().offset, at);
        QVERIFY(found.first().bytes == photos[4]);
        QFile::remove(path);
    }

    // The command line: one JSON line per photo, outputs beside (never over)
    // what DIR holds, and the exit statuses.
    void commandLine()
    {
        const QString path = scratch.filePath("cli.img");
        CardImage card(path, 16, 16, 4);
        QVERIFY(card.copy("/IMG_0001.JPG", photos[0], scratch.path()));
        QVERIFY(card.copy("/IMG_0002.JPG", photos[1], scratch.path()));
        QVERIFY(card.remove("/IMG_0002.JPG"));
        QTemporaryDir out;
        const QByteArray keep("not to be overwritten");
        QVERIFY(writeFile(out.filePath("IMG_0001.JPG"), keep));

        QProcess process;
        process.start(QStringLiteral(QUILLON_REPAIR_BIN), {"--scan", path, "--output", out.path(), "--json"});
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitCode(), 0);
        const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(readFile(out.filePath("IMG_0001.JPG")), keep);
        int deleted = 0;
        for (const QByteArray& line : lines) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            QVERIFY(o.value("whole").toBool());
            QCOMPARE(o.value("recovery").toString(), QStringLiteral("original"));
            QVERIFY(o.value("fragments").isArray());
            const QString output = o.value("output").toString();
            QVERIFY(!output.isEmpty());
            QVERIFY(output != out.filePath("IMG_0001.JPG"));
            const QByteArray bytes = readFile(output);
            QVERIFY(bytes == photos[0] || bytes == photos[1]);
            deleted += o.value("deleted").toBool() ? 1 : 0;
            if (!o.value("deleted").toBool())
                QCOMPARE(o.value("source").toString(), QStringLiteral("/IMG_0001.JPG"));
        }
        QCOMPARE(deleted, 1);

        // An empty card: nothing found. No source: cannot be read.
        CardImage empty(scratch.filePath("empty.img"), 4, 12, 4);
        process.start(QStringLiteral(QUILLON_REPAIR_BIN), {"--scan", empty.path, "--output", out.path()});
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitCode(), 1);
        process.start(QStringLiteral(QUILLON_REPAIR_BIN), {"--scan", scratch.filePath("none.img"), "--output", out.path()});
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitCode(), 2);
    }

    // What DIR holds keeps its bytes whatever stands at the names a scan
    // wants: a taken name (in any letter case, as a FAT or exFAT card takes
    // it) gives the next free one; a folder that refuses the photos, or a
    // write cut short, gives the reason and leaves no file behind.
    void outputsNeverReplaceOrLeaveHalfFiles_data()
    {
        QTest::addColumn<QStringList>("standing"); // the names already in DIR
        QTest::addColumn<QString>("obstacle"); // what keeps DIR from taking the photos
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("liveOutput"); // where the live photo goes
        QTest::newRow("name taken") << QStringList{"IMG_0001.JPG"} << "" << 0 << "IMG_0001-2.JPG";
        QTest::newRow("name taken in other letter case") << QStringList{"img_0001.jpg"} << "" << 0 << "IMG_0001-2.JPG";
        QTest::newRow("numbered name taken as well")
            << QStringList{"IMG_0001.JPG", "img_0001-2.jpg"} << "" << 0 << "IMG_0001-3.JPG";
        QTest::newRow("read-only folder") << QStringList{"IMG_0001.JPG"} << "read-only" << 2 << "";
        QTest::newRow("write cut short") << QStringList{"IMG_0001.JPG"} << "file size limit" << 2 << "";
    }

    void outputsNeverReplaceOrLeaveHalfFiles()
    {
        QFETCH(QStringList, standing);
        QFETCH(QString, obstacle);
        QFETCH(int, status);
        QFETCH(QString, liveOutput);
        const QString path = scratch.filePath("taken.img");
        if (!QFileInfo::exists(path)) {
            CardImage card(path, 16, 16, 4);
            QVERIFY(card.copy("/IMG_0001.JPG", photos[0], scratch.path()));
            QVERIFY(card.copy("/IMG_0002.JPG", photos[1], scratch.path()));
            QVERIFY(card.remove("/IMG_0002.JPG"));
        }
        QTemporaryDir out;
        const QByteArray kept("a file of the user's, not to be replaced");
        for (const QString& name : standing)
            QVERIFY(writeFile(out.filePath(name), kept));
        const auto listing = [&] {
            return QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        const QStringList before = listing();

        QString program = QStringLiteral(QUILLON_REPAIR_BIN);
        QStringList arguments{"--scan", path, "--output", out.path(), "--json"};
        // Undone on every way out of the test: the folder must be removable.
        struct Writable
        {
            QString dir;
            ~Writable()
            {
                if (!dir.isEmpty()) {
                    QProcess::execute("chattr", {"-i", dir});
                    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                }
            }
        } restore;
        if (obstacle == "read-only") {
            restore.dir = out.path();
            QVERIFY(QFile::setPermissions(out.path(), QFile::ReadOwner | QFile::ExeOwner));
            if (::geteuid() == 0) // the owner of every folder: only an immutable one refuses it
                QProcess::execute("chattr", {"+i", out.path()});
            QFile probe(out.filePath("probe"));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QSKIP("no folder here refuses this user's files");
            }
        } else if (obstacle == "file size limit") {
            // Every file the tool writes stops growing after 4 KiB; the
            // signal that would end it is ignored, so the write fails.
            if (tool("prlimit").isEmpty())
                QSKIP("prlimit is needed (Debian: util-linux)");
            arguments = QStringList{"-c", "trap '' XFSZ; exec \"$0\" --fsize=4096 -- \"$@\"", tool("prlimit"), program}
                        + arguments;
            program = "/bin/sh";
        }
        QProcess process;
        process.start(program, arguments);
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitCode(), status);
        const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        for (const QString& name : standing)
            QCOMPARE(readFile(out.filePath(name)), kept);
        QStringList outputs;
        for (const QByteArray& line : lines) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            const QString output = o.value("output").toString();
            const QString error = o.value("error").toString();
            if (liveOutput.isEmpty()) {
                QVERIFY(o.value("output").isNull());
                QVERIFY2(error.startsWith("cannot write " + out.path() + "/"), qPrintable(error));
                continue;
            }
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QVERIFY(!before.contains(QFileInfo(output).fileName(), Qt::CaseInsensitive));
            QCOMPARE(readFile(output), o.value("deleted").toBool() ? photos[1] : photos[0]);
            if (!o.value("deleted").toBool())
                QCOMPARE(output, out.filePath(liveOutput));
            outputs.append(QFileInfo(output).fileName());
        }
        if (status != 0)
            QVERIFY2(process.readAllStandardError().contains("2 of 2 photo(s) not written: cannot write"),
                     "the reason on the terminal too");
        // Nothing else in the folder: no half-written or hidden file.
        QStringList expected = before + outputs;
        expected.sort();
        QStringList after = listing();
        after.sort();
        QCOMPARE(after, expected);
    }

private:
    QTemporaryDir scratch;
    QVector<QByteArray> photos;
    QByteArray dng;
    QByteArray heic;
    QByteArray png;
};

QTEST_GUILESS_MAIN(TestCardScan)
#include "test_card_scan.moc"
