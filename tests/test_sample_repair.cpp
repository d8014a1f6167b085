#include "fixtures.h"
#include "sample_repair.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include "image_decoding.h"

using namespace Fixtures;

namespace {

QSize sizeOf(const cv::Mat& image)
{
    return QSize(image.cols, image.rows);
}

cv::Mat decoded(const QByteArray& bytes)
{
    return decodeImageUpright(bytes); // as a viewer shows it: turned by the Exif orientation
}

// True when two decodes show the same picture; the sample's tables may shift
// the tones a little.
bool samePicture(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && cv::norm(a, b, cv::NORM_L1) / double(a.total() * 3) < 8.0;
}

} // namespace

class TestSampleRepair : public QObject
{
    Q_OBJECT

private slots:
    void jpegRefusals_data();
    void jpegRefusals();
    void jpegRebuildsTheDamagedPicture_data();
    void jpegRebuildsTheDamagedPicture();
    void jpegFallsBackToStandardRepair();
    void realSameCameraPair();
    void heic_data();
    void heic();
    void heicUnreadableSample();

private:
    QString file(const QString& name, const QByteArray& bytes);
    QTemporaryDir dir;
};

QString TestSampleRepair::file(const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    writeFile(path, bytes);
    return path;
}

void TestSampleRepair::jpegRefusals_data()
{
    QTest::addColumn<QByteArray>("sample");
    const QByteArray good = jpeg(64, 48, 1);
    QTest::newRow("9-byte sample") << good.left(9);
    QTest::newRow("sample starting FF D9") << QByteArray("\xFF\xD9", 2) + good.mid(2);
    QTest::newRow("sample without FF DA") << good.left(mainScanPos(good));
    QTest::newRow("missing sample") << QByteArray();
}

void TestSampleRepair::jpegRefusals()
{
    QFETCH(QByteArray, sample);
    // The damaged file would repair on its own; a refused sample stops first.
    const QString damaged = file("refused-damaged.jpg", jpeg(64, 48, 2));
    const QString samplePath = sample.isNull() ? dir.filePath("no-such-sample.jpg")
                                               : file(QString("%1.jpg").arg(QTest::currentDataTag()), sample);
    QVERIFY(repairJpegWithSample(damaged, samplePath).empty());
    QVERIFY(repairJpegWithSample(dir.filePath("no-such-damaged.jpg"), file("ok-sample.jpg", jpeg(64, 48))).empty());
}

void TestSampleRepair::jpegRebuildsTheDamagedPicture_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QByteArray>("damaged");

    const QByteArray plainOriginal = jpeg(320, 240, 2);
    QTest::newRow("no thumbnails, header zeroed")
        << jpeg(320, 240, 1) << plainOriginal << zeroedInFrontOfScan(plainOriginal);

    const QByteArray cameraOriginal = cameraJpeg(640, 480, 2);
    QTest::newRow("camera files, header and Exif zeroed")
        << cameraJpeg(640, 480, 1) << cameraOriginal << zeroedInFrontOfScan(cameraOriginal);

    QByteArray brokenFrame = cameraOriginal;
    breakFrameHeader(brokenFrame);
    QTest::newRow("camera files, Exif intact, frame broken") << cameraJpeg(640, 480, 1) << cameraOriginal
                                                             << brokenFrame;

    QByteArray noSoi = brokenFrame;
    noSoi[0] = 0;
    noSoi[1] = 0;
    QTest::newRow("camera files, SOI gone, frame broken") << cameraJpeg(640, 480, 1) << cameraOriginal << noSoi;

    // A portrait: the frame is stored landscape and the Exif orientation turns it.
    const QByteArray portraitOriginal = cameraJpeg(640, 480, 6, 6);
    QTest::newRow("portrait camera files, header and Exif zeroed")
        << cameraJpeg(640, 480, 5, 6) << portraitOriginal << zeroedInFrontOfScan(portraitOriginal);

    QTest::newRow("plain sample, camera damaged file")
        << jpeg(640, 480, 1) << cameraOriginal << zeroedInFrontOfScan(cameraOriginal);
}

void TestSampleRepair::jpegRebuildsTheDamagedPicture()
{
    QFETCH(QByteArray, sample);
    QFETCH(QByteArray, original);
    QFETCH(QByteArray, damaged);
    const QString tag = QTest::currentDataTag();
    const cv::Mat image = repairJpegWithSample(file(tag + "-damaged.jpg", damaged), file(tag + "-sample.jpg", sample));
    QVERIFY(samePicture(image, decoded(original)));
    QVERIFY(!samePicture(image, decoded(sample))); // never the sample's own picture
}

void TestSampleRepair::jpegFallsBackToStandardRepair()
{
    // A sample whose header is junk: nothing spliced decodes, and standard
    // repair of the damaged file carves its stream.
    const QByteArray sample = QByteArray("\xFF\xD8", 2) + markerFreeBytes(100) + "\xFF\xDA" + markerFreeBytes(50);
    const QString damaged = file("fallback-damaged.jpg", markerFreeBytes(300) + jpeg(64, 48, 3));
    QCOMPARE(sizeOf(repairJpegWithSample(damaged, file("junk-sample.jpg", sample))), QSize(64, 48));
}

void TestSampleRepair::realSameCameraPair()
{
    const QString corpus = corpusDir();
    if (corpus.isEmpty())
        QSKIP("The real-photo corpus (../shared/corpus) is not here.");
    const QByteArray original = readFile(QDir(corpus).filePath("jpeg/DSCN0010.jpg"));
    const QString sample = QDir(corpus).filePath("jpeg/DSCN0012.jpg");
    if (original.isEmpty() || !QFile::exists(sample))
        QSKIP("the DSCN pair is not in the corpus");

    const QString damaged = file("DSCN0010-damaged.jpg", zeroedInFrontOfScan(original));
    const cv::Mat image = repairJpegWithSample(damaged, sample);
    QCOMPARE(sizeOf(image), QSize(640, 480));
    QVERIFY(samePicture(image, decoded(original)));
}

void TestSampleRepair::heic_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<QByteArray>("damaged");
    QTest::addColumn<QSize>("expected");

    const QByteArray phone = heicLike(jpeg(320, 240, 2));
    QTest::newRow("sample not ISO media: damaged file alone") << jpeg(64, 48) << phone << QSize(320, 240);
    QTest::newRow("sample ftyp without mdat")
        << heicLike(QByteArray()).left(40) << phone << QSize(320, 240);
    QTest::newRow("damaged without mdat: appended whole")
        << heicLike(markerFreeBytes(100)) << jpeg(400, 300, 3) << QSize(400, 300);
    QTest::newRow("sample's larger preview does not win")
        << heicLike(markerFreeBytes(100), "heic", jpeg(800, 600, 4)) << phone << QSize(320, 240);
    QTest::newRow("damaged file's own preview as fallback")
        << heicLike(markerFreeBytes(100)) << heicLike(markerFreeBytes(2000), "heic", jpeg(320, 240, 5))
        << QSize(320, 240);
    // Only the splice gives the small picture: the damaged file's own preview
    // (in its leading boxes) is the larger one.
    QTest::newRow("the splice, not the damaged file's own preview")
        << heicLike(markerFreeBytes(100)) << heicLike(jpeg(320, 240, 6), "heic", jpeg(640, 480, 7))
        << QSize(320, 240);
    QTest::newRow("nothing anywhere") << heicLike(markerFreeBytes(100)) << heicLike(markerFreeBytes(2000))
                                      << QSize(0, 0);
}

void TestSampleRepair::heic()
{
    QFETCH(QByteArray, sample);
    QFETCH(QByteArray, damaged);
    QFETCH(QSize, expected);
    const QString tag = QTest::currentDataTag();
    const cv::Mat image = repairHeicWithSample(file(tag + "-damaged.heic", damaged), file(tag + "-sample.heic", sample));
    QCOMPARE(sizeOf(image), expected);
}

void TestSampleRepair::heicUnreadableSample()
{
    const QString damaged = file("has-preview.heic", heicLike(jpeg(320, 240)));
    QVERIFY(repairHeicWithSample(damaged, dir.filePath("no-such-sample.heic")).empty());
    QVERIFY(repairHeicWithSample(dir.filePath("no-such-damaged.heic"), file("s.heic", heicLike(jpeg(64, 48)))).empty());
}

QTEST_GUILESS_MAIN(TestSampleRepair)
#include "test_sample_repair.moc"
