#include "fixtures.h"
#include "jpeg_carving.h"
#include "shipped_repair.h"

#include <QTemporaryDir>
#include <QtTest>
#include "image_decoding.h"

using namespace Fixtures;

namespace {

// A JPEG whose comment segment, right after the SOI, holds an FF D9 pair.
QByteArray jpegWithEarlyEoi()
{
    const QByteArray stream = jpeg(64, 48, 3);
    QByteArray comment("\xFF\xFE\x00\x0A" "ab\xFF\xD9" "cdef", 12);
    return stream.left(2) + comment + stream.mid(2);
}

QByteArray jpegClaiming(int width, int height, int seed)
{
    QByteArray data = jpeg(40, 30, seed);
    setFrameSize(data, width, height);
    return data;
}

} // namespace

class TestJpegCarving : public QObject
{
    Q_OBJECT

private slots:
    void carveLargestJpeg_data();
    void carveLargestJpeg();
    void exifThumbnail_data();
    void exifThumbnail();
    void standardRepair_data();
    void standardRepair();
    void healthyFileComesBackAsDecoded_data();
    void healthyFileComesBackAsDecoded();
    void missingOrEmptyFileGivesNothing();

private:
    QTemporaryDir dir;
};

void TestJpegCarving::carveLargestJpeg_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("minLength");
    QTest::addColumn<QSize>("expected"); // 0 x 0: no image

    QTest::newRow("single stream") << jpeg(64, 48) << 0 << QSize(64, 48);
    QTest::newRow("junk in front") << markerFreeBytes(500) + jpeg(64, 48) << 0 << QSize(64, 48);
    QTest::newRow("larger second") << jpeg(32, 24, 1) + jpeg(64, 48, 2) << 0 << QSize(64, 48);
    QTest::newRow("larger first") << jpeg(64, 48, 1) + jpeg(32, 24, 2) << 0 << QSize(64, 48);
    QTest::newRow("equal pixels: first wins") << jpeg(64, 48, 1) + jpeg(48, 64, 2) << 0 << QSize(64, 48);
    QTest::newRow("no EOI: runs to the end") << jpeg(64, 48).chopped(2) << 0 << QSize(64, 48);
    QTest::newRow("stray SOI swallows the stream")
        << QByteArray("\xFF\xD8", 2) + markerFreeBytes(50) + jpeg(64, 48) << 0 << QSize(0, 0);
    QTest::newRow("EOI within 100 bytes does not close") << jpegWithEarlyEoi() << 0 << QSize(64, 48);
    QTest::newRow("empty data") << QByteArray() << 0 << QSize(0, 0);
    QTest::newRow("only junk") << markerFreeBytes(4000) << 0 << QSize(0, 0);
    QTest::newRow("5000 bytes, minimum 5000") << jpegOfExactSize(5000) << 5000 << QSize(64, 48);
    QTest::newRow("5000 bytes, minimum 5001") << jpegOfExactSize(5000) << 5001 << QSize(0, 0);
    QTest::newRow("4999 bytes, minimum 5000") << jpegOfExactSize(4999) << 5000 << QSize(0, 0);
    QTest::newRow("throwing frame header is dropped")
        << jpegClaiming(60000, 60000, 1) + jpeg(32, 24, 2) << 0 << QSize(32, 24);
}

void TestJpegCarving::carveLargestJpeg()
{
    QFETCH(QByteArray, data);
    QFETCH(int, minLength);
    QFETCH(QSize, expected);
    const cv::Mat image = ::carveLargestJpeg(data, minLength);
    QCOMPARE(QSize(image.cols, image.rows), expected);
    if (!image.empty())
        QCOMPARE(image.type(), CV_8UC3);
}

void TestJpegCarving::exifThumbnail_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QSize>("expected");

    const QByteArray thumb = jpeg(160, 120, 7);
    QTest::newRow("camera JPEG: doubled") << cameraJpeg(640, 480) << QSize(320, 240);
    QTest::newRow("no Exif") << jpeg(64, 48) << QSize(0, 0);
    QTest::newRow("Exif at position 2 ignored")
        << QByteArray("\0\0Exif\0\0", 8) + thumb << QSize(0, 0);

    // A length field of 0 lets the block run to the end of the data.
    QByteArray zeroLength = exifApp1(thumb);
    zeroLength[2] = 0;
    zeroLength[3] = 0;
    QTest::newRow("length 0: block to the end") << zeroLength << QSize(320, 240);

    // A length that ends the block before the thumbnail starts.
    QByteArray shortBlock = exifApp1(thumb);
    shortBlock[2] = 0;
    shortBlock[3] = 10;
    QTest::newRow("block ends before the thumbnail") << shortBlock << QSize(0, 0);

    QByteArray throwing = jpeg(40, 30, 3);
    setFrameSize(throwing, 60000, 60000);
    QTest::newRow("thumbnail that throws") << exifApp1(throwing) << QSize(0, 0);
}

void TestJpegCarving::exifThumbnail()
{
    QFETCH(QByteArray, data);
    QFETCH(QSize, expected);
    const cv::Mat image = extractExifThumbnail(data);
    QCOMPARE(QSize(image.cols, image.rows), expected);
}

void TestJpegCarving::standardRepair_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("thumbnail");

    QTest::newRow("healthy camera JPEG: thumbnail stays empty")
        << cameraJpeg(640, 480) << QSize(640, 480) << QSize(0, 0);

    QByteArray overwritten = jpeg(64, 48);
    overwritten.prepend(markerFreeBytes(300));
    QTest::newRow("front overwritten") << overwritten << QSize(64, 48) << QSize(0, 0);

    // The image's frame header is broken: it is rebuilt (its size from the
    // Exif block) and the photo decodes whole.
    QByteArray brokenFrame = cameraJpeg(640, 480, 1);
    breakFrameHeader(brokenFrame);
    QTest::newRow("broken frame: rebuilt") << brokenFrame << QSize(640, 480) << QSize(0, 0);

    // With its own SOI gone too: the start is put back as well.
    QByteArray noSoi = brokenFrame;
    noSoi[0] = 0;
    noSoi[1] = 0;
    QTest::newRow("SOI destroyed too: rebuilt") << noSoi << QSize(640, 480) << QSize(0, 0);

    // A photo scaled down by software keeps the camera's Exif size: rebuilt
    // whole from its data, it is the photo, not a thumbnail of a larger one.
    QByteArray scaled = jpeg(640, 480, 4);
    scaled.insert(2, cameraExifApp1(jpeg(160, 120, 104, 80), 1280, 960));
    breakFrameHeader(scaled);
    QTest::newRow("broken frame, larger Exif size: rebuilt") << scaled << QSize(640, 480) << QSize(0, 0);

    // A frame claiming 60000 x 60000 pixels is refused before any decoder
    // runs; the frame is rebuilt at the size its data and Exif block give.
    QByteArray huge = cameraJpeg(640, 480, 2);
    setFrameSize(huge, 60000, 60000);
    QTest::newRow("frame claims 3600 MP: rebuilt") << huge << QSize(640, 480) << QSize(0, 0);

    // Nothing of the photo's own data left: its Exif thumbnail, doubled.
    const QByteArray camera = cameraJpeg(640, 480, 3);
    QTest::newRow("cut before its scan: thumbnail") << camera.left(mainScanPos(camera)) << QSize(0, 0)
                                                    << QSize(320, 240);

    QTest::newRow("junk only") << markerFreeBytes(2000) << QSize(0, 0) << QSize(0, 0);
}

void TestJpegCarving::standardRepair()
{
    QFETCH(QByteArray, data);
    QFETCH(QSize, image);
    QFETCH(QSize, thumbnail);
    const QString path = dir.filePath(QString("%1.jpg").arg(QTest::currentDataTag()));
    QVERIFY(writeFile(path, data));

    cv::Mat thumb(4, 4, CV_8UC3); // any old content must be cleared
    const cv::Mat result = shippedRepair(path, thumb);
    QCOMPARE(QSize(result.cols, result.rows), image);
    QCOMPARE(QSize(thumb.cols, thumb.rows), thumbnail);
    QVERIFY(result.empty() || thumb.empty());
}

// A healthy file comes back as decoded, pixel for pixel, as the file
// stores it: its depth, grey and alpha channel kept.
void TestJpegCarving::healthyFileComesBackAsDecoded_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("type");
    QTest::newRow("png 8-bit alpha") << ".png" << CV_8UC4;
    QTest::newRow("png 16-bit grey") << ".png" << CV_16UC1;
    QTest::newRow("tiff 16-bit colour") << ".tiff" << CV_16UC3;
    QTest::newRow("bmp") << ".bmp" << CV_8UC3;
    QTest::newRow("jpeg grey") << ".jpg" << CV_8UC1;
}

void TestJpegCarving::healthyFileComesBackAsDecoded()
{
    QFETCH(QString, ext);
    QFETCH(int, type);
    const cv::Mat source = patternImage(50, 40, 4, type);
    const QString path = dir.filePath("healthy" + QString::number(type) + ext);
    QVERIFY(writeFile(path, encode(source, ext.toLatin1().constData())));

    cv::Mat thumb;
    const cv::Mat result = shippedRepair(path, thumb);
    const cv::Mat expected = readImage(path, DecodeAsStored);
    QCOMPARE(result.type(), type);
    QCOMPARE(expected.type(), type);
    QCOMPARE(result.size(), expected.size());
    QCOMPARE(cv::norm(result, expected, cv::NORM_INF), 0.0);
    QVERIFY(thumb.empty());
}

void TestJpegCarving::missingOrEmptyFileGivesNothing()
{
    cv::Mat thumb;
    QVERIFY(shippedRepair(dir.filePath("missing.jpg"), thumb).empty());
    QVERIFY(thumb.empty());

    const QString empty = dir.filePath("empty.jpg");
    QVERIFY(writeFile(empty, QByteArray()));
    QVERIFY(shippedRepair(empty, thumb).empty());
    QVERIFY(thumb.empty());
}

QTEST_GUILESS_MAIN(TestJpegCarving)
#include "test_jpeg_carving.moc"
