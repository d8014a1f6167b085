/*
 * Checks which embedded JPEG is chosen as the preview of a HEIC or raw file: the one with the most
 * pixels, the first of equals, an empty image when none is usable. Each _data slot builds the
 * bytes and the expected size for the slot it is named after, which Qt Test then runs once per
 * row. HEIC rows go to storedPreview() in memory, raw rows through a file in the shared temporary
 * folder. The size limits differ: HEIC needs more than 5000 bytes, raw at least 5000.
 */
#include "fixtures.h"
#include "stored_previews.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Fixtures;

class TestEmbeddedPreviews : public QObject
{
    Q_OBJECT

private slots:
    void heicPreview_data();
    void heicPreview();
    void heicPreviewFromFile();
    void rawPreview_data();
    void rawPreview();
    void rawPreviewOfMissingFile();

private:
    QTemporaryDir dir;
};

void TestEmbeddedPreviews::heicPreview_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QSize>("expected");

    // An empty cv::Mat has 0 columns and 0 rows, so "no preview" is written QSize(0, 0); a default
    // QSize() is -1 x -1 and would not match.
    QTest::newRow("only a small thumbnail") << heicLike(jpegOfExactSize(4800)) << QSize(0, 0);
    QTest::newRow("exactly 5000 bytes skipped") << heicLike(jpegOfExactSize(5000)) << QSize(0, 0);
    QTest::newRow("5001 bytes decoded") << heicLike(jpegOfExactSize(5001)) << QSize(64, 48);
    QTest::newRow("two previews: more pixels wins")
        << heicLike(jpeg(320, 240, 1) + markerFreeBytes(100) + jpeg(640, 480, 2)) << QSize(640, 480);
    // 320 x 240 and 240 x 320 both have 76800 pixels; the turned shape tells which of the two was
    // kept.
    QTest::newRow("two previews: first of equals")
        << heicLike(jpeg(320, 240, 1) + jpeg(240, 320, 2)) << QSize(320, 240);
    QTest::newRow("plain JPEG bytes") << jpeg(640, 480) << QSize(640, 480);
    QTest::newRow("empty") << QByteArray() << QSize(0, 0);
    QTest::newRow("no JPEG at all") << heicLike(markerFreeBytes(20000)) << QSize(0, 0);
}

void TestEmbeddedPreviews::heicPreview()
{
    QFETCH(QByteArray, data);
    QFETCH(QSize, expected);
    const cv::Mat image = storedPreview(data, "heic");
    QCOMPARE(QSize(image.cols, image.rows), expected);
}

void TestEmbeddedPreviews::heicPreviewFromFile()
{
    const QString path = dir.filePath("photo.heic");
    QVERIFY(writeFile(path, heicLike(jpeg(640, 480))));
    QCOMPARE(storedPreviewOfFile(path, "heic").cols, 640);
    QVERIFY(storedPreviewOfFile(dir.filePath("missing.heic"), "heic").empty());
}

void TestEmbeddedPreviews::rawPreview_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("thumbnail then full preview")
        << rawLike({jpeg(160, 120, 1), jpeg(1200, 800, 2)}) << QSize(1200, 800);
    QTest::newRow("full preview then thumbnail")
        << rawLike({jpeg(1200, 800, 2), jpeg(160, 120, 1)}) << QSize(1200, 800);
    QTest::newRow("exactly 5000 bytes decoded") << rawLike({jpegOfExactSize(5000)}) << QSize(64, 48);
    QTest::newRow("4999 bytes skipped") << rawLike({jpegOfExactSize(4999)}) << QSize(0, 0);
    QTest::newRow("first of equals") << rawLike({jpeg(320, 240, 1), jpeg(240, 320, 2)}) << QSize(320, 240);

    QByteArray damaged1 = jpeg(640, 480, 1), damaged2 = jpeg(1200, 800, 2);
    breakFrameHeader(damaged1);
    breakFrameHeader(damaged2);
    QTest::newRow("all previews damaged") << rawLike({damaged1, damaged2}) << QSize(0, 0);

    // 60000 fits the 16-bit size fields of a JPEG header, but the claimed 3.6 billion pixels must
    // neither end the search nor beat the 76800 of the stream behind it.
    QByteArray throwing = jpeg(640, 480, 3);
    setFrameSize(throwing, 60000, 60000);
    QTest::newRow("a throwing stream costs nothing")
        << rawLike({throwing, jpeg(320, 240, 4)}) << QSize(320, 240);
}

void TestEmbeddedPreviews::rawPreview()
{
    QFETCH(QByteArray, data);
    QFETCH(QSize, expected);
    // The row's tag becomes the file name, so raw tags have to be unique and free of slashes.
    const QString path = dir.filePath(QString("%1.cr2").arg(QTest::currentDataTag()));
    QVERIFY(writeFile(path, data));
    const cv::Mat image = storedPreviewOfFile(path, "raw");
    QCOMPARE(QSize(image.cols, image.rows), expected);
}

void TestEmbeddedPreviews::rawPreviewOfMissingFile()
{
    QVERIFY(storedPreviewOfFile(dir.filePath("missing.nef"), "raw").empty());
}

QTEST_GUILESS_MAIN(TestEmbeddedPreviews)
#include "test_embedded_previews.moc"
