// Damage inside the picture data: bytes overwritten, a sector or a block lost,
// foreign data inserted, two stretches zeroed, restart-marker and progressive
// files damaged. Each comes back with what lies behind the damage in its
// place, and reports the share that really came from the file.
#include "fixtures.h"
#include "jpeg_fill.h"
#include "jpeg_frame_rebuild.h"
#include "jpeg_repair.h"
#include "jpeg_resync.h"
#include "jpeg_stream.h"
#include "jpeg_transcode.h"
#include "jpeg_turbo_decode.h"
#include "picture_compare.h"

#include <QtTest>
#include <opencv2/imgproc.hpp>

using namespace Fixtures;

namespace {

// A camera photo: an Exif block recording its size and a 160 x 120
// thumbnail of it, the picture made of soft shapes over noise like a photo.
QByteArray cameraPhoto(int width, int height, int seed, int restartInterval = 0)
{
    cv::Mat image = patternImage(width, height, seed);
    cv::GaussianBlur(image, image, cv::Size(0, 0), 2.0);
    cv::Mat noise(image.size(), CV_8UC3);
    cv::theRNG().state = quint64(seed) + 17;
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(24));
    image += noise;
    cv::Mat small;
    cv::resize(image, small, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
    const QByteArray main = cameraLikeJpeg(image, 90, restartInterval);
    return main.left(2) + cameraExifApp1(encode(small, ".jpg", 85), width, height) + main.mid(2);
}

// A picture with fine detail all over (noise over its shapes, quality 80),
// with no thumbnail: the low bits of its coefficients matter in much of it.
QByteArray detailedPhoto(int width, int height, int seed)
{
    cv::Mat image = patternImage(width, height, seed);
    cv::Mat noise(image.size(), CV_8UC3);
    cv::theRNG().state = quint64(seed) + 29;
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(10));
    image += noise;
    return cameraLikeJpeg(image, 80);
}

// A camera photo without its Exif block (the one right after SOI): no
// preview to go by.
QByteArray withoutPreview(const QByteArray& photo)
{
    if (photo.size() < 6 || quint8(photo[2]) != 0xFF || quint8(photo[3]) != 0xE1)
        return QByteArray();
    return photo.left(2) + photo.mid(4 + (quint8(photo[4]) << 8 | quint8(photo[5])));
}

// Where the `n`-th (from 1) marker `code` of a stream starts.
qint64 markerAt(const QByteArray& bytes, quint8 code, int n)
{
    for (int i = 0; i + 1 < bytes.size(); ++i) {
        if (quint8(bytes[i]) == 0xFF && quint8(bytes[i + 1]) == code && --n == 0)
            return i;
    }
    return -1;
}

cv::Mat plainDecode(const QByteArray& bytes)
{
    RepairContext context;
    return decodeWithTurbo(bytes.constData(), bytes.size(), 1, context).image;
}

qint64 scanAt(const QByteArray& photo, double share)
{
    JpegStream stream;
    readJpegStream(photo.constData(), photo.size(), 0, true, stream);
    return stream.entropyPos + qint64((stream.entropyEnd - stream.entropyPos) * share);
}

QByteArray zeroed(QByteArray bytes, qint64 from, int count)
{
    for (int i = 0; i < count && from + i < bytes.size(); ++i)
        bytes[int(from + i)] = 0;
    return bytes;
}

QByteArray noise(int count, quint32 seed)
{
    QByteArray bytes(count, '\0');
    quint32 state = seed * 2654435761u + 7;
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// Keeps the coefficients of MCU `wanted` and of the one before it, and where
// each starts.
class TwoMcus : public JpegMcuSink
{
public:
    TwoMcus(qint64 wanted, int blocks) : wanted(wanted), before(size_t(blocks) * 64), at(size_t(blocks) * 64) {}
    bool mcu(qint64 index, const qint16* values, qint64 startBit) override
    {
        if (index == wanted - 1)
            std::copy(values, values + before.size(), before.begin());
        if (index == wanted) {
            std::copy(values, values + at.size(), at.begin());
            start = startBit;
        }
        if (index == wanted + 1)
            end = startBit;
        return index <= wanted;
    }
    bool wantsAc(qint64 index) const override { return index == wanted; }
    qint64 wanted, start = 0, end = 0;
    std::vector<qint16> before, at;
};

// The photo with the luma DC difference of MCU `mcu` coded `amount` larger
// (as damage that leaves the codes in step does): every luma level behind
// it is off by that much, and a decoder notices nothing.
QByteArray withLevelStep(const QByteArray& photo, qint64 mcu, int amount)
{
    JpegStream stream;
    JpegEntropyLayout layout;
    if (!readJpegStream(photo.constData(), photo.size(), 0, true, stream)
        || !entropyLayoutFor(stream, stream.frame, stream.huffman, stream.restartInterval, layout))
        return QByteArray();
    const int blocks = layout.blocks.size();
    TwoMcus two(mcu, blocks);
    readEntropyData(photo.constData(), photo.size(), stream.entropyPos, layout, mcu + 2, &two);
    JpegBitWriter out;
    JpegEntropyStart start;
    start.byte = stream.entropyPos;
    const JpegEntropyOutcome whole = readEntropyData(photo.constData(), photo.size(), stream.entropyPos, layout);
    if (!copyEntropyBits(photo.constData(), photo.size(), start, 0, two.start, out))
        return QByteArray();
    for (int b = 0; b < blocks; ++b) {
        const int component = layout.blocks[b].component;
        int previous = 0;
        for (int p = blocks - 1; p >= 0; --p) {
            if (layout.blocks[p].component == component && p < b) {
                previous = two.at[size_t(p) * 64];
                break;
            }
        }
        bool first = true;
        for (int p = 0; p < b; ++p)
            first = first && layout.blocks[p].component != component;
        if (first) {
            for (int p = blocks - 1; p >= 0; --p) {
                if (layout.blocks[p].component == component) {
                    previous = two.before[size_t(p) * 64];
                    break;
                }
            }
        }
        const int difference = two.at[size_t(b) * 64] - previous + (b == 0 ? amount : 0);
        if (!writeEntropyBlock(out, JpegHuffmanEncoder(stream.huffman.dc[layout.blocks[b].dcTable]),
                               JpegHuffmanEncoder(stream.huffman.ac[layout.blocks[b].acTable]), difference,
                               two.at.data() + size_t(b) * 64))
            return QByteArray();
    }
    if (!copyEntropyBits(photo.constData(), photo.size(), start, two.end, whole.bits - two.end, out))
        return QByteArray();
    out.flush();
    return photo.left(int(stream.entropyPos)) + out.bytes() + QByteArray("\xFF\xD9", 2);
}

} // namespace

class TestJpegDamage : public QObject
{
    Q_OBJECT

private slots:
    void readPastDamage_data();
    void readPastDamage();
    void intactPhotoIsUntouched();
    void levelStepIsMendedOrCounted_data();
    void levelStepIsMendedOrCounted();
    void partsUnlikeThePreviewAreFound_data();
    void partsUnlikeThePreviewAreFound();
};

void TestJpegDamage::readPastDamage_data()
{
    QTest::addColumn<QByteArray>("photo");
    QTest::addColumn<QByteArray>("damaged");
    QTest::addColumn<QString>("recovery");
    QTest::addColumn<double>("right"); // share of the picture right, at least
    QTest::addColumn<bool>("exactShare"); // the report within 0.1 of the share right

    const QByteArray photo = cameraPhoto(640, 480, 3);
    const qint64 third = scanAt(photo, 0.35) / 512 * 512;
    const qint64 twoThirds = scanAt(photo, 0.7) / 512 * 512;
    QByteArray sector = photo;
    sector.remove(int(third), 512);
    QByteArray block = photo;
    block.remove(int(third), 4096);
    QByteArray inserted = photo;
    inserted.insert(int(third), noise(4096, 5));
    QByteArray bytes = photo;
    for (int i = 0; i < 10; ++i)
        bytes[int(third + i)] = char(~quint8(bytes[int(third + i)]));
    QTest::newRow("10 bytes overwritten") << photo << bytes << "resynchronised" << 0.97 << true;
    QTest::newRow("512-byte sector lost") << photo << sector << "resynchronised" << 0.97 << true;
    QTest::newRow("4 KB lost") << photo << block << "resynchronised" << 0.93 << true;
    QTest::newRow("4 KB of noise inserted") << photo << inserted << "resynchronised" << 0.93 << true;
    // Without a preview the levels behind the damage follow the picture
    // above it: the pixels on either side of the seam where the rows above
    // are there, else the rows above the lost ones, which may be off.
    const QByteArray bare = withoutPreview(photo);
    const qint64 bareThird = scanAt(bare, 0.35) / 512 * 512;
    QByteArray bareBytes = bare;
    for (int i = 0; i < 10; ++i)
        bareBytes[int(bareThird + i)] = char(~quint8(bareBytes[int(bareThird + i)]));
    QByteArray bareBlock = bare;
    bareBlock.remove(int(bareThird), 4096);
    QTest::newRow("no preview, 10 bytes overwritten") << bare << bareBytes << "resynchronised" << 0.97 << true;
    QTest::newRow("no preview, 4 KB lost") << bare << bareBlock << "resynchronised" << 0.3 << true;
    // The data between two stretches is placed by its levels, which on this
    // picture of flat shapes can miss by an MCU: counted, though not right.
    QTest::newRow("two 4 KB stretches zeroed")
        << photo << zeroed(zeroed(photo, third, 4096), twoThirds, 4096) << "resynchronised" << 0.75 << false;

    const QByteArray restarts = cameraPhoto(640, 480, 4, 8);
    QTest::newRow("restart markers, 4 KB zeroed")
        << restarts << zeroed(restarts, scanAt(restarts, 0.5), 4096) << "resynchronised" << 0.93 << true;
    // Long intervals: what the interval read before the zeroed stretch is kept.
    const QByteArray rows = cameraPhoto(640, 480, 6, 40);
    QTest::newRow("restart markers each row, 2 KB zeroed")
        << rows << zeroed(rows, scanAt(rows, 0.5), 2048) << "resynchronised" << 0.95 << true;
    // More rows' worth zeroed than anything above can be compared with: the
    // length alone places what follows.
    QTest::newRow("restart markers, 16 KB zeroed")
        << restarts << zeroed(restarts, scanAt(restarts, 0.4), 16384) << "resynchronised" << 0.75 << true;
    // A few hundred bytes lost under a long run of fill bytes (an erased
    // block written over the data, longer than what it replaced): the run's
    // length says rows were lost, the picture says the data goes on at once.
    QByteArray erased = restarts;
    erased.replace(int(scanAt(restarts, 0.4)), 600, QByteArray(16384, char(0xFF)));
    QTest::newRow("restart markers, erased run put in")
        << restarts << erased << "resynchronised" << 0.95 << true;

    const QByteArray progressive = progressiveJpeg(cameraPhoto(640, 480, 5));
    QTest::newRow("progressive, cut at 80 %")
        << progressive << progressive.left(progressive.size() * 8 / 10) << "progressive-partial" << 0.9 << true;
    // The scan with the zeroed block ends there; the refinements of its
    // bands end a little before the same share of their blocks.
    QTest::newRow("progressive, 4 KB zeroed")
        << progressive << zeroed(progressive, progressive.size() / 2 / 512 * 512, 4096) << "progressive-partial" << 0.97
        << true;
    // Cut before the last refinement of the luma: every block lacks the low
    // bit of its coefficients, which puts much of a detailed picture off
    // (about 0.6 right, where the report used to say 0.9).
    const QByteArray detailed = progressiveJpeg(detailedPhoto(640, 480, 7));
    QTest::newRow("progressive, detailed, cut at 60 %")
        << detailed << detailed.left(detailed.size() * 6 / 10) << "progressive-partial" << 0.5 << true;
    // A zeroed block that takes a scan's header with it: the luma's higher
    // bands never arrive (about half the picture right, where the report
    // used to say 0.98).
    const qint64 header = markerAt(detailed, JpegMarker::SOS, 5);
    QTest::newRow("progressive, detailed, a scan's header zeroed")
        << detailed << zeroed(detailed, header - 2048, 4096) << "progressive-partial" << 0.45 << true;
}

void TestJpegDamage::readPastDamage()
{
    QFETCH(QByteArray, photo);
    QFETCH(QByteArray, damaged);
    QFETCH(QString, recovery);
    QFETCH(double, right);
    QFETCH(bool, exactShare);

    const cv::Mat healthy = plainDecode(photo);
    RepairContext context;
    const RepairResult result = repairJpegBytes(damaged, context);
    QVERIFY(result.ok());
    QCOMPARE(recoveryName(result.recovery), recovery);
    QCOMPARE(result.image.size(), healthy.size());
    const double truth = shareRight(result.image, healthy);
    const double plain = shareRight(plainDecode(damaged), healthy);

    QVERIFY2(truth >= right, qPrintable(QString("right %1, plain decode %2").arg(truth).arg(plain)));
    QVERIFY2(truth >= plain, qPrintable(QString("right %1, plain decode %2").arg(truth).arg(plain)));
    // The report tells the truth about what came from the file.
    QVERIFY2(!exactShare || std::abs(result.recoveredFraction - truth) <= 0.1,
             qPrintable(QString("reported %1, right %2").arg(result.recoveredFraction).arg(truth)));
}

void TestJpegDamage::intactPhotoIsUntouched()
{
    // A photo with nothing wrong decodes exactly as the decoder gives it,
    // coded any way.
    const QByteArray photo = cameraPhoto(320, 240, 6);
    // Fill bytes a writer may put in front of any marker, here the second
    // scan's tables: padding, not an erased stretch.
    QByteArray padded = progressiveJpeg(photo);
    JpegStream stream;
    QVERIFY(readJpegStream(padded.constData(), padded.size(), 0, true, stream));
    const int secondTables = padded.indexOf(QByteArray("\xFF\xC4", 2), int(stream.entropyPos));
    QVERIFY(secondTables > 0);
    padded.insert(secondTables, QByteArray(64, char(0xFF)));
    // A brighter band from a row of blocks down, right across the picture:
    // an edge of the picture where its blocks meet, as a step in the levels
    // would be, and no preview to go by. Only damage steps in the middle of
    // a row.
    cv::Mat banded = patternImage(320, 240, 6);
    banded.rowRange(96, 240) += cv::Scalar::all(40);
    const QByteArray edge = cameraLikeJpeg(banded, 90);
    for (const QByteArray& bytes : {photo, progressiveJpeg(photo), jpegWithRestarts(photo, 2), padded, edge}) {
        RepairContext context;
        const RepairResult result = repairJpegBytes(bytes, context);
        QVERIFY(result.ok());
        QCOMPARE(recoveryName(result.recovery), QString("decoded"));
        QCOMPARE(result.recoveredFraction, 1.0);
        QCOMPARE(cv::norm(result.image, plainDecode(bytes), cv::NORM_INF), 0.0);
    }
}


void TestJpegDamage::levelStepIsMendedOrCounted_data()
{
    QTest::addColumn<QByteArray>("photo");
    QTest::addColumn<int>("amount"); // in the luma's DC levels
    QTest::addColumn<bool>("mended");
    const QByteArray photo = cameraPhoto(640, 480, 8);
    QTest::newRow("with its preview: mended") << photo << 100 << true;
    // Large enough for the check to run beside the decode.
    QTest::newRow("camera-sized, with its preview: mended") << cameraPhoto(2560, 1920, 8) << 100 << true;
    // The pixels on either side of the seam tell the step from an edge.
    QTest::newRow("without a preview: mended") << withoutPreview(photo) << 100 << true;
    // Everything below the step pushed to white: nothing there to measure
    // the step by, and no preview.
    QTest::newRow("without a preview, washed out below the step: counted") << withoutPreview(photo) << 700 << false;
}

void TestJpegDamage::levelStepIsMendedOrCounted()
{
    QFETCH(QByteArray, photo);
    QFETCH(int, amount);
    QFETCH(bool, mended);
    JpegStream stream;
    QVERIFY(readJpegStream(photo.constData(), photo.size(), 0, true, stream));
    const JpegMcuGrid grid = mcuGridOf(stream.frame);
    // In the middle of a row a third of the way down.
    const QByteArray stepped = withLevelStep(photo, grid.columns * (grid.rows / 3) + grid.columns / 2, amount);
    QVERIFY(!stepped.isEmpty());
    const cv::Mat healthy = plainDecode(photo);
    RepairContext plainContext;
    const TurboDecode plain = decodeWithTurbo(stepped.constData(), stepped.size(), 1, plainContext);
    QCOMPARE(plain.warnings, 0L);
    QVERIFY(shareRight(plain.image, healthy) < 0.8);

    RepairContext context;
    const RepairResult result = repairJpegBytes(stepped, context);
    QCOMPARE(recoveryName(result.recovery), QString(mended ? "resynchronised" : "decoded"));
    const double truth = shareRight(result.image, healthy);
    QVERIFY2(mended ? truth >= 0.99 : truth < 0.8, qPrintable(QString("right %1").arg(truth)));
    // Mended or not, the report says how much is right.
    QVERIFY2(std::abs(result.recoveredFraction - truth) <= 0.1,
             qPrintable(QString("right %1, reported %2").arg(truth).arg(result.recoveredFraction)));
}

void TestJpegDamage::partsUnlikeThePreviewAreFound_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("fromRow"); // where a change to the picture starts
    QTest::addColumn<double>("least");
    QTest::addColumn<double>("most");
    QTest::newRow("the photo as it is") << "none" << 0 << 0.0 << 0.0;
    QTest::newRow("its preview in black bars") << "bars" << 0 << 0.0 << 0.0;
    QTest::newRow("lower half garbled") << "garbled" << 240 << 0.4 << 0.55;
    // Too little is left for the whole or its top quarter to match: the
    // preview is matched by the top rows, which damage spoils last.
    QTest::newRow("all but the top sixth garbled") << "garbled" << 80 << 0.75 << 0.85;
    QTest::newRow("lower third darker") << "darker" << 320 << 0.28 << 0.38;
}

// A picture whose parts plainly differ from its photo's own preview: the
// share of it that is so, and none where it is the photo.
void TestJpegDamage::partsUnlikeThePreviewAreFound()
{
    QFETCH(QString, change);
    QFETCH(int, fromRow);
    QFETCH(double, least);
    QFETCH(double, most);
    cv::Mat picture = plainDecode(cameraPhoto(640, 480, 5));
    cv::Mat preview;
    cv::resize(picture, preview, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
    preview = decodeImage(encode(preview, ".jpg", 85)); // as a camera stores it
    if (change == "bars") {
        cv::Mat barred(cv::Size(160, 160), CV_8UC3, cv::Scalar::all(0));
        preview.copyTo(barred(cv::Rect(0, 20, 160, 120)));
        preview = barred;
    } else if (change == "garbled") {
        cv::Mat lower = picture.rowRange(fromRow, picture.rows);
        cv::theRNG().state = 99;
        cv::randu(lower, cv::Scalar::all(0), cv::Scalar::all(256));
    } else if (change == "darker") {
        cv::Mat lower = picture.rowRange(fromRow, picture.rows);
        lower -= cv::Scalar::all(45);
    }
    const double share = shareUnlikePreview(picture, preview);
    QVERIFY2(share >= least && share <= most, qPrintable(QString("share %1").arg(share)));
}

QTEST_GUILESS_MAIN(TestJpegDamage)
#include "test_jpeg_damage.moc"
