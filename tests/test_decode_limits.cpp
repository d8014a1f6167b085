#include "fixtures.h"
#include "format_table.h"
#include "hostile_fixtures.h"
#include "repair_strategy.h"
#include "image_header.h"
#include "jpeg_carving.h"
#include "jpeg_turbo_decode.h"
#include "image_decoding.h"
#include "shipped_repair.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <limits>
#include <QtTest>

using namespace Fixtures;

namespace {

QByteArray ppmHeader(int width, int height)
{
    return QString("P6\n# a comment\n%1 %2\n255\n").arg(width).arg(height).toLatin1() + QByteArray(64, '\x40');
}

QByteArray withPngSize(QByteArray png, quint32 width, quint32 height)
{
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = char(width >> (24 - 8 * i));
        png[20 + i] = char(height >> (24 - 8 * i));
    }
    return png;
}

QByteArray withBmpSize(QByteArray bmp, qint32 width, qint32 height)
{
    for (int i = 0; i < 4; ++i) {
        bmp[18 + i] = char(quint32(width) >> (8 * i));
        bmp[22 + i] = char(quint32(height) >> (8 * i));
    }
    return bmp;
}

} // namespace

class TestDecodeLimits : public QObject
{
    Q_OBJECT

private slots:
    void claimedSize_data();
    void claimedSize();
    void hugeClaimsAreRefusedBeforeDecoding();
    void hostileFilesStayWithinTheBudget_data();
    void hostileFilesStayWithinTheBudget();
    void cancellationStopsBetweenCandidates();
    void cancellationStopsInsideADecode();
};

void TestDecodeLimits::claimedSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("pixels");
    QTest::addColumn<bool>("decodes");

    QByteArray hugeJpeg = jpeg(40, 30);
    setFrameSize(hugeJpeg, 20000, 20000);
    QByteArray largestJpeg = jpeg(40, 30);
    setFrameSize(largestJpeg, 16384, 8192); // exactly the limit: decoded, grey where data is missing
    QByteArray junkBeforeFrame = jpeg(40, 30);
    setFrameSize(junkBeforeFrame, 30000, 20000);
    junkBeforeFrame.insert(markerPos(junkBeforeFrame, 0xDB), markerFreeBytes(50)); // between two segments
    const QByteArray png = encode(patternImage(40, 30), ".png");
    const QByteArray bmp = encode(patternImage(40, 30), ".bmp");
    QByteArray tiff = encode(patternImage(40, 30), ".tiff");

    QTest::newRow("jpeg") << jpeg(40, 30) << qint64(1200) << true;
    QTest::newRow("jpeg claiming 400 MP") << hugeJpeg << qint64(400000000) << false;
    QTest::newRow("jpeg claiming 128 MP") << largestJpeg << qint64(134217728) << true;
    QTest::newRow("junk in front of a 600 MP frame") << junkBeforeFrame << qint64(600000000) << false;
    QTest::newRow("png") << png << qint64(1200) << true;
    QTest::newRow("png claiming 1 GP") << withPngSize(png, 40000, 25000) << qint64(1000000000) << false;
    // Found by fuzzing: an interlaced PNG claiming 2^32 x 2^32, whose decoder
    // buffer's size overflowed in the estimate.
    QByteArray interlaced = withPngSize(png, 0xFFFFFFFF, 0xFFFFFFFF);
    interlaced[28] = 1;
    QTest::newRow("interlaced png claiming 2^64") << interlaced << std::numeric_limits<qint64>::max() << false;
    QTest::newRow("bmp") << bmp << qint64(1200) << true;
    QTest::newRow("bmp claiming 900 MP") << withBmpSize(bmp, 30000, -30000) << qint64(900000000) << false;
    QTest::newRow("tiff") << tiff << qint64(1200) << true;
    QTest::newRow("ppm claiming 900 MP") << ppmHeader(30000, 30000) << qint64(900000000) << false;
    QTest::newRow("not an image") << markerFreeBytes(100) << qint64(-1) << false;
    // Found by fuzzing: a Sun raster header whose width times height overflowed.
    // Sun raster is no longer handed to a decoder at all (its decoder copies
    // the input to a temporary file).
    QTest::newRow("sun raster claiming 4G x 2G")
        << QByteArray::fromBase64("WaZqlf/YZv+FAAEAAAAAKwCAACAJHW6B") << qint64(-1) << false;
    // Found by fuzzing: a carved segment starting FF D8 but not FF D8 FF, with
    // "DICM" at byte 128, went to the DICOM decoder, whose library aborted.
    const QByteArray dicomLike = QByteArray("\xFF\xD8\xD8", 3) + QByteArray(125, '<') + "DICM" + QByteArray(40, '<');
    QTest::newRow("FF D8 segment with a DICOM signature") << dicomLike << qint64(-1) << false;
    QTest::newRow("zero bytes are not a signature") << QByteArray(64, '\0') << qint64(-1) << false;
    // BigTIFF, a tag given twice (the decoder keeps the first), a padded PAM.
    QTest::newRow("BigTIFF claiming 32000 x 32000")
        << HostileFixtures::bigTiff(32000, 32000) << qint64(1024000000) << false;
    QTest::newRow("TIFF width given twice: the first counts")
        << HostileFixtures::tiffWithDuplicateWidth(100000, 40, 2000) << qint64(200000000) << false;
    QTest::newRow("PAM with zeros and blanks around its sizes")
        << HostileFixtures::paddedPam(40000, 40000) << qint64(1600000000) << false;
    QTest::newRow("PAM, padded, of a sane size") << HostileFixtures::paddedPam(40, 30) << qint64(1200) << true;
    // Sizes beyond what the decoder's number reader takes: the header cannot be read.
    QTest::newRow("ppm with 12-digit sizes")
        << QByteArray("P6 999999999999 999999999999 255\n") << qint64(-1) << false;
}

void TestDecodeLimits::claimedSize()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, pixels);
    QFETCH(bool, decodes);
    QCOMPARE(claimedPixelCount(bytes.constData(), bytes.size()), pixels);
    QCOMPARE(!decodeBytes(bytes.constData(), bytes.size(), -1).empty(), decodes);
}

void TestDecodeLimits::hugeClaimsAreRefusedBeforeDecoding()
{
    // A camera file whose frame claims 20000 x 20000 pixels: nothing is
    // decoded at the claimed size, and the photo still comes out, its frame
    // rebuilt at the size its Exif block and data give. An Exif thumbnail
    // that would pass the limit doubled is refused.
    QByteArray hugeThumbnail = jpeg(40, 30);
    setFrameSize(hugeThumbnail, 8192, 8192); // doubled it would pass the limit
    QVERIFY(extractExifThumbnail(exifApp1(hugeThumbnail)).empty());
    QVERIFY(extractExifThumbnail(QByteArray::fromBase64(
        "/+EF7kV4aWb/wOz/4QX/RXhpZv/Y2P8RAAL/PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8"
        "PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDwRAAL/EQkE//8B///HZEKkRElDTQ==")).empty());

    QByteArray bytes = cameraJpeg(640, 480);
    setFrameSize(bytes, 20000, 20000);
    QTemporaryDir dir;
    const QString path = dir.filePath("claims-400mp.jpg");
    QVERIFY(writeFile(path, bytes));
    cv::Mat thumbnail;
    const cv::Mat repaired = shippedRepair(path, thumbnail);
    QCOMPARE(QSize(repaired.cols, repaired.rows), QSize(640, 480));
    QVERIFY(thumbnail.empty());
    RepairContext context;
    QVERIFY(repairFileBytes(path, bytes, context).ok());
    QVERIFY(context.pixelsDecoded() < qint64(20000) * 20000 / 100);
}

void TestDecodeLimits::hostileFilesStayWithinTheBudget_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    for (const HostileFixtures::Hostile& hostile : HostileFixtures::all())
        QTest::newRow(qPrintable(hostile.name)) << hostile.name << hostile.bytes;
}

void TestDecodeLimits::hostileFilesStayWithinTheBudget()
{
    // The exact time and memory are the benchmark's (quillon-bench-hostile);
    // here only the budget's own accounting and a very loose time fence.
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QElapsedTimer clock;
    clock.start();
    RepairContext repairContext;
    const RepairResult result = repairFileBytes(name, bytes, repairContext);
    QVERIFY(repairContext.pixelsDecoded() <= kFilePixelBudget);
    if (!result.ok())
        QVERIFY(!result.why.isEmpty());
    RepairContext previewContext;
    repairHandlerForPath(name).preview(bytes, 240, previewContext);
    QVERIFY(previewContext.pixelsDecoded() <= kFilePixelBudget);
    QVERIFY(clock.elapsed() < 120000);
}

void TestDecodeLimits::cancellationStopsBetweenCandidates()
{
    // Junk in front (no whole decode), then 200 near-limit streams that could
    // each win: a stop request ends the carving before any of them decodes.
    const QByteArray bytes = markerFreeBytes(64) + HostileFixtures::nearLimitSegments(200, true);
    std::atomic<bool> stop{true};
    RepairContext context(&stop);
    const RepairResult result = repairFileBytes("hostile.jpg", bytes, context);
    QVERIFY(!result.ok());
    QVERIFY(result.cancelled);
    QCOMPARE(result.why, QString("cancelled"));
    QCOMPARE(context.pixelsDecoded(), qint64(0));
}

void TestDecodeLimits::cancellationStopsInsideADecode()
{
    // One decode of many scans, each a pass over the whole picture: a stop
    // request made while it runs ends it there, with nothing kept of it.
    const QByteArray bytes = HostileFixtures::progressiveOfManyScans(2000, 200);
    int asked = 0;
    RepairContext running([&asked] { return ++asked > 20; });
    const TurboDecode stopped = decodeWithTurbo(bytes.constData(), bytes.size(), 1, running);
    QVERIFY2(asked > 20, "the decoder never asked whether to stop");
    QVERIFY(stopped.image.empty());
    QVERIFY(stopped.overBudget);
    // Not stopped, the same stream decodes (grey: its levels never arrive).
    RepairContext free;
    const TurboDecode whole = decodeWithTurbo(bytes.constData(), bytes.size(), 1, free);
    QCOMPARE(whole.image.cols, 2000);
    QVERIFY(!whole.overBudget);
}

QTEST_GUILESS_MAIN(TestDecodeLimits)
#include "test_decode_limits.moc"
