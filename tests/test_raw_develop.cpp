// RAW development with LibRaw over DNGs the test builds: a photo made into a
// 16-bit RGGB mosaic, stored uncompressed, with its preview whole, small,
// damaged or missing, and its sensor data cut.
#include "dng_fixture.h"
#include "fixtures.h"

#include "format_table.h"
#include "raw_develop.h"

#include <QtTest>
#include <opencv2/imgproc.hpp>

using namespace Fixtures;

namespace {

// A photo-like picture: the fixtures' pattern, smoothed as a lens would.
cv::Mat photo()
{
    // repair() builds its reference with a second call, so the same arguments must give the same
    // picture each time.
    cv::Mat image = patternImage(320, 240, 3);
    cv::GaussianBlur(image, image, cv::Size(5, 5), 0);
    return image;
}

// How alike two pictures' grey levels are (correlation), over `rows` rows.
double likeness(const cv::Mat& a, const cv::Mat& b, int rows)
{
    cv::Mat ga, gb;
    cv::cvtColor(a.rowRange(0, rows), ga, cv::COLOR_BGR2GRAY);
    cv::cvtColor(b.rowRange(0, rows), gb, cv::COLOR_BGR2GRAY);
    ga.convertTo(ga, CV_32F);
    gb.convertTo(gb, CV_32F);
    cv::Mat result;
    // With pictures of equal size the result is a single value. This method subtracts each mean
    // and normalises, so a difference in brightness or contrast does not lower the score; 1 is a
    // perfect match.
    cv::matchTemplate(ga, gb, result, cv::TM_CCOEFF_NORMED);
    return result.at<float>(0, 0);
}

} // namespace

// The DNGs come from uncompressedDng, which also tells where the preview and the sensor data lie,
// so a test can damage or cut one part and leave the rest whole. Some tests call developRaw
// directly, others go through the handler found by the dng suffix.
class TestRawDevelop : public QObject
{
    Q_OBJECT

private slots:
    void sensorInfo();
    void repair_data();
    void repair();
    void refusals_data();
    void refusals();
    void listPreviewDevelopsAtHalfSize();
};

void TestRawDevelop::sensorInfo()
{
    const DngFixture dng = uncompressedDng(photo());
    const RawSensorInfo info = readRawSensorInfo(dng.bytes);
    QVERIFY(info.opened);
    QCOMPARE(info.size, QSize(320, 240));
    // The fixture reports where it put the sensor data, which gives an independent check of the
    // offset and length.
    QCOMPARE(info.dataOffset, dng.rawOffset);
    QCOMPARE(info.dataBytes, dng.rawLength);
    QVERIFY(!readRawSensorInfo(QByteArray(1000, 'x')).opened);
}

void TestRawDevelop::repair_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("strategy");
    QTest::addColumn<QString>("recovery");
    QTest::addColumn<double>("fraction");

    const cv::Mat picture = photo();
    const QByteArray full = encode(picture, ".jpg", 90);
    cv::Mat small;
    cv::resize(picture, small, cv::Size(80, 60), 0, 0, cv::INTER_AREA);
    QTest::newRow("full-size preview: no developing")
        << uncompressedDng(picture, full, 320, 240).bytes << "raw-preview" << recoveryName(Recovery::EmbeddedPreview) << 1.0;
    QTest::newRow("small preview") << uncompressedDng(picture, encode(small, ".jpg", 90), 80, 60).bytes
                                   << "raw-develop" << recoveryName(Recovery::RawDeveloped) << 1.0;
    QTest::newRow("no preview") << uncompressedDng(picture).bytes << "raw-develop" << recoveryName(Recovery::RawDeveloped) << 1.0;
    // Zeroes the first 600 bytes of the preview in place: the length stays the same, so the sensor
    // data's offset still holds and the picture has to come from developing.
    DngFixture damaged = uncompressedDng(picture, full, 320, 240);
    damaged.bytes.replace(int(damaged.previewOffset), 600, QByteArray(600, 0));
    QTest::newRow("preview damaged") << damaged.bytes << "raw-develop" << recoveryName(Recovery::RawDeveloped) << 1.0;
    // 16-bit samples make 640 bytes a row, so the 153600 bytes cut to 92160 hold 144 whole rows, a
    // fraction of 0.6.
    const DngFixture cut = uncompressedDng(picture);
    QTest::newRow("sensor data cut at 60%") << cut.bytes.left(int(cut.rawOffset + cut.rawLength * 6 / 10))
                                            << "raw-develop" << recoveryName(Recovery::RawDeveloped) << 0.6;
}

void TestRawDevelop::repair()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, strategy);
    QFETCH(QString, recovery);
    QFETCH(double, fraction);

    const cv::Mat picture = photo();
    RepairContext context;
    const RepairResult result = handlerForSuffix("dng")->repair(bytes, context);
    QVERIFY2(result.ok(), qPrintable(result.why));
    QCOMPARE(result.strategy, strategy);
    QCOMPARE(recoveryName(result.recovery), recovery);
    QCOMPARE(result.recordedSize, QSize(320, 240));
    QCOMPARE(QSize(result.image.cols, result.image.rows), QSize(320, 240));
    QVERIFY(qAbs(result.recoveredFraction - fraction) < 0.01);
    // For 0.6 this is 144. Demosaicing mixes neighbouring rows, so the last two rows before the
    // cut are left out of the comparison, and the grey check starts one row past it, at 145.
    const int rows = int(240 * fraction);
    QVERIFY2(likeness(result.image, picture, rows - 2) > 0.9, "the developed picture is the photo");
    if (fraction < 1.0) {
        // Past the cut: neutral grey, nothing made up.
        const cv::Scalar rest = cv::mean(result.image.rowRange(rows + 1, 240));
        QCOMPARE(rest, cv::Scalar(128, 128, 128, 0));
    }
}

void TestRawDevelop::refusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("why");

    const DngFixture dng = uncompressedDng(photo());
    // A twentieth is 7680 bytes, 12 of the 240 rows.
    QTest::newRow("sensor data 5% left") << dng.bytes.left(int(dng.rawOffset + dng.rawLength / 20))
                                         << "the sensor data is too small to be real";
    // One colour throughout: the sensor data is complete but shows nothing.
    const DngFixture flat = uncompressedDng(cv::Mat(240, 320, CV_8UC3, cv::Scalar(90, 90, 90)));
    QTest::newRow("flat sensor data") << flat.bytes << "the developed sensor data holds no picture";
    QTest::newRow("not a RAW file") << QByteArray(5000, 'x') << "no sensor data LibRaw can read";
}

void TestRawDevelop::refusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);
    RepairContext context;
    // developRaw is called directly to pin the exact reason; of the handler's answer only a
    // failure with some reason is asked.
    const RepairResult developed = developRaw(bytes, false, context);
    QVERIFY(!developed.ok());
    QCOMPARE(developed.why, why);
    // A context counts decoded pixels, so the second attempt gets a fresh one.
    RepairContext again;
    const RepairResult result = handlerForSuffix("dng")->repair(bytes, again);
    QVERIFY(!result.ok());
    QVERIFY(!result.why.isEmpty());
}

void TestRawDevelop::listPreviewDevelopsAtHalfSize()
{
    RepairContext context;
    const cv::Mat preview = handlerForSuffix("dng")->preview(uncompressedDng(photo()).bytes, 120, context);
    // 320 by 240 fitted to a side of 120 keeps its shape: 120 by 90.
    QCOMPARE(QSize(preview.cols, preview.rows), QSize(120, 90));
    RepairContext halfContext;
    // Passing true asks for half size, 160 by 120. The context must count those 19200 pixels and
    // not the sensor's 76800.
    const RepairResult half = developRaw(uncompressedDng(photo()).bytes, true, halfContext);
    QVERIFY(half.ok());
    QCOMPARE(QSize(half.image.cols, half.image.rows), QSize(160, 120));
    QCOMPARE(halfContext.pixelsDecoded(), qint64(160 * 120));
}

QTEST_GUILESS_MAIN(TestRawDevelop)
#include "test_raw_develop.moc"
