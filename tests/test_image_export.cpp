#include "fixtures.h"
#include "image_export.h"
#include "output_naming.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

using namespace Fixtures;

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
    void failedWriteLeavesTheOldFile();
    void plannerKeepsOutputsApart();
};

void TestImageExport::outputNames_data()
{
    QTest::addColumn<QString>("photo");
    QTest::addColumn<QString>("repaired");
    QTest::addColumn<QString>("thumbnail");
    QTest::newRow("camera name") << "/p/IMG_0001.JPG" << "IMG_0001_repaired.jpg" << "IMG_0001_thumb.png";
    QTest::newRow("first dot cuts") << "/p/holiday.2023.heic" << "holiday_repaired.jpg" << "holiday_thumb.png";
    QTest::newRow("no suffix") << "README" << "README_repaired.jpg" << "README_thumb.png";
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
    const QList<QPair<int, int>> rows{{1, 9}, {10, 9}, {11, 8}, {21, 8}, {22, 7}, {54, 5},
                                      {87, 2}, {88, 1}, {95, 1}, {98, 1}, {99, 0}, {100, 0}};
    for (const auto& row : rows)
        QTest::newRow(qPrintable(QString::number(row.first))) << row.first << row.second;
}

void TestImageExport::pngLevelFollowsQuality()
{
    QFETCH(int, quality);
    QFETCH(int, level);
    QCOMPARE(imwriteParams("png", quality), std::vector<int>({cv::IMWRITE_PNG_COMPRESSION, level}));
    QCOMPARE(imwriteParams("jpg", quality), std::vector<int>({cv::IMWRITE_JPEG_QUALITY, quality}));
    QVERIFY(imwriteParams("bmp", quality).empty());
    QVERIFY(imwriteParams("tiff", quality).empty());
}

void TestImageExport::encodedFilesReadBack_data()
{
    QTest::addColumn<int>("sourceType");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("readType");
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
    const cv::Mat back = cv::imread(path.toStdString(), cv::IMREAD_UNCHANGED);
    QCOMPARE(back.type(), readType);
    QCOMPARE(back.size(), source.size());

    // Scaled, not clipped: the picture keeps its tones.
    cv::Mat expected8;
    if (source.depth() == CV_16U && back.depth() == CV_8U) {
        source.convertTo(expected8, CV_8U, 1.0 / 257.0);
        QVERIFY(cv::norm(expected8, back, cv::NORM_L1) / double(back.total() * back.channels()) < 16.0);
    }
}

void TestImageExport::failedWriteLeavesTheOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.png");
    QVERIFY(writeFile(path, "good old bytes"));
    QVERIFY(!saveImage(cv::Mat(), path, "png", 95));                 // nothing to encode
    QVERIFY(!saveImage(patternImage(4, 4), path, "gif", 95));        // no such encoder
    QCOMPARE(readFile(path), QByteArray("good old bytes"));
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
    QVERIFY(QFile::link(input, dir.filePath("link_repaired.jpg")));

    OutputNamePlanner planner({input, dir.filePath("./sub/../other.jpg")});
    QCOMPARE(planner.claim(dir.filePath("a_repaired.jpg")), dir.filePath("a_repaired.jpg"));
    QCOMPARE(planner.claim(dir.filePath("a_repaired.jpg")), dir.filePath("a_repaired-2.jpg"));
    QCOMPARE(planner.claim(dir.filePath("a_repaired.jpg")), dir.filePath("a_repaired-3.jpg"));
    QCOMPARE(planner.claim(dir.filePath("b_repaired.jpg")), dir.filePath("b_repaired-2.jpg"));
    QCOMPARE(planner.claim(dir.filePath("link_repaired.jpg")), dir.filePath("link_repaired-2.jpg"));
    QCOMPARE(planner.claim(dir.filePath("other.jpg")), dir.filePath("other-2.jpg"));
    QVERIFY(planner.isProtected(dir.filePath("sub/../b_repaired.jpg")));
}

QTEST_GUILESS_MAIN(TestImageExport)
#include "test_image_export.moc"
