#include "fixtures.h"
#include "format_table.h"
#include "heic_damage.h"
#include "heif_fixture.h"
#include "repair_comparison.h"
#include "sample_repair.h"
#include "shipped_repair.h"
#include "repair_strategy.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include "image_decoding.h"
#include "jpeg_markers.h"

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

// `photo` with its main image's Huffman tables and frame header zeroed: its
// quantisation tables are all that is left of its header.
QByteArray onlyQuantisationTablesLeft(QByteArray photo)
{
    const int scan = mainScanPos(photo);
    int pos = exifBlockEnd(photo) > 0 ? exifBlockEnd(photo) : 2;
    while (pos + 4 <= scan && quint8(photo.at(pos)) == 0xFF) {
        const quint8 marker = quint8(photo.at(pos + 1));
        const int length = (quint8(photo.at(pos + 2)) << 8) | quint8(photo.at(pos + 3));
        if (marker == 0xC4 || marker == 0xC0)
            photo.replace(pos, length + 2, QByteArray(length + 2, '\0'));
        pos += length + 2;
    }
    return photo;
}

// A photo whose picture data stops part-way: its header reads whole.
QByteArray cutShort(const QByteArray& photo)
{
    return photo.left(photo.size() * 6 / 10);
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
    void otherCameraIsRefused_data();
    void otherCameraIsRefused();
    void keepsTheBetter_data();
    void keepsTheBetter();
    void comparingRepairs_data();
    void comparingRepairs();
    void realPhotosKeepTheBetter_data();
    void realPhotosKeepTheBetter();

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
    QVERIFY(shippedSampleRepair(damaged, samplePath).empty());
    QVERIFY(shippedSampleRepair(dir.filePath("no-such-damaged.jpg"), file("ok-sample.jpg", jpeg(64, 48))).empty());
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
    const cv::Mat image = shippedSampleRepair(file(tag + "-damaged.jpg", damaged), file(tag + "-sample.jpg", sample));
    QVERIFY(samePicture(image, decoded(original)));
    QVERIFY(!samePicture(image, decoded(sample))); // never the sample's own picture
}

void TestSampleRepair::jpegFallsBackToStandardRepair()
{
    // A sample whose header is junk: nothing spliced decodes, and standard
    // repair of the damaged file carves its stream.
    const QByteArray sample = QByteArray("\xFF\xD8", 2) + markerFreeBytes(100) + "\xFF\xDA" + markerFreeBytes(50);
    const QString damaged = file("fallback-damaged.jpg", markerFreeBytes(300) + jpeg(64, 48, 3));
    QCOMPARE(sizeOf(shippedSampleRepair(damaged, file("junk-sample.jpg", sample))), QSize(64, 48));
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
    const cv::Mat image = shippedSampleRepair(damaged, sample);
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
    // The HEIC handler's own rebuild: the program reaches it for files whose
    // bytes it takes for HEIC, and some of these rows' damaged files are not.
    RepairContext context;
    const cv::Mat image = handlerForTag("heic")->repairWithSample(damaged, sample, context).image;
    QCOMPARE(sizeOf(image), expected);
}

void TestSampleRepair::heicUnreadableSample()
{
    const QString damaged = file("has-preview.heic", heicLike(jpeg(320, 240)));
    QVERIFY(shippedSampleRepair(damaged, dir.filePath("no-such-sample.heic")).empty());
    QVERIFY(shippedSampleRepair(dir.filePath("no-such-damaged.heic"), file("s.heic", heicLike(jpeg(64, 48)))).empty());
}

// A sample whose tables, frame or camera differ from what the damaged file
// still records is refused, naming the difference; the file's own repair
// stands.
void TestSampleRepair::otherCameraIsRefused_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("damaged");
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<QString>("named");

    QTest::newRow("frame size") << "jpeg" << cutShort(jpeg(640, 480, 2)) << jpeg(800, 600, 1)
                                << "frame size 800x600, this photo's 640x480";
    QTest::newRow("chroma sampling") << "jpeg" << cutShort(cameraLikeJpeg(patternImage(640, 480, 2), 90))
                                     << cameraLikeJpeg(patternImage(640, 480, 1), 90, 0, true)
                                     << "chroma sampling 4:2:0, this photo's 4:2:2";
    // Tables that differ are lent from the photo while it holds them all: its
    // chrominance table lost, they are a difference.
    QByteArray lostTable = cutShort(jpeg(640, 480, 2, 90));
    const int secondTable = lostTable.indexOf("\xFF\xDB", lostTable.indexOf("\xFF\xDB") + 2);
    QVERIFY(secondTable > 0);
    lostTable[secondTable] = 0;
    lostTable[secondTable + 1] = 0;
    QTest::newRow("quantisation tables") << "jpeg" << lostTable << jpeg(640, 480, 1, 60) << "other quantisation tables";
    QTest::newRow("Huffman tables") << "jpeg" << cutShort(jpeg(640, 480, 2)) << jpegWithOwnTables(640, 480, 1)
                                    << "other Huffman tables";
    QTest::newRow("make and model") << "jpeg"
                                    << cutShort(withCameraName(jpeg(640, 480, 2), "NIKON CORPORATION", "NIKON D70"))
                                    << withCameraName(jpeg(640, 480, 1), "Canon", "Canon EOS 40D")
                                    << "camera Canon EOS 40D, this photo's NIKON CORPORATION NIKON D70";
    QTest::newRow("HEIC grid") << "heic" << heifGrid(2, 2, 64, 128, 128).bytes << heifGrid(3, 2, 64, 128, 192).bytes
                               << "grid 2 by 3 tiles of 64x64 for 128x192, this photo's 2 by 2 tiles of 64x64 for 128x128";
    QTest::newRow("HEIC parameter sets") << "heic" << heifGrid(2, 2, 64, 128, 128).bytes
                                         << heifGrid(2, 2, 96, 192, 192).bytes << "sequence parameter set";
}

void TestSampleRepair::otherCameraIsRefused()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, damaged);
    QFETCH(QByteArray, sample);
    QFETCH(QString, named);
    const QString path = format == "jpeg" ? "damaged.jpg" : "damaged.heic";
    RepairContext context;
    const RepairResult rebuilt = repairWithSample(damaged, path, sample, context);
    QVERIFY(!rebuilt.ok());
    QCOMPARE(sampleVerdictName(rebuilt.sample), QString("refused"));
    QVERIFY2(rebuilt.why.startsWith("the sample comes from another camera: ") && rebuilt.why.contains(named),
             qPrintable(rebuilt.why));

    // With the file's own repair beside it, that repair stands, the refusal said.
    RepairContext both;
    const RepairResult kept = repairKeepingTheBetter(damaged, path, sample, both);
    QCOMPARE(sampleVerdictName(kept.sample), QString("refused"));
    QCOMPARE(kept.sampleReason, rebuilt.why);
    RepairContext plain;
    const RepairResult own = repairFileBytes(path, damaged, plain);
    QCOMPARE(kept.ok(), own.ok());
    if (own.ok())
        QVERIFY(samePicture(kept.image, own.image));
}

// The rebuilt picture is kept only when it beats the file's own repair.
void TestSampleRepair::keepsTheBetter_data()
{
    QTest::addColumn<QByteArray>("damaged");
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QByteArray>("original");

    const QByteArray thumbnail = jpeg(160, 120, 9, 80);
    const QByteArray intact = cameraJpeg(640, 480, 2);
    QTest::newRow("intact photo: its own decode stands") << intact << cameraJpeg(640, 480, 1) << "not-better" << intact;
    // A camera that picks its quantisation tables photo by photo: the
    // photo's own, all that is left of its header, are lent with the rest.
    const QByteArray adaptive = withExifThumbnail(jpegWithOwnTables(640, 480, 6, 75), thumbnail);
    QTest::newRow("only its quantisation tables left: they are lent")
        << onlyQuantisationTablesLeft(adaptive) << withExifThumbnail(jpegWithOwnTables(640, 480, 3, 90), thumbnail)
        << "used" << adaptive;

    const QByteArray ownTables = withExifThumbnail(jpegWithOwnTables(640, 480, 4), thumbnail);
    QTest::newRow("header lost: rebuilt and used")
        << zeroedInFrontOfScan(ownTables) << withExifThumbnail(jpegWithOwnTables(640, 480, 3), thumbnail) << "used"
        << ownTables;

    // The sample's restart interval makes its splice fall apart: the photo's
    // own decode, whole, is not replaced by it.
    const QByteArray plain = cameraLikeJpeg(patternImage(640, 480, 2), 92);
    QTest::newRow("a sample that rebuilds nothing: the good result stays")
        << plain << cameraLikeJpeg(patternImage(640, 480, 1), 92, 4) << "not-better" << plain;

    // A broken frame rebuilt at the size the Exif block records; a taller
    // sample's frame holds the same data, at a size the photo does not have.
    const QByteArray main = jpeg(640, 480, 2);
    QByteArray brokenFrame = main.left(2) + cameraExifApp1(jpeg(160, 120, 9, 80), 640, 480) + main.mid(2);
    breakFrameHeader(brokenFrame);
    QTest::newRow("a worse rebuild: the good result stays") << brokenFrame << jpeg(640, 960, 1) << "not-better" << main;
}

void TestSampleRepair::keepsTheBetter()
{
    QFETCH(QByteArray, damaged);
    QFETCH(QByteArray, sample);
    QFETCH(QString, verdict);
    QFETCH(QByteArray, original);
    RepairContext context;
    const RepairResult result = repairKeepingTheBetter(damaged, "photo.jpg", sample, context);
    QVERIFY2(result.ok(), qPrintable(result.why));
    QCOMPARE(sampleVerdictName(result.sample), verdict);
    QVERIFY(!result.sampleReason.isEmpty());
    QCOMPARE(result.strategy, QString("jpeg-sample"));
    QVERIFY(samePicture(result.image, decoded(original)));
}

void TestSampleRepair::comparingRepairs_data()
{
    QTest::addColumn<QSize>("aSize");
    QTest::addColumn<double>("aFraction");
    QTest::addColumn<QString>("aRecovery");
    QTest::addColumn<QSize>("bSize");
    QTest::addColumn<double>("bFraction");
    QTest::addColumn<QSize>("recorded");
    QTest::addColumn<int>("expected");

    const QSize photo(4608, 3456);
    QTest::newRow("a whole preview never beats a full-size picture")
        << QSize(640, 480) << 1.0 << recoveryName(Recovery::EmbeddedPreview) << photo << 0.3 << photo << -1;
    QTest::newRow("a whole preview beside an unknown record")
        << QSize(640, 480) << 1.0 << recoveryName(Recovery::SampleSpliced) << photo << 0.3 << QSize() << -1;
    QTest::newRow("more in place wins") << QSize(640, 480) << 1.0 << recoveryName(Recovery::SampleSpliced) << QSize(640, 480)
                                        << 0.4 << QSize(640, 480) << 1;
    QTest::newRow("the same share: a tie") << QSize(640, 480) << 1.0 << recoveryName(Recovery::SampleSpliced) << QSize(640, 480)
                                           << 1.0 << QSize(640, 480) << 0;
    QTest::newRow("the recorded size settles as much in place")
        << QSize(800, 600) << 0.64 << recoveryName(Recovery::SampleSpliced) << QSize(640, 480) << 1.0 << QSize(640, 480) << -1;
    QTest::newRow("no picture against one") << QSize() << 0.0 << "" << QSize(64, 48) << 1.0 << QSize() << -1;
}

void TestSampleRepair::comparingRepairs()
{
    QFETCH(QSize, aSize);
    QFETCH(double, aFraction);
    QFETCH(QString, aRecovery);
    QFETCH(QSize, bSize);
    QFETCH(double, bFraction);
    QFETCH(QSize, recorded);
    QFETCH(int, expected);
    RepairMeasures a;
    a.size = aSize;
    a.fraction = aFraction;
    a.recovery = recoveryNamed(aRecovery);
    a.recordedSize = recorded;
    RepairMeasures b;
    b.size = bSize;
    b.fraction = bFraction;
    b.recovery = Recovery::Decoded;
    b.recordedSize = recorded;
    QString why;
    QCOMPARE(compareRepairs(a, b, &why), expected);
    QVERIFY(!why.isEmpty());
    QCOMPARE(compareRepairs(b, a), -expected); // the same either way round
}

// Real photos: a good repair of a camera that picks its quantisation tables
// photo by photo is not replaced by a rebuild with a sister photo's, and a
// phone's sample is refused for another phone's photo, whose full picture
// stands (never its embedded preview).
void TestSampleRepair::realPhotosKeepTheBetter_data()
{
    QTest::addColumn<QString>("photo");
    QTest::addColumn<bool>("headerLost");
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QString>("verdict");

    QTest::newRow("intact Nikon photo, sister photo") << "jpeg/DSCN0010.jpg" << false << "jpeg/DSCN0012.jpg"
                                                      << "not-better";
    QTest::newRow("Nikon photo, header lost, sister photo") << "jpeg/DSCN0010.jpg" << true << "jpeg/DSCN0012.jpg"
                                                            << "not-better";
    QTest::newRow("Nikon photo, a Canon's sample") << "jpeg/DSCN0010.jpg" << false << "jpeg/Canon_40D.jpg"
                                                   << "refused";
    QTest::newRow("Nokia photo, an iPhone's sample") << "heic/nokia-8.3-5g.heif" << false
                                                     << "heic/iphone-13-pro-max.heic" << "refused";
    QTest::newRow("Nokia photo, start lost, an iPhone's sample")
        << "heic/nokia-8.3-5g.heif" << true << "heic/iphone-13-pro-max.heic" << "refused";
}

void TestSampleRepair::realPhotosKeepTheBetter()
{
    QFETCH(QString, photo);
    QFETCH(bool, headerLost);
    QFETCH(QString, sample);
    QFETCH(QString, verdict);
    const QString corpus = corpusDir();
    const QByteArray original = corpus.isEmpty() ? QByteArray() : readFile(QDir(corpus).filePath(photo));
    const QByteArray healthy = corpus.isEmpty() ? QByteArray() : readFile(QDir(corpus).filePath(sample));
    if (original.isEmpty() || healthy.isEmpty())
        QSKIP("the real-photo corpus (../shared/corpus) is not here");
    QTemporaryDir home; // no learned cameras of the user's
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    const bool heic = photo.startsWith("heic/");
    const QByteArray damaged = !headerLost ? original
                               : heic      ? HeicDamage::damaged(original, HeicDamage::ZeroFirst4K)
                                           : zeroedInFrontOfScan(original);
    const QString name = heic ? "photo.heif" : "photo.jpg";
    RepairContext context;
    const RepairResult kept = repairKeepingTheBetter(damaged, name, healthy, context);
    QCOMPARE(sampleVerdictName(kept.sample), verdict);
    RepairContext plain;
    const RepairResult own = repairFileBytes(name, damaged, plain);
    QVERIFY(own.ok());
    QCOMPARE(sizeOf(kept.image), sizeOf(own.image));
    QCOMPARE(cv::norm(kept.image, own.image, cv::NORM_INF), 0.0); // the file's own repair, to the pixel
}

QTEST_GUILESS_MAIN(TestSampleRepair)
#include "test_sample_repair.moc"
