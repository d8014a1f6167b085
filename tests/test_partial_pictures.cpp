// Cut and damaged PNG, TIFF, WebP, JPEG 2000, BMP and Netpbm files: the rows
// (strips, tiles, layers) that arrived come back, the rest is neutral grey,
// and the report says how much came from the file.
#include "fixtures.h"
#include "image_decoding.h"
#include "picture_codecs.h"
#include "repair_strategy.h"

#include <QtTest>
#include <opencv2/imgproc.hpp>
#include <zlib.h>

using namespace Fixtures;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

QByteArray encoded(const char* suffix, const cv::Mat& image, EncodeOptions options = EncodeOptions())
{
    QByteArray bytes;
    encodePicture(QString::fromLatin1(suffix), image, options, bytes);
    return bytes;
}

EncodeOptions tiles(int side)
{
    EncodeOptions options;
    options.tileSide = side;
    return options;
}

EncodeOptions lossless()
{
    EncodeOptions options;
    options.lossless = true;
    return options;
}

// Brings an 8- or 16-bit picture with one, three or four channels to 8-bit BGR, so that pictures
// stored differently can be compared. An 8-bit BGR input comes back sharing its pixels with the
// argument.
cv::Mat colour(const cv::Mat& image)
{
    cv::Mat eight = image;
    // 65535 / 257 is exactly 255, so the full 16-bit range lands on the full 8-bit range. The type
    // changes, so convertTo allocates a new buffer and leaves the caller's pixels alone.
    if (image.depth() == CV_16U)
        image.convertTo(eight, CV_8U, 1.0 / 257.0);
    cv::Mat bgr = eight;
    if (eight.channels() == 1)
        cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR);
    else if (eight.channels() == 4)
        cv::cvtColor(eight, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// Compares the mean absolute difference per channel value: a BGR row of 320 pixels has 960 values,
// so a tolerance of 0.5 lets their differences add up to 480. Both rows must have the same size
// and type.
bool rowMatches(const cv::Mat& a, const cv::Mat& b, int y, double tolerance)
{
    return cv::norm(a.row(y), b.row(y), cv::NORM_L1) / double(a.cols * a.channels()) <= tolerance;
}

bool rowIsGrey(const cv::Mat& image, int y)
{
    cv::Mat difference;
    cv::absdiff(image.row(y), cv::Scalar::all(128), difference);
    double largest = 0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
    return largest <= 1.0;
}

// The rows of a PNG whose compressed data is all in `bytes`: its image data
// inflated as far as it goes, in whole rows of `rowBytes` (with the filter byte).
int pngRowsArrived(const QByteArray& bytes, int rowBytes)
{
    QByteArray data;
    // Starts after the 8-byte signature and steps from chunk to chunk: 4 bytes of length, 4 of
    // type, the data and 4 of CRC, hence 12 + length.
    for (int pos = 8; pos + 8 <= bytes.size();) {
        const quint32 length = (quint8(bytes[pos]) << 24) | (quint8(bytes[pos + 1]) << 16)
                               | (quint8(bytes[pos + 2]) << 8) | quint8(bytes[pos + 3]);
        // mid() stops at the end of the array, so a chunk that the cut runs through still gives
        // the data it has.
        if (bytes.mid(pos + 4, 4) == "IDAT")
            data += bytes.mid(pos + 8, int(length));
        pos += 12 + int(length);
    }
    z_stream stream{};
    inflateInit(&stream);
    QByteArray out(64 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    // The return code is not needed: on a cut stream inflate stops when its input runs out, and
    // total_out still counts what it wrote.
    inflate(&stream, Z_SYNC_FLUSH);
    // The division drops a row that arrived in part: with 961 bytes a row, 2000 inflated bytes are
    // 2 rows.
    const int rows = int(stream.total_out / uLong(rowBytes));
    inflateEnd(&stream);
    return rows;
}

} // namespace

// The repair tests encode a generated picture, shorten or alter the bytes, hand them to
// repairFileBytes and compare both the pixels and the reported share with what should have
// survived. The last test does no repair: it round-trips pictures through the encoders, on whose
// exactness the comparisons with a generated picture rest.
class TestPartialPictures : public QObject
{
    Q_OBJECT

private slots:
    void cutFilesGiveTheRowsThatArrived_data();
    void cutFilesGiveTheRowsThatArrived();
    void cutJpeg2000GivesTheWholePictureAtLowerQuality_data();
    void cutJpeg2000GivesTheWholePictureAtLowerQuality();
    void overlongTilePartIsReadToTheEnd();
    void damagedPngDataEndsTheRowsThere();
    void wrongChecksumIsNotTheEnd();
    void encodersKeepDepthAlphaAndGrey_data();
    void encodersKeepDepthAlphaAndGrey();
};

void TestPartialPictures::cutFilesGiveTheRowsThatArrived_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("whole");
    QTest::addColumn<double>("cut");
    QTest::addColumn<QString>("recovery");
    QTest::addColumn<double>("least"); // of the cut share, the least share of rows that must come back
    QTest::addColumn<bool>("bottomUp");

    const cv::Mat picture = patternImage(kWidth, kHeight, 3);
    // Holds the encoded bytes, so each format is encoded once and its three cuts are made from the
    // same file.
    struct Format { const char* name; const char* suffix; QByteArray bytes; const char* recovery; double least; bool bottomUp; };
    const Format formats[] = {
        // (The pattern's lower rows compress better: rows arrived are counted below.)
        {"png", "png", encoded("png", picture), "partial-rows", 0.3, false},
        {"png 16-bit grey", "png", encoded("png", patternImage(kWidth, kHeight, 4, CV_16UC1)), "partial-rows", 0.3, false},
        {"tiff strips", "tif", encoded("tiff", picture), "partial-rows", 0.95, false},
        {"tiff tiles", "tif", encoded("tiff", picture, tiles(64)), "partial-tiles", 0.6, false},
        // Its transforms and entropy codes come before the first pixel.
        {"webp lossless", "webp", encoded("webp", picture, lossless()), "partial-rows", 0.6, false},
        {"webp lossy", "webp", encoded("webp", picture), "partial-rows", 0.3, false},
        {"jpeg 2000 tiles", "jp2", encoded("jp2", picture, tiles(64)), "partial-codestream", 0.6, false},
        {"bmp", "bmp", encoded("bmp", picture), "partial-rows", 0.95, true},
        {"ppm", "ppm", encoded("ppm", picture), "partial-rows", 0.95, false},
    };
    for (const Format& format : formats) {
        for (double cut : {0.3, 0.6, 0.9}) {
            QTest::addRow("%s cut at %d %%", format.name, int(cut * 100))
                << QString::fromLatin1(format.suffix) << format.bytes << cut << QString::fromLatin1(format.recovery)
                << format.least << format.bottomUp;
        }
    }
}

void TestPartialPictures::cutFilesGiveTheRowsThatArrived()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, whole);
    QFETCH(double, cut);
    QFETCH(QString, recovery);
    QFETCH(double, least);
    QFETCH(bool, bottomUp);
    QVERIFY(!whole.isEmpty());
    // The reference is the uncut file's own decode, not the generated picture, so the loss a lossy
    // encoder brings does not count as a damaged row.
    const cv::Mat stored = decodeImage(whole, DecodeAsStored);
    const cv::Mat expected = colour(stored);
    QCOMPARE(expected.rows, kHeight);

    RepairContext context;
    const RepairResult result = repairFileBytes("cut." + suffix, whole.left(int(whole.size() * cut)), context);
    // The product is 0.09 and 0.18 for a least of 0.3 at the 30 and 60 % cuts, and 0.18 for a
    // least of 0.6 at 30 %. Those cases, in whatever format, may end without a picture; in the
    // others the repair must succeed.
    if (least * cut < 0.2 && !result.ok())
        return; // lossy WebP keeps its modes in front of its pixels: a short cut may leave no row
    QVERIFY2(result.ok(), qPrintable(result.why));
    QCOMPARE(result.image.cols, kWidth);
    QCOMPARE(result.image.rows, kHeight);
    QCOMPARE(recoveryName(result.recovery), recovery);
    const cv::Mat got = colour(result.image);

    // Rows in file order: the ones that came back, then grey.
    int back = 0, grey = 0;
    // Once one grey row is seen, no later row counts as back, so `back` holds only rows ahead of
    // the first grey one. A row that neither matches nor is grey is counted nowhere and shows up
    // as a shortfall in back + grey.
    for (int i = 0; i < kHeight; ++i) {
        // BMP rows are stored from the bottom, so there i = 0 is picture row 239 and the rows that
        // arrived are the lowest ones.
        const int y = bottomUp ? kHeight - 1 - i : i;
        if (grey == 0 && rowMatches(got, expected, y, 0.5))
            ++back;
        else if (rowIsGrey(got, y))
            ++grey;
    }
    // One row may be neither, such as the one the cut runs through. For a least of 0.95 and a cut
    // of 0.6 the floor is int(136.8), so 136 of 240 rows.
    if (recovery == "partial-rows") {
        QVERIFY2(back + grey >= kHeight - 1, qPrintable(QString("%1 rows back, %2 grey").arg(back).arg(grey)));
        QVERIFY2(back >= int(least * cut * kHeight), qPrintable(QString("%1 rows back").arg(back)));
        if (suffix == "png") { // every row whose data arrived
            // Counts the rows by inflating the same cut file independently of the repair. A row is
            // 1 filter byte plus the pixels: 961 bytes for 8-bit BGR, 641 for 16-bit grey.
            const int arrived = pngRowsArrived(whole.left(int(whole.size() * cut)),
                                               1 + stored.cols * int(stored.elemSize()));
            QVERIFY2(back >= arrived - 1, qPrintable(QString("%1 rows back of %2 arrived").arg(back).arg(arrived)));
        }
        QVERIFY2(qAbs(result.recoveredFraction * kHeight - back) <= 2,
                 qPrintable(QString("reported %1, %2 rows back").arg(result.recoveredFraction).arg(back)));
    } else {
        // Tiles: every pixel either came back or is grey; the report counts the area.
        cv::Mat same;
        // cv::abs of a difference of two matrices is evaluated as absdiff, so negative differences
        // are not clipped to 0 in 8 bits.
        cv::compare(cv::abs(got - expected), cv::Scalar::all(1), same, cv::CMP_LE);
        cv::Mat isGrey;
        cv::inRange(got, cv::Scalar::all(127), cv::Scalar::all(129), isGrey);
        cv::Mat sameAll;
        // The mask has 0 or 255 in each channel, and its weighted grey is 255 only when all three
        // channels are, so sameAll == 255 marks pixels that match in every channel.
        cv::cvtColor(same, sameAll, cv::COLOR_BGR2GRAY);
        const double shareBack = cv::countNonZero(sameAll == 255) / double(kWidth * kHeight);
        QVERIFY2(shareBack >= least * cut, qPrintable(QString("%1 of the picture back").arg(shareBack)));
        // (A JPEG 2000 tile cut short comes back blurred: neither.)
        const double either = recovery == "partial-codestream" ? 0.93 : 0.98;
        // One 64 by 64 tile is 4096 of 76800 pixels, about 5.3 %, so the 7 % left open for JPEG
        // 2000 covers one blurred tile, while the 2 % for TIFF does not cover a whole one.
        QVERIFY(cv::countNonZero((sameAll == 255) | isGrey) >= kWidth * kHeight * either);
        QVERIFY2(qAbs(result.recoveredFraction - shareBack) <= 0.05 + (recovery == "partial-codestream" ? 0.05 : 0.0),
                 qPrintable(QString("reported %1, %2 back").arg(result.recoveredFraction).arg(shareBack)));
    }
    QVERIFY(result.recoveredFraction > 0.0 && result.recoveredFraction < 1.0);
}

void TestPartialPictures::cutJpeg2000GivesTheWholePictureAtLowerQuality_data()
{
    QTest::addColumn<double>("cut");
    QTest::newRow("30 %") << 0.3;
    QTest::newRow("60 %") << 0.6;
    QTest::newRow("90 %") << 0.9;
}

void TestPartialPictures::cutJpeg2000GivesTheWholePictureAtLowerQuality()
{
    QFETCH(double, cut);
    const cv::Mat picture = patternImage(kWidth, kHeight, 5);
    const QByteArray whole = encoded("jp2", picture);
    RepairContext context;
    const RepairResult result = repairFileBytes("cut.jp2", whole.left(int(whole.size() * cut)), context);
    QVERIFY2(result.ok(), qPrintable(result.why));
    QCOMPARE(result.image.size(), picture.size());
    QCOMPARE(recoveryName(result.recovery), QString("partial-codestream"));
    // One tile whose later layers and resolutions are missing: the whole
    // picture, blurred, reported by the share of its data that arrived.
    const double difference = cv::norm(colour(result.image), picture, cv::NORM_L1) / double(picture.total() * 3);
    QVERIFY2(difference < 40.0, qPrintable(QString::number(difference)));
    QVERIFY(qAbs(result.recoveredFraction - cut) < 0.1);
}

void TestPartialPictures::overlongTilePartIsReadToTheEnd()
{
    // A damaged tile-part length that claims gigabytes: the decoder takes
    // the data the file holds, all of it here, and sets nothing more aside.
    const cv::Mat picture = patternImage(kWidth, kHeight, 7);
    QByteArray bytes = encoded("jp2", picture, lossless());
    // The marker and its segment length, 10, start a tile-part header. The explicit size of 4
    // keeps the zero byte in the pattern.
    const int sot = bytes.indexOf(QByteArray("\xFF\x90\x00\x0A", 4));
    QVERIFY(sot > 0);
    // After the 2-byte marker, 2-byte segment length and 2-byte tile index, the 32-bit tile-part
    // length sits at offset 6, big-endian.
    qToBigEndian<quint32>(0xFE005C8Bu, bytes.data() + sot + 6);
    RepairContext context;
    const RepairResult result = repairFileBytes("damaged.jp2", bytes, context);
    QVERIFY2(result.ok(), qPrintable(result.why));
    QCOMPARE(result.recoveredFraction, 1.0);
    QCOMPARE(cv::norm(colour(result.image), picture, cv::NORM_INF), 0.0);
}

void TestPartialPictures::damagedPngDataEndsTheRowsThere()
{
    const cv::Mat picture = patternImage(kWidth, kHeight, 6);
    QByteArray bytes = encoded("png", picture);
    const int at = bytes.size() / 2;
    for (int i = 0; i < 64; ++i)
        bytes[at + i] = char(0xA5 ^ i);
    RepairContext context;
    const RepairResult result = repairFileBytes("damaged.png", bytes, context);
    QVERIFY2(result.ok(), qPrintable(result.why));
    QCOMPARE(recoveryName(result.recovery), QString("partial-rows"));
    const int rows = int(result.recoveredFraction * kHeight + 0.5);
    // Only the bytes ahead of the damage are inflated, so this is the number of rows that must
    // survive, less one for the edge. The repair may report more, but not the full height.
    const int intact = pngRowsArrived(bytes.left(at), 1 + kWidth * 3);
    QVERIFY2(rows >= intact - 1 && rows < kHeight,
             qPrintable(QString("%1 rows, %2 before the damage").arg(rows).arg(intact)));
    const cv::Mat got = colour(result.image);
    int exact = 0;
    // Counts the leading rows that equal the original exactly. The check below ties the report to
    // it: if 130 rows are reported, at least 128 must be exact.
    while (exact < kHeight && cv::norm(got.row(exact), picture.row(exact), cv::NORM_INF) == 0.0)
        ++exact;
    QVERIFY2(exact >= intact - 1 && exact >= rows - 2,
             qPrintable(QString("%1 rows exact, %2 reported, %3 before the damage").arg(exact).arg(rows).arg(intact)));
    QVERIFY(rowIsGrey(got, kHeight - 1));
}

void TestPartialPictures::wrongChecksumIsNotTheEnd()
{
    const cv::Mat picture = patternImage(kWidth, kHeight, 7);
    QByteArray bytes = encoded("png", picture);
    // Finds the chunk's type field: the four length bytes lie just before it, the data starts 4
    // bytes after its start, and the CRC follows the data.
    const int idat = bytes.indexOf("IDAT");
    const int length = (quint8(bytes[idat - 4]) << 24) | (quint8(bytes[idat - 3]) << 16) | (quint8(bytes[idat - 2]) << 8)
                       | quint8(bytes[idat - 1]);
    bytes[idat + 4 + length] = char(bytes[idat + 4 + length] ^ 0xFF); // the first data chunk's CRC
    RepairContext context;
    const RepairResult result = repairFileBytes("crc.png", bytes, context);
    QVERIFY2(result.ok(), qPrintable(result.why));
    QCOMPARE(recoveryName(result.recovery), QString("decoded"));
    QCOMPARE(cv::norm(colour(result.image), picture, cv::NORM_INF), 0.0);
}

void TestPartialPictures::encodersKeepDepthAlphaAndGrey_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("type");
    for (const char* suffix : {"png", "tiff", "ppm", "jp2"}) {
        for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3})
            QTest::addRow("%s %d", suffix, type) << QString::fromLatin1(suffix) << type;
    }
    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4})
        QTest::addRow("bmp %d", type) << QString("bmp") << type;
    QTest::newRow("webp alpha") << QString("webp") << int(CV_8UC4);
}

void TestPartialPictures::encodersKeepDepthAlphaAndGrey()
{
    QFETCH(QString, suffix);
    QFETCH(int, type);
    cv::Mat picture = patternImage(40, 30, 8, type);
    if (picture.channels() == 4) { // an alpha channel that is not all opaque
        // Alpha runs from 10 at x = 0 to 10 + 39 * 6 = 244 at the right edge. Vec4b fits because
        // the only four-channel type in the table is CV_8UC4; a 16-bit one would need a different
        // element type.
        for (int y = 0; y < picture.rows; ++y)
            for (int x = 0; x < picture.cols; ++x)
                picture.at<cv::Vec4b>(y, x)[3] = uchar(10 + x * 6); // never clear: WebP may change clear pixels' colour
    }
    QByteArray bytes;
    EncodeOptions options;
    options.lossless = true;
    QVERIFY(encodePicture(suffix, picture, options, bytes));
    const cv::Mat back = decodeImage(bytes, DecodeAsStored);
    QCOMPARE(back.type(), type);
    QCOMPARE(cv::norm(back, picture, cv::NORM_INF), 0.0);
}

QTEST_GUILESS_MAIN(TestPartialPictures)
#include "test_partial_pictures.moc"
