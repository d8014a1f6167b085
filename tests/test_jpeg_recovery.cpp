// JPEG recovery that reads the file's structure: each kind of damage a
// camera photo suffers, the refusals, and the cases the carving already
// repairs, which keep their result.
#include "fixtures.h"
#include "jpeg_entropy.h"
#include "jpeg_frame_rebuild.h"
#include "jpeg_repair.h"
#include "jpeg_stream.h"

#include <QtTest>
#include "image_decoding.h"
#include <opencv2/imgproc.hpp>

using namespace Fixtures;

namespace {

// A camera photo: 4:2:2, an Exif block recording its size and holding a
// 160 x 120 thumbnail of it.
QByteArray cameraPhoto(int width, int height, int seed, int restartInterval = 0)
{
    // The thumbnail is shrunk from the same picture that is then encoded, so it shows what a lost
    // part of the photo held. The Exif block goes in after the first two bytes, the SOI, and the
    // rest of the stream follows unchanged.
    const cv::Mat image = patternImage(width, height, seed);
    cv::Mat small;
    cv::resize(image, small, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
    const QByteArray main = cameraLikeJpeg(image, 92, restartInterval);
    return main.left(2) + cameraExifApp1(encode(small, ".jpg", 85), width, height) + main.mid(2);
}

cv::Mat decodedAsIs(const QByteArray& bytes)
{
    return decodeImage(bytes, DecodeAsStored);
}

// The L1 norm sums the differences over all pixels and channels, so dividing by their number gives
// levels per sample. If 40 % of the samples are off by 35 and the rest are exact, the result is
// 14.0. Both pictures must have the same size and type, or cv::norm throws.
double meanDifference(const cv::Mat& a, const cv::Mat& b)
{
    return cv::norm(a, b, cv::NORM_L1) / double(a.total() * a.channels());
}

// Takes its own copy, so the caller's photo stays whole for comparison. The length does not
// change, which keeps every offset behind the zeroed run valid, and a run that reaches past the
// end is cut off there.
QByteArray zeroed(QByteArray bytes, int from, int count)
{
    for (int i = from; i < from + count && i < bytes.size(); ++i)
        bytes[i] = 0;
    return bytes;
}

// The result of the read is dropped here, so a caller that depends on a usable stream has to check
// it itself. The tests use the positions found in the healthy photo to aim their damage.
JpegStream mainStream(const QByteArray& photo)
{
    JpegStream stream;
    readJpegStream(photo.constData(), photo.size(), 0, true, stream);
    return stream;
}

// Unsigned overflow wraps, so a seed gives the same bytes on every run. The top byte is taken
// because the low bits of such a generator repeat after short periods. Nothing keeps FF pairs out:
// a given two-byte marker turns up by chance about once in 65536 bytes.
QByteArray randomBytes(int count, quint32 seed)
{
    QByteArray bytes(count, '\0');
    quint32 state = seed * 2654435761u + 1;
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// Each call gets a fresh context, so no state in it carries over from one repair to the next.
RepairResult repaired(const QByteArray& bytes)
{
    RepairContext context;
    return repairJpegBytes(bytes, context);
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name without the ending runs once for each row. QFETCH finds a column by its name, so
// names and types must agree between the two.
class TestJpegRecovery : public QObject
{
    Q_OBJECT

private slots:
    void damagedPhotoComesBackWhole_data();
    void damagedPhotoComesBackWhole();
    void intactPhotosDecodeAsBefore_data();
    void intactPhotosDecodeAsBefore();
    void carvingResultsStand_data();
    void carvingResultsStand();
    void cutPhotoIsFilledOurWay();
    void refusesWhatItCannotRead_data();
    void refusesWhatItCannotRead();
    void morePixelsFromTheFileWin();
    void entropyReaderCountsMcus();
};

void TestJpegRecovery::damagedPhotoComesBackWhole_data()
{
    QTest::addColumn<QByteArray>("photo");
    QTest::addColumn<QByteArray>("damaged");
    QTest::addColumn<QString>("recovery");
    QTest::addColumn<double>("maxDifference"); // mean absolute difference, whole picture
    QTest::addColumn<double>("fraction");      // of the rows that came from the file, at least
    QTest::addColumn<bool>("approximate");

    const QByteArray photo = cameraPhoto(640, 480, 1);
    const JpegStream stream = mainStream(photo);
    QTest::newRow("junk in front") << photo << randomBytes(3000, 1) + photo << "walked" << 0.0 << 1.0 << false;
    QTest::newRow("junk in front and behind")
        << photo << markerFreeBytes(700, 2) + photo + randomBytes(900, 3) << "walked" << 0.0 << 1.0 << false;
    // Zeroing the SOI keeps all offsets, while removing it in the next row moves everything
    // forward by two bytes. The repair has to cope with both.
    QTest::newRow("first two bytes lost") << photo << zeroed(photo, 0, 2) << "start-restored" << 0.0 << 1.0 << false;
    QTest::newRow("first two bytes gone") << photo << photo.mid(2) << "start-restored" << 0.0 << 1.0 << false;
    // Offsets count from the FF of the frame marker: 2 bytes of marker, 2 of length, 1 of
    // precision, then 4 of height and width, hence + 5. With three components the contents are 1 +
    // 4 + 1 + 3 * 3 = 15 bytes, zeroed from + 4 in the next row, and the whole segment is 19
    // bytes, zeroed in the one after.
    QTest::newRow("frame size zeroed") << photo << zeroed(photo, int(stream.framePos) + 5, 4) << "frame-rebuilt"
                                       << 0.0 << 1.0 << false;
    QTest::newRow("frame header zeroed") << photo << zeroed(photo, int(stream.framePos) + 4, 15) << "frame-rebuilt"
                                         << 0.0 << 1.0 << false;
    QTest::newRow("frame segment gone") << photo << zeroed(photo, int(stream.framePos), 19) << "frame-rebuilt"
                                        << 0.0 << 1.0 << false;
    QByteArray claimsTooMuch = photo;
    setFrameSize(claimsTooMuch, 60000, 60000);
    QTest::newRow("frame claims 60000 x 60000") << photo << claimsTooMuch << "frame-rebuilt" << 0.0 << 1.0 << false;
    // The cut is a share of the file, not of the picture data. Headers and thumbnail sit in front,
    // so less than 60 % of the coded data is left, and the bound on the fraction is lower still.
    QTest::newRow("cut at 60 %") << photo << photo.left(photo.size() * 6 / 10) << "decoded" << 14.0 << 0.45 << false;
    // This run takes the Exif block, the quantisation and Huffman tables and the frame header, and
    // leaves the SOI; the next row zeroes that too. The original quantisation is lost with it, so
    // the colours may only come close, yet the size must still be 640 x 480.
    QTest::newRow("everything before the scan zeroed")
        << photo << zeroed(photo, 2, int(stream.scanPos) - 2) << "header-synthesised" << 6.0 << 1.0 << true;
    QTest::newRow("zeroed from the first byte")
        << photo << zeroed(photo, 0, int(stream.scanPos)) << "header-synthesised" << 6.0 << 1.0 << true;

    // Restart markers: a damaged stretch is skipped to the next marker and
    // what follows it stays in place; the lost intervals are filled.
    const QByteArray restarts = cameraPhoto(640, 480, 4, 8);
    const JpegStream restartStream = mainStream(restarts);
    const int middle = int(restartStream.entropyPos + restartStream.entropyLength() / 2);
    // At 16 x 8 pixels an MCU, the photo has 40 x 60 = 2400 MCUs in 300 intervals of 8. A fraction
    // of 0.85 lets at most 45 intervals be lost to the 600 zeroed bytes.
    QTest::newRow("restart intervals, run zeroed mid-scan")
        << restarts << zeroed(restarts, middle, 600) << "resynchronised" << 6.0 << 0.85 << false;
    // The segment that declares the restart interval stands ahead of the scan and is zeroed as
    // well, but the row still asks for all of the picture.
    QTest::newRow("restart intervals, header zeroed")
        << restarts << zeroed(restarts, 2, int(restartStream.scanPos) - 2) << "header-synthesised" << 6.0 << 1.0
        << true;
}

void TestJpegRecovery::damagedPhotoComesBackWhole()
{
    QFETCH(QByteArray, photo);
    QFETCH(QByteArray, damaged);
    QFETCH(QString, recovery);
    QFETCH(double, maxDifference);
    QFETCH(double, fraction);
    QFETCH(bool, approximate);

    const cv::Mat original = decodedAsIs(photo);
    const RepairResult result = repaired(damaged);
    QVERIFY(result.ok());
    QCOMPARE(recoveryName(result.recovery), recovery);
    // Must come before the difference is taken, since cv::norm needs pictures of equal size.
    QCOMPARE(result.image.size(), original.size());
    QVERIFY2(meanDifference(result.image, original) <= maxDifference,
             qPrintable(QString::number(meanDifference(result.image, original))));
    QVERIFY(result.recoveredFraction >= fraction && result.recoveredFraction <= 1.0);
    QCOMPARE(result.approximateColours, approximate);
    QVERIFY(result.thumbnail.empty());
}

void TestJpegRecovery::intactPhotosDecodeAsBefore_data()
{
    QTest::addColumn<QByteArray>("photo");
    QTest::newRow("camera photo") << cameraPhoto(320, 240, 5);
    QTest::newRow("camera photo with restart markers") << cameraPhoto(320, 240, 6, 4);
    QTest::newRow("OpenCV 4:2:0") << cameraJpeg(320, 240, 7);
    QTest::newRow("grey") << encode(patternImage(100, 80, 8, CV_8UC1), ".jpg");
    QTest::newRow("progressive") << encodeProgressive(patternImage(320, 240, 9), 95);
}

void TestJpegRecovery::intactPhotosDecodeAsBefore()
{
    QFETCH(QByteArray, photo);
    const RepairResult result = repaired(photo);
    const cv::Mat plain = decodedAsIs(photo);
    QCOMPARE(recoveryName(result.recovery), QString("decoded"));
    QCOMPARE(result.recoveredFraction, 1.0);
    QCOMPARE(result.image.type(), plain.type());
    QCOMPARE(result.image.size(), plain.size());
    // The largest single difference has to be 0, so one sample off by one level fails the row.
    // Type and size are compared first because cv::norm needs them equal.
    QCOMPARE(cv::norm(result.image, plain, cv::NORM_INF), 0.0);
    QCOMPARE(result.recordedSize, QSize(plain.cols, plain.rows));
}

void TestJpegRecovery::carvingResultsStand_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("front overwritten") << markerFreeBytes(300) + jpeg(64, 48);
    QTest::newRow("larger second") << markerFreeBytes(50) + jpeg(32, 24, 1) + jpeg(64, 48, 2);
    QTest::newRow("larger first") << markerFreeBytes(50) + jpeg(64, 48, 1) + jpeg(32, 24, 2);
    // Both streams have 3072 pixels, and their swapped sides show in the result's size which of
    // them was taken.
    QTest::newRow("equal pixels: first wins") << markerFreeBytes(50) + jpeg(64, 48, 1) + jpeg(48, 64, 2);
    QTest::newRow("no EOI: runs to the end") << markerFreeBytes(50) + jpeg(64, 48).chopped(2);
    // The stream is put together from two calls with the same arguments, which must give identical
    // bytes for the halves to fit around the Exif block.
    QTest::newRow("turned photo behind junk: orientation applied")
        << markerFreeBytes(200) + jpeg(80, 60, 3).left(2) + cameraExifApp1(QByteArray(), 80, 60, 6)
               + jpeg(80, 60, 3).mid(2);
    QTest::newRow("progressive behind junk") << [] {
        return markerFreeBytes(100) + encodeProgressive(patternImage(96, 64, 5), 95);
    }();
}

void TestJpegRecovery::carvingResultsStand()
{
    // Where the carving of the standard repair finds a picture, the repair
    // gives exactly that picture.
    QFETCH(QByteArray, data);
    RepairContext context;
    const RepairResult standard = standardJpegRepair(data, context);
    const RepairResult result = repaired(data);
    // Keeps a row where the carving finds nothing from passing as agreement between two empty
    // results.
    QVERIFY(standard.ok());
    QCOMPARE(result.image.size(), standard.image.size());
    QCOMPARE(cv::norm(result.image, standard.image, cv::NORM_INF), 0.0);
}

void TestJpegRecovery::cutPhotoIsFilledOurWay()
{
    // Without a preview the part the file no longer holds is neutral grey,
    // whatever the decoder would have put there.
    const QByteArray plain = cameraLikeJpeg(patternImage(320, 240, 10));
    const QByteArray cut = plain.left(plain.size() / 2);
    const RepairResult grey = repaired(cut);
    QVERIFY(grey.ok());
    QCOMPARE(grey.image.size(), cv::Size(320, 240));
    QVERIFY(grey.recoveredFraction > 0.3 && grey.recoveredFraction < 0.7);
    const int lostFrom = int(std::ceil(grey.recoveredFraction * 240)) + 8; // past the partial MCU row
    const cv::Mat lost = grey.image.rowRange(lostFrom, 240);
    QCOMPARE(cv::norm(lost, cv::Mat(lost.size(), lost.type(), cv::Scalar::all(128)), cv::NORM_INF), 0.0);
    // The share counts MCUs: the rows of whole MCU rows came from the file.
    const cv::Mat kept = grey.image.rowRange(0, int(grey.recoveredFraction * 240) / 16 * 16);
    // Rounding down to a multiple of 16 leaves out the MCU row where the data breaks off: a share
    // of 0.51 compares rows 0 to 111. These must match the uncut picture exactly.
    QCOMPARE(cv::norm(kept, decodedAsIs(plain).rowRange(0, kept.rows), cv::NORM_INF), 0.0);

    // With the photo's own thumbnail, the lost part shows the photo.
    const QByteArray photo = cameraPhoto(320, 240, 10);
    const RepairResult filled = repaired(photo.left(photo.size() / 2));
    const cv::Mat original = decodedAsIs(photo);
    QVERIFY(filled.ok());
    // Both fillings are measured over the same rows, those found lost in the first cut. The
    // thumbnail has to bring the error below half of what plain grey gives: if grey is off by 40
    // levels, it must stay under 20.
    QVERIFY(meanDifference(filled.image.rowRange(lostFrom, 240), original.rowRange(lostFrom, 240))
            < meanDifference(lost, original.rowRange(lostFrom, 240)) / 2);
}

void TestJpegRecovery::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("data");
    const QByteArray own = jpegWithOwnTables(320, 240, 11);
    // The zeroed run takes the file's own Huffman tables along, and the standard ones do not fit
    // its data.
    QTest::newRow("tables of its own, header zeroed") << zeroed(own, 2, mainStream(own).scanPos - 2);
    QTest::newRow("marker-free bytes") << markerFreeBytes(200000, 12);
    // The length changes with the seed too, from 107919 to 163352 bytes, so the rows differ in
    // more than their contents.
    for (quint32 seed = 1; seed <= 8; ++seed)
        QTest::newRow(qPrintable(QString("random bytes %1").arg(seed))) << randomBytes(100000 + int(seed) * 7919, seed);
    // A scan header in front of random data: the data does not read.
    QTest::newRow("scan header, random data")
        << QByteArray("\xFF\xD8\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 16) + randomBytes(50000, 9);
}

void TestJpegRecovery::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, data);
    const RepairResult result = repaired(data);
    QVERIFY(!result.ok());
    QVERIFY(result.recovery == Recovery::None);
    // A refusal has to give its reason, not just an empty picture.
    QVERIFY(!result.why.isEmpty());
}

void TestJpegRecovery::morePixelsFromTheFileWin()
{
    // A large photo cut early and a smaller whole one in one file: the one
    // whose file holds more of its pixels wins.
    const QByteArray large = cameraLikeJpeg(patternImage(640, 480, 13));
    const QByteArray small = jpeg(320, 240, 14);
    // A fifth of the large photo is roughly 61000 of its 307200 pixels, fewer than the 76800 of
    // the whole small one. Four fifths, about 246000, are more, so the second file gives the large
    // photo although it is incomplete.
    const RepairResult mostlyLost = repaired(markerFreeBytes(64) + small + large.left(large.size() / 5));
    QCOMPARE(mostlyLost.image.size(), cv::Size(320, 240));
    QCOMPARE(mostlyLost.recoveredFraction, 1.0);
    const RepairResult mostlyThere = repaired(markerFreeBytes(64) + small + large.left(large.size() * 4 / 5));
    QCOMPARE(mostlyThere.image.size(), cv::Size(640, 480));
    QVERIFY(mostlyThere.recoveredFraction > 0.6 && mostlyThere.recoveredFraction < 1.0);
}

void TestJpegRecovery::entropyReaderCountsMcus()
{
    const QByteArray photo = cameraLikeJpeg(patternImage(330, 250, 15), 90, 5);
    const JpegStream stream = mainStream(photo);
    // Checked here because mainStream does not report a failed read, and the layout below is built
    // from this frame and its tables.
    QVERIFY(stream.readableScan() && stream.frameUsable());
    JpegEntropyLayout layout;
    QVERIFY(entropyLayoutFor(stream, stream.frame, stream.huffman, stream.restartInterval, layout));
    const JpegMcuGrid grid = mcuGridOf(stream.frame);
    QCOMPARE(grid.columns, 21); // 330 / 16, rounded up
    QCOMPARE(grid.rows, 32);    // 250 / 8

    const JpegEntropyOutcome whole = readEntropyData(photo.constData(), photo.size(), stream.entropyPos, layout);
    QVERIFY(whole.clean());
    QCOMPARE(whole.mcus, grid.count());
    // A marker stands between intervals and none follows the last MCU, hence the - 1. Here 21 * 32
    // = 672 MCUs give 671 / 5 = 134; with 670 MCUs, dividing without it would count one too many.
    QCOMPARE(whole.restartMarkers, (grid.count() - 1) / 5);

    const qint64 cut = stream.entropyPos + stream.entropyLength() / 2;
    // Passing the cut as the size makes the data end halfway. Of 672 MCUs, between 224 and 448
    // must be read, a wide range because MCUs differ in coded length.
    const JpegEntropyOutcome half = readEntropyData(photo.constData(), cut, stream.entropyPos, layout);
    QCOMPARE(half.end, JpegEntropyEnd::DataEnded);
    QVERIFY(half.mcus > grid.count() / 3 && half.mcus < grid.count() * 2 / 3);

    // The same data read with tables it was not coded with fails early.
    const QByteArray own = jpegWithOwnTables(330, 250, 15);
    const JpegStream ownStream = mainStream(own);
    JpegEntropyLayout standard;
    QVERIFY(entropyLayoutFor(ownStream, ownStream.frame, JpegStandardTables::set(), 0, standard));
    const JpegEntropyOutcome wrong = readEntropyData(own.constData(), own.size(), ownStream.entropyPos, standard);
    // Wrong tables can still decode some codes by chance, so either sign will do: an unclean end
    // or a count that does not fill the grid.
    QVERIFY(!wrong.clean() || wrong.mcus != grid.count());
}

QTEST_GUILESS_MAIN(TestJpegRecovery)
#include "test_jpeg_recovery.moc"
