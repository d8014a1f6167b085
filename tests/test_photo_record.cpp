/*
 * Checks two things about a photo's record: what its file is taken to be, and that copies of the
 * record own their pixels. The format part runs as a table, where each row writes a small file
 * into a temporary directory, unless it stands for a missing one, and asks for its format, its RAW
 * and HEIC flags and the tag they give. The copy part changes one record's image and looks at the
 * other's, for copy construction, assignment and copies made by QVector.
 */
#include "fixtures.h"
#include "format_detection.h"
#include "photo_entry.h"

#include <QTemporaryDir>
#include <QVector>
#include <QtTest>

using namespace Fixtures;

class TestPhotoRecord : public QObject
{
    Q_OBJECT

private slots:
    void detectFormat_data();
    void detectFormat();
    void copiesNeverSharePixels();
    void vectorCopiesAreDeep();

private:
    QTemporaryDir dir;
};

void TestPhotoRecord::detectFormat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // null: the file does not exist
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("isRaw");
    QTest::addColumn<bool>("isHeic");
    QTest::addColumn<QString>("tag");

    const QByteArray jpegHead("\xFF\xD8\xFF\xE0", 4);
    // The literal is split because a hex escape takes in every hex digit that follows, so it would
    // swallow the f of ftyp. The explicit length keeps the zero bytes.
    const QByteArray heicHead("\0\0\0\x18" "ftypheic", 12);
    const QByteArray mif1Head("\0\0\0\x18" "ftypmif1", 12);
    QTest::newRow("IMG_1.JPG") << "IMG_1.JPG" << jpegHead << "jpeg" << false << false << " [JPEG]";
    QTest::newRow("scan.TIF big-endian") << "scan.TIF" << QByteArray("MM\0*", 4) << "tiff" << false << false << "";
    QTest::newRow("scan.tif missing") << "scan.tif" << QByteArray() << "tiff" << false << false << "";
    QTest::newRow("photo.heif") << "photo.heif" << heicHead << "heic" << false << true << " [HEIC]";
    QTest::newRow("photo.heic mif1") << "photo.heic" << mif1Head << "heic" << false << true << " [HEIC]";
    QTest::newRow("a.cr2 TIFF-based") << "a.cr2" << QByteArray("II*\0", 4) << "raw" << true << false << " [RAW]";
    QTest::newRow("a.dng missing") << "a.dng" << QByteArray() << "raw" << true << false << " [RAW]";
    QTest::newRow("x.dat 7-byte PNG head") << "x.dat" << QByteArray("\x89PNG\r\n\x1A", 7) << "dat" << false << false << "";
    QTest::newRow("shot.png 8-byte PNG head") << "shot.png" << QByteArray("\x89PNG\r\n\x1A\n", 8) << "png" << false << false << "";
    QTest::newRow("m.bin one byte") << "m.bin" << QByteArray("M") << "bin" << false << false << "";
    QTest::newRow("p.png holding JPEG") << "p.png" << jpegHead << "jpeg" << false << false << " [JPEG]";
    // The format follows the content while isRaw stays true by the suffix, and the tag then says
    // RAW rather than JPEG.
    QTest::newRow("raw.NEF holding JPEG") << "raw.NEF" << jpegHead << "jpeg" << true << false << " [RAW]";
    QTest::newRow("mif1 with other suffix") << "x.avif" << mif1Head << "avif" << false << false << "";
    QTest::newRow("no suffix") << "README" << QByteArray("hello") << "" << false << false << "";
    // QByteArray("") is empty but not null, so unlike in the missing-file rows an empty file is
    // written.
    QTest::newRow("empty file.jpeg") << "empty.jpeg" << QByteArray("") << "jpeg" << false << false << " [JPEG]";
}

void TestPhotoRecord::detectFormat()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, format);
    QFETCH(bool, isRaw);
    QFETCH(bool, isHeic);
    QFETCH(QString, tag);

    const QString path = dir.filePath(name);
    if (!content.isNull())
        QVERIFY(writeFile(path, content));
    // The :: is needed: inside the class the plain name means this test slot.
    QCOMPARE(::detectFormat(path), format);
    QCOMPARE(isRawFile(path), isRaw);
    QCOMPARE(isHeicFile(path), isHeic);
    QCOMPARE(displayTag(isRaw, isHeic, format), tag);
}

void TestPhotoRecord::copiesNeverSharePixels()
{
    PhotoEntry original;
    original.filePath = "/photos/a.jpg";
    original.repairedImage = cv::Mat(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    original.isRepaired = true;

    PhotoEntry copied(original);
    PhotoEntry assigned;
    assigned = original;
    QCOMPARE(copied.filePath, original.filePath);
    QVERIFY(copied.isRepaired);
    QVERIFY(copied.repairedImage.data != original.repairedImage.data);
    QVERIFY(assigned.repairedImage.data != original.repairedImage.data);

    copied.repairedImage.setTo(cv::Scalar(99, 99, 99));
    assigned.repairedImage.setTo(cv::Scalar(77, 77, 77));
    QCOMPARE(original.repairedImage.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));

    // Assignment must not write through into a buffer the target shared.
    cv::Mat shared(4, 4, CV_8UC3, cv::Scalar(1, 1, 1));
    // The target starts with the same size and type as the source, the case in which
    // cv::Mat::copyTo would reuse the buffer and overwrite `shared` as well.
    PhotoEntry target;
    target.repairedImage = shared;
    target = original;
    QCOMPARE(shared.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 1, 1));
}

void TestPhotoRecord::vectorCopiesAreDeep()
{
    QVector<PhotoEntry> entries(2);
    entries[0].repairedImage = cv::Mat(2, 2, CV_8UC1, cv::Scalar(5));
    // Both vectors share their records until the non-const entries[0] below detaches. at() reads
    // without detaching; a shallow record copy would show 42 there instead of 5.
    QVector<PhotoEntry> snapshot = entries;
    entries[0].repairedImage.setTo(cv::Scalar(42)); // detaches, copying records
    QCOMPARE(int(snapshot.at(0).repairedImage.at<uchar>(0, 0)), 5);
}

QTEST_MAIN(TestPhotoRecord)
#include "test_photo_record.moc"
