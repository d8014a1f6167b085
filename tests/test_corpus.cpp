// Real camera files, when the shared corpus is present next to the project.
#include "fixtures.h"
#include "format_detection.h"
#include "file_reading.h"
#include "jpeg_carving.h"
#include "jpeg_repair.h"
#include "jpeg_turbo_decode.h"
#include "picture_compare.h"
#include "stored_previews.h"
#include "shipped_repair.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace Fixtures;

namespace {

QSize sizeOf(const cv::Mat& image)
{
    return QSize(image.cols, image.rows);
}

} // namespace

class TestCorpus : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cameraJpegs_data();
    void cameraJpegs();
    void truncatedPhotoDecodesWhole();
    void oneByteInTheScanIsReadPast();
    void rawPreviews_data();
    void rawPreviews();
    void heifHoldsNoJpeg();

private:
    QString corpusFile(const QString& relative) const { return QDir(corpusDir()).filePath(relative); }
    QTemporaryDir dir;
};

void TestCorpus::init()
{
    if (corpusDir().isEmpty())
        QSKIP("The real-photo corpus (../shared/corpus) is not here.");
}

void TestCorpus::cameraJpegs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hasExifThumbnail");
    QTest::addColumn<QSize>("withoutScan"); // the picture left when the main scan is cut away
    for (const char* name : {"canon-ixus.jpg", "fujifilm-dx10.jpg", "olympus-c960.jpg", "Canon_40D.jpg",
                             "Nikon_D70.jpg", "DSCN0010.jpg", "DSCN0012.jpg"})
        QTest::newRow(name) << QString(name) << true << QSize(0, 0);
    // A second JPEG thumbnail sits in its Photoshop block, behind the Exif one.
    QTest::newRow("nikon-e950.jpg") << "nikon-e950.jpg" << true << QSize(112, 84);
    // Its Exif block holds no JPEG thumbnail.
    QTest::newRow("sony-d700.jpg") << "sony-d700.jpg" << false << QSize(0, 0);
}

void TestCorpus::cameraJpegs()
{
    QFETCH(QString, name);
    QFETCH(bool, hasExifThumbnail);
    QFETCH(QSize, withoutScan);
    const QString path = corpusFile("jpeg/" + name);
    const QByteArray original = readFile(path);
    if (original.isEmpty())
        QSKIP("file not in the corpus");
    QCOMPARE(detectFormat(path), QString("jpeg"));

    cv::Mat thumb;
    const cv::Mat whole = shippedRepair(path, thumb);
    QVERIFY(!whole.empty());
    QVERIFY(thumb.empty());
    const QSize exifThumbnail = sizeOf(extractExifThumbnail(original));
    QCOMPARE(exifThumbnail.isEmpty(), !hasExifThumbnail);

    // Main frame header broken: rebuilt, and the photo comes back whole.
    QByteArray broken = original;
    breakFrameHeader(broken);
    const QString brokenPath = dir.filePath("broken-" + name);
    QVERIFY(writeFile(brokenPath, broken));
    QCOMPARE(sizeOf(shippedRepair(brokenPath, thumb)), sizeOf(whole));
    QVERIFY(thumb.empty());

    // Its SOI destroyed as well: the start is put back too.
    broken[0] = 0;
    broken[1] = 0;
    QVERIFY(writeFile(brokenPath, broken));
    QCOMPARE(sizeOf(shippedRepair(brokenPath, thumb)), sizeOf(whole));
    QVERIFY(thumb.empty());

    // Cut off in the middle of its scan: the lost part is filled in.
    const int scan = mainScanPos(original);
    QVERIFY(scan > 0);
    const QString truncatedPath = dir.filePath("cut-" + name);
    QVERIFY(writeFile(truncatedPath, original.left(scan + (original.size() - scan) / 2)));
    QCOMPARE(sizeOf(shippedRepair(truncatedPath, thumb)), sizeOf(whole));

    // Cut before its scan: nothing of the picture's own data is left. Any
    // other picture in the file comes back, else the Exif thumbnail (as
    // extracted: doubled).
    QVERIFY(writeFile(truncatedPath, original.left(scan)));
    QCOMPARE(sizeOf(shippedRepair(truncatedPath, thumb)), withoutScan);
    QCOMPARE(sizeOf(thumb), withoutScan.isEmpty() ? exifThumbnail : QSize(0, 0));
}

// One byte of a real photo's scan overwritten: our reader fails some way
// behind it, and the reading that resumes starts in front of the byte, reads
// through it and falls in step again. Counted from the scan's end, it is put
// back in its place: the photo comes back whole but for the MCUs the byte
// garbled.
void TestCorpus::oneByteInTheScanIsReadPast()
{
    const QByteArray original = readFile(corpusFile("jpeg/canon-ixus.jpg"));
    if (original.size() < 24947)
        QSKIP("file not in the corpus");
    QByteArray damaged = original;
    QVERIFY(quint8(damaged[24946]) == 0xFE);
    damaged[24946] = char(0x99);
    RepairContext plainContext;
    const cv::Mat healthy = decodeWithTurbo(original.constData(), original.size(), 1, plainContext).image;
    RepairContext context;
    const RepairResult result = repairJpegBytes(damaged, context);
    QCOMPARE(recoveryName(result.recovery), QString("resynchronised"));
    const double truth = shareRight(result.image, healthy);
    QVERIFY2(truth >= 0.98, qPrintable(QString("right %1").arg(truth)));
    QVERIFY(std::abs(result.recoveredFraction - truth) <= 0.1);
}

void TestCorpus::truncatedPhotoDecodesWhole()
{
    const QString path = corpusFile("jpeg/corrupted.jpg");
    if (!QFile::exists(path))
        QSKIP("file not in the corpus");
    cv::Mat thumb;
    QCOMPARE(sizeOf(shippedRepair(path, thumb)), QSize(3648, 2736));
    QVERIFY(thumb.empty());

    // A 16 KB run of fill bytes lies a tenth into its scan, and the data behind
    // it would overflow the picture if the run had taken its length's worth
    // of data with it: what follows stays where a plain decoder shows it
    // (within a restart interval), not several rows further on.
    QByteArray bytes;
    QVERIFY(readWholeFile(path, bytes));
    RepairContext context;
    const RepairResult repaired = repairJpegBytes(bytes, context);
    QCOMPARE(recoveryName(repaired.recovery), QString("resynchronised"));
    const cv::Mat plain = decodeWithTurbo(bytes.constData(), bytes.size(), 1, context).image;
    QCOMPARE(sizeOf(repaired.image), sizeOf(plain));
    const cv::Rect below(0, 400, plain.cols, 2200);
    cv::Mat difference;
    cv::absdiff(repaired.image(below), plain(below), difference);
    const double mean = cv::mean(difference.reshape(1))[0] / 255.0;
    QVERIFY2(mean < 0.2, qPrintable(QString("mean difference %1 of full scale").arg(mean)));
}

void TestCorpus::rawPreviews_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("preview");
    QTest::addColumn<QString>("format");
    QTest::newRow("canon.cr2") << "raw/canon.cr2" << QSize(1536, 1024) << "raw";
    QTest::newRow("adobe.dng") << "raw/adobe.dng" << QSize(1024, 680) << "raw";
}

void TestCorpus::rawPreviews()
{
    QFETCH(QString, name);
    QFETCH(QSize, preview);
    QFETCH(QString, format);
    const QString path = corpusFile(name);
    if (!QFile::exists(path))
        QSKIP("file not in the corpus");
    QCOMPARE(sizeOf(storedPreviewOfFile(path, "raw")), preview);
    QCOMPARE(detectFormat(path), format);
    QVERIFY(isRawFile(path));
}

void TestCorpus::heifHoldsNoJpeg()
{
    const QString path = corpusFile("heic/samplefilehub.heif");
    if (!QFile::exists(path))
        QSKIP("file not in the corpus");
    QCOMPARE(detectFormat(path), QString("heic"));
    QVERIFY(storedPreviewOfFile(path, "heic").empty());
}

QTEST_GUILESS_MAIN(TestCorpus)
#include "test_corpus.moc"
