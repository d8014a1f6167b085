// HEIC decoding and tile-by-tile recovery: the box reader and the NAL walker
// on damaged synthetic files, the tile path on synthetic grids with library
// decoding off, and real phone files cut, zeroed and rebuilt from samples
// (skipped when the corpus is absent).
#include "fixtures.h"
#include "heic_damage.h"
#include "heif_fixture.h"

#include "byte_reader.h"
#include "camera_profiles.h"
#include "format_table.h"
#include "heic_decode.h"
#include "heic_rebuild.h"
#include "heif_boxes.h"
#include "hevc_nal.h"
#include "library_decoding.h"
#include "sample_repair.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <opencv2/imgproc.hpp>

using namespace Fixtures;

namespace {

QByteArray corpusHeic(const QString& name)
{
    const QString dir = corpusDir();
    return dir.isEmpty() ? QByteArray() : readFile(QDir(dir).filePath("heic/" + name));
}

// The share of the pixels of `damaged` that are not the neutral fill and
// equal the intact decode.
double shareMatching(const cv::Mat& damaged, const cv::Mat& intact, double* reported)
{
    // A mismatch returns before *reported is written, so callers set it to 0 first; absdiff()
    // below would throw on unequal sizes or types.
    if (damaged.size() != intact.size() || damaged.type() != intact.type())
        return 0.0;
    cv::Mat grey;
    // A pixel counts as fill only when each channel is exactly 128. An intact pixel of that very
    // colour is left out too, which the callers' margins have to cover.
    cv::inRange(damaged, cv::Scalar::all(128), cv::Scalar::all(128), grey);
    const cv::Mat shown = grey == 0;
    cv::Mat diff;
    cv::absdiff(damaged, intact, diff);
    cv::Mat worst;
    // The channel differences are weighted into one grey value, and the limit of 2 below applies
    // to that value, not to each channel: a difference of 10 in blue alone gives 0.114 x 10, about
    // 1, and counts as equal.
    cv::cvtColor(diff, worst, cv::COLOR_BGR2GRAY);
    const double shownCount = cv::countNonZero(shown);
    *reported = shownCount / double(intact.total());
    // The two shares have different bases: the result is relative to the pixels shown, *reported
    // to the whole picture. With 8000 of 16000 pixels shown and 7920 of them matching, *reported
    // is 0.5 and the result 0.99. Nothing shown gives 0 instead of 0 / 0.
    return shownCount == 0 ? 0.0 : cv::countNonZero((worst <= 2) & shown) / shownCount;
}

// Turns library decoding off for one scope, so that a QVERIFY returning early from the test still
// turns it on again for the tests that follow. The destructor sets it to on, not to its earlier
// value, so two of these must not be nested.
struct LibraryDecodingOff
{
    LibraryDecodingOff() { setLibraryDecoding(false); }
    ~LibraryDecodingOff() { setLibraryDecoding(true); }
};

} // namespace

// Qt Test calls the private slots in the order declared here, each X_data() before its X(). The
// corpus tests skip themselves without the phone files; the others need only synthetic bytes.
class TestHeicRecovery : public QObject
{
    Q_OBJECT

private slots:
    void boxReader_data();
    void boxReader();
    void sequenceParameterSet();
    void nalWalker();
    void syntheticTilePath_data();
    void syntheticTilePath();
    void corpusRecovery_data();
    void corpusRecovery();
    void corpusSamples();
    void plainPreviewIsTheLibraryAlone_data();
    void plainPreviewIsTheLibraryAlone();
    void lineUp_data();
    void lineUp();
    void corpusRebuilt_data();
    void corpusRebuilt();
    void learnedCamera();
    void profileFiles();
};

void TestHeicRecovery::boxReader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("metaBySearch");
    QTest::addColumn<bool>("located");
    QTest::addColumn<int>("items");

    // Two rows of three 64-pixel tiles cover 192 x 128, of which 160 x 100 are shown. One grid
    // item and six tiles make the 7 items expected below.
    const HeifGridFixture f = heifGrid(2, 3, 64, 160, 100, 1);
    QTest::newRow("intact") << f.bytes << false << true << 7;
    QByteArray zeroFtyp = f.bytes;
    HeicDamage::zero(zeroFtyp, 0, 24);
    QTest::newRow("ftyp zeroed") << zeroFtyp << true << true << 7;
    // Read as a box header, the junk gives the size 0x77777777, about 2 GB, so the chain of boxes
    // breaks after ftyp and meta has to be searched for. The items still count as located although
    // the bytes behind the junk moved by 5000.
    QByteArray junk = f.bytes;
    junk.insert(24, QByteArray(5000, char(0x77)));
    QTest::newRow("junk after ftyp") << junk << true << true << 7;
    QByteArray noIloc = f.bytes;
    HeicDamage::zero(noIloc, int(f.ilocPos), int(f.ilocSize));
    QTest::newRow("iloc zeroed") << noIloc << false << false << 7;
    QByteArray badMetaSize = f.bytes;
    badMetaSize.replace(int(f.metaPos), 4, QByteArray::fromHex("fffffff0"));
    QTest::newRow("meta size wrong") << badMetaSize << false << true << 7;
    // All items, with their types, tiles and sizes, are expected from a file that ends 10 bytes
    // into iloc, so the fixture has to write iloc behind the boxes that hold these.
    QTest::newRow("cut inside iloc") << f.bytes.left(int(f.ilocPos + 10)) << false << false << 7;
    QByteArray metaHeaderLost = f.bytes;
    HeicDamage::zero(metaHeaderLost, int(f.metaPos), 8);
    QTest::newRow("meta header zeroed: children found by type") << metaHeaderLost << true << true << 7;
    QByteArray metaSizeZero = f.bytes;
    // Only the four size bytes go. The type stays, so meta is recognised in its place without a
    // search, unlike in the row above, where the type is lost as well.
    HeicDamage::zero(metaSizeZero, int(f.metaPos), 4);
    QTest::newRow("meta size zero: not to the end of the file") << metaSizeZero << false << true << 7;
    QTest::newRow("meta zeroed") << QByteArray(f.bytes).replace(int(f.metaPos), int(f.metaSize), QByteArray(int(f.metaSize), 0))
                                 << false << false << 0;
    QTest::newRow("empty") << QByteArray() << false << false << 0;
}

void TestHeicRecovery::boxReader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, metaBySearch);
    QFETCH(bool, located);
    QFETCH(int, items);

    const HeifLayout layout = readHeifLayout(bytes.constData(), bytes.size());
    // This is a minimum, so it holds for any count in the rows that expect 0; those are decided by
    // the check below and leave before metaBySearch is compared.
    QCOMPARE(layout.items.size() >= items, true);
    if (items == 0) {
        QVERIFY(!layout.metaFound || layout.items.isEmpty());
        return;
    }
    QCOMPARE(layout.metaFoundBySearch, metaBySearch);
    QCOMPARE(layout.primary, 1u);
    const HeifItem* grid = layout.item(1);
    QVERIFY(grid != nullptr);
    QCOMPARE(grid->type, QByteArray("grid"));
    QCOMPARE(grid->tiles.size(), 6);
    QCOMPARE(grid->width, 160);
    QCOMPARE(grid->transforms.size(), 1);
    QCOMPARE(grid->transforms.first().value, 1);
    const HeifItem* tile = layout.item(2);
    QVERIFY(tile != nullptr);
    QCOMPARE(tile->width, 64);
    QVERIFY(readHevcConfig(tile->hvcC).valid());
    QCOMPARE(tile->located, located);
    // The column count is in the grid item's data, which is reached through its location, so a
    // file without a usable iloc has nothing to read here.
    if (located) {
        QCOMPARE(readHeifGrid(heifItemData(bytes.constData(), bytes.size(), layout, *grid)).columns, 3);
    }
}

void TestHeicRecovery::sequenceParameterSet()
{
    HevcConfig config;
    config.parameterSets.append(hevcSps(512, 384));
    const HevcSequenceInfo info = readSequenceInfo(config);
    QVERIFY(info.read);
    QCOMPARE(info.width, 512);
    QCOMPARE(info.height, 384);
    QCOMPARE(info.chromaFormat, 1);
    QCOMPARE(info.bitDepth, 8);
    QVERIFY(!info.colourKnown);
}

// Units behind four-byte lengths: whole pictures, a zeroed run found at its
// exact start, junk stepped over, a cut last picture.
void TestHeicRecovery::nalWalker()
{
    QByteArray stream;
    QVector<qint64> starts;
    for (int i = 0; i < 5; ++i) {
        const QByteArray slice = hevcSlice(200 + i * 50, i + 1);
        starts.append(stream.size());
        stream += QByteArray::fromHex("00000000");
        qToBigEndian(quint32(slice.size()), stream.data() + stream.size() - 4);
        stream += slice;
    }
    const ByteReader whole(stream.constData(), stream.size());
    QCOMPARE(walkPictures(whole, 0, stream.size(), 4).size(), 5);
    const HevcPicture first = checkExtent(whole, starts[0], starts[1] - starts[0], 4);
    QVERIFY(!first.damaged);
    // span() includes the four length bytes, as the distance between two starts does.
    QCOMPARE(first.span(), starts[1] - starts[0]);

    QByteArray zeroed = stream;
    // The run begins 100 bytes into the picture, 4 of them length, so 96 bytes of the unit stay
    // whole. payload is an offset in the stream and intact a count from there; their sum has to be
    // the first zeroed byte.
    const qint64 run = starts[2] + 100;
    HeicDamage::zero(zeroed, int(run), 40);
    const ByteReader z(zeroed.constData(), zeroed.size());
    const HevcPicture hit = checkExtent(z, starts[2], starts[3] - starts[2], 4);
    QVERIFY(hit.damaged);
    QCOMPARE(hit.units.first().payload + hit.units.first().intact, run);
    const QVector<HevcPicture> walked = walkPictures(z, 0, zeroed.size(), 4);
    // The length in front of the damaged picture is untouched, so the zeros can be stepped over:
    // there are still five pictures, the third one marked damaged.
    QCOMPARE(walked.size(), 5);
    QVERIFY(walked[2].damaged);

    QByteArray junk = stream;
    // Four junk bytes read as a length give 0x33333333, about 859 million, far more than the
    // stream holds. No picture may be made of the junk or lost after it: the count stays 5 and the
    // offsets shift by 300.
    junk.prepend(QByteArray(300, char(0x33)));
    const ByteReader j(junk.constData(), junk.size());
    const QVector<HevcPicture> resynced = walkPictures(j, 0, junk.size(), 4);
    QCOMPARE(resynced.size(), 5);
    QCOMPARE(resynced[1].start(), starts[1] + 300);

    // Of the last picture 60 bytes remain, 4 of length and 56 of the unit. pictureUnits() has to
    // return those 56, not the size that the length states.
    const QByteArray cut = stream.left(int(starts[4] + 60));
    const ByteReader c(cut.constData(), cut.size());
    const QVector<HevcPicture> tail = walkPictures(c, 0, cut.size(), 4);
    QCOMPARE(tail.size(), 5);
    QVERIFY(tail.last().damaged);
    QCOMPARE(pictureUnits(c, tail.last()).first().size(), 56);
}

// The tile path over synthetic grids, with the decoder replaced by grey
// stand-ins: which cells are found after each damage.
void TestHeicRecovery::syntheticTilePath_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("fraction");

    const HeifGridFixture f = heifGrid(2, 3, 64, 160, 100, 0);
    const double whole = 1.0;
    QTest::newRow("intact") << f.bytes << whole;
    QByteArray junk = f.bytes;
    junk.insert(24, QByteArray(5000, char(0x77)));
    QTest::newRow("junk after ftyp: stale offsets") << junk << whole;
    QByteArray zeroFtyp = f.bytes;
    HeicDamage::zero(zeroFtyp, 0, 24);
    QTest::newRow("ftyp zeroed") << zeroFtyp << whole;
    // The last tile (bottom right, 32 x 36 visible) cut: its trusted half
    // block row stays.
    const qint64 lastStart = f.tileOffsets[5];
    // Cells are counted row by row, so tile 5 is in the third column and second row and shows 160
    // - 128 = 32 by 100 - 64 = 36 pixels. Of its 36 rows 32 stay, 4 x 32 = 128 pixels are lost,
    // and 1 - 128 / 16000 = 0.992.
    QTest::newRow("last tile cut") << f.bytes.left(int(lastStart + 40)) << 1.0 - (32.0 * 36 - 32.0 * 32) / 16000.0;
    // Two whole tiles lost: (64 x 64) + (32 x 64) of 160 x 100.
    QByteArray twoLost = f.bytes;
    // One run over both lengths hits exactly these tiles only if they lie side by side in the
    // file. They are the last two cells of the top row; 4096 + 2048 = 6144 pixels are lost, which
    // leaves 0.616.
    HeicDamage::zero(twoLost, int(f.tileOffsets[1]), int(f.tileLengths[1] + f.tileLengths[2]));
    QTest::newRow("two tiles zeroed") << twoLost << 1.0 - (64.0 * 64 + 32 * 64) / 16000.0;
}

void TestHeicRecovery::syntheticTilePath()
{
    QFETCH(QByteArray, bytes);
    QFETCH(double, fraction);
    // The object needs a name: an unnamed temporary would be destroyed at the end of this
    // statement, and the decode below would run with the library on.
    const LibraryDecodingOff off;
    RepairContext context;
    const RepairResult result = heicDecodeResult(bytes, context);
    QVERIFY2(result.ok(), qPrintable(result.why));
    QCOMPARE(QSize(result.image.cols, result.image.rows), QSize(160, 100));
    QCOMPARE(result.recordedSize, QSize(160, 100));
    // One pixel of 16000 is 0.0000625, so a tolerance of 1e-6 covers rounding but not a single
    // miscounted pixel.
    QVERIFY2(qAbs(result.recoveredFraction - fraction) < 1e-6,
             qPrintable(QString::number(result.recoveredFraction)));
    QCOMPARE(recoveryName(result.recovery),
             recoveryName(fraction >= 1.0 ? Recovery::HeicDecoded : Recovery::HeicTiles));
}

void TestHeicRecovery::corpusRecovery_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("damage");
    QTest::addColumn<double>("least");

    // Damage that leaves the picture data whole has to give 1.0 without a margin. Where data is
    // lost by a cut, the floor lies below the share of bytes kept, such as 0.85 for a cut at 90%.
    for (const char* file : {"nokia-8.3-5g.heif", "iphone-13-pro-max.heic"}) {
        QTest::addRow("%s intact", file) << file << int(HeicDamage::Intact) << 1.0;
        QTest::addRow("%s cut at 90%%", file) << file << int(HeicDamage::Cut90) << 0.85;
        QTest::addRow("%s cut at 50%%", file) << file << int(HeicDamage::Cut50) << 0.45;
        QTest::addRow("%s 4 KB zeroed", file) << file << int(HeicDamage::Zero4K) << 0.95;
        QTest::addRow("%s 64 KB zeroed", file) << file << int(HeicDamage::Zero64K) << 0.9;
        QTest::addRow("%s junk after ftyp", file) << file << int(HeicDamage::JunkAfterFtyp) << 1.0;
        QTest::addRow("%s iloc zeroed", file) << file << int(HeicDamage::ZeroIloc) << 1.0;
        QTest::addRow("%s meta header zeroed", file) << file << int(HeicDamage::ZeroMetaHeader) << 1.0;
        QTest::addRow("%s meta size zeroed", file) << file << int(HeicDamage::ZeroMetaSize) << 1.0;
    }
}

// Real phone files: what is reported as recovered is the intact picture's.
void TestHeicRecovery::corpusRecovery()
{
    QFETCH(QString, file);
    QFETCH(int, damage);
    QFETCH(double, least);
    const QByteArray intact = corpusHeic(file);
    if (intact.isEmpty())
        QSKIP("the corpus is absent");
    const FormatHandler* heic = handlerForTag("heic");
    // The first row of each file fills the cache. Copies of a cv::Mat share their pixels, so a row
    // that drew into reference.image would change the reference of the rows after it.
    static QHash<QString, RepairResult> references; // each file decoded once
    if (!references.contains(file)) {
        RepairContext context;
        references.insert(file, heic->repair(intact, context));
    }
    const RepairResult reference = references.value(file);
    QVERIFY(reference.ok());
    QCOMPARE(reference.strategy, QString("heic-decode"));
    QCOMPARE(reference.recordedSize, QSize(reference.image.cols, reference.image.rows));
    QVERIFY(reference.image.rows > reference.image.cols); // both phones' photos are shown upright, portrait
    RepairContext damagedContext;
    const RepairResult result = heic->repair(HeicDamage::damaged(intact, HeicDamage::Kind(damage)), damagedContext);
    QVERIFY2(result.ok(), qPrintable(result.why));
    QVERIFY2(result.recoveredFraction >= least, qPrintable(QString::number(result.recoveredFraction)));
    if (file.startsWith("nokia")) {
        // No thumbnail to fill from: what is not recovered stays grey, and
        // every pixel shown is the intact picture's.
        double reported = 0;
        QVERIFY(shareMatching(result.image, reference.image, &reported) >= 0.99);
        // The claimed fraction is checked against the pixels themselves: a claim of 0.90 passes
        // only if between 0.89 and 0.91 of the picture is not fill.
        QVERIFY(qAbs(reported - result.recoveredFraction) < 0.01);
    } else {
        // The rest is filled from the phone's thumbnail: at least the share
        // reported is the intact picture's, and nothing is left grey.
        double shown = 0;
        const double right = shareMatching(result.image, reference.image, &shown) * shown;
        QVERIFY2(right >= result.recoveredFraction - 0.01, qPrintable(QString::number(right)));
        QVERIFY(shown > 0.999);
    }
}

void TestHeicRecovery::plainPreviewIsTheLibraryAlone_data()
{
    QTest::addColumn<int>("damage");
    QTest::addColumn<bool>("shows");
    // corpusRecovery_data() asks for full recovery from both damaged kinds, so an empty plain
    // preview here is not due to lost picture data.
    QTest::newRow("intact") << int(HeicDamage::Intact) << true;
    QTest::newRow("iloc zeroed") << int(HeicDamage::ZeroIloc) << false;
    QTest::newRow("meta size zeroed") << int(HeicDamage::ZeroMetaSize) << false;
}

// Compare shows what a plain viewer shows: libheif on the bytes as they
// are, never the picture our recovery gets from them.
void TestHeicRecovery::plainPreviewIsTheLibraryAlone()
{
    QFETCH(int, damage);
    QFETCH(bool, shows);
    const QByteArray intact = corpusHeic("nokia-8.3-5g.heif");
    if (intact.isEmpty())
        QSKIP("the corpus is absent");
    const QByteArray bytes = HeicDamage::damaged(intact, HeicDamage::Kind(damage));
    const FormatHandler* heic = handlerForTag("heic");
    RepairContext previewContext;
    const cv::Mat preview = heic->preview(bytes, 400, previewContext);
    QVERIFY(!preview.empty()); // recovered
    RepairContext plainContext;
    const cv::Mat plain = heic->plainPreview(bytes, 400, plainContext);
    QCOMPARE(!plain.empty(), shows);
    if (shows)
        QVERIFY(plain.size() == preview.size());
}

// A file whose meta box is lost: whole with a sample of the same phone,
// refused with another phone's.
void TestHeicRecovery::corpusSamples()
{
    const QByteArray nokia = corpusHeic("nokia-8.3-5g.heif");
    const QByteArray iphone = corpusHeic("iphone-13-pro-max.heic");
    if (nokia.isEmpty() || iphone.isEmpty())
        QSKIP("the corpus is absent");
    const QByteArray lost = HeicDamage::damaged(nokia, HeicDamage::ZeroMeta);
    QTemporaryDir home; // no learned cameras of the user's
    // This comes before the first repair because learned cameras are listed ahead of built-in
    // ones: one the user had saved for this phone could be used here, and the strategy would not
    // be heic-built-in.
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    // Without a sample the phone is known built in.
    RepairContext plain;
    const RepairResult known = handlerForTag("heic")->repair(lost, plain);
    QVERIFY2(known.ok(), qPrintable(known.why));
    QCOMPARE(known.strategy, QString("heic-built-in"));
    RepairContext same;
    const RepairResult rebuilt = repairWithSample(lost, "lost.heif", nokia, same);
    QVERIFY2(rebuilt.ok(), qPrintable(rebuilt.why));
    QCOMPARE(rebuilt.recoveredFraction, 1.0);
    QCOMPARE(rebuilt.strategy, QString("heic-sample"));
    RepairContext other;
    const RepairResult refused = repairWithSample(lost, "lost.heif", iphone, other);
    QVERIFY(!refused.ok());
    QCOMPARE(refused.why, heicWrongSampleReason());
    RepairContext otherWay;
    QVERIFY(!repairWithSample(HeicDamage::damaged(iphone, HeicDamage::ZeroMeta), "lost.heic", nokia, otherWay).ok());
}

// Runs of walked pictures lined up with a stored order: the line-up the
// cost prefers, runs kept in order and apart.
void TestHeicRecovery::lineUp_data()
{
    QTest::addColumn<QVector<int>>("runs");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QVector<int>>("truth");
    QTest::addColumn<QVector<int>>("expected");

    // runs holds the lengths of the unbroken runs, truth the stored place of each picture in turn.
    // In expected, -1 stands for a picture that gets no place.
    QTest::newRow("all there") << QVector<int>{4} << 4 << QVector<int>{0, 1, 2, 3} << QVector<int>{0, 1, 2, 3};
    QTest::newRow("first lost") << QVector<int>{3} << 4 << QVector<int>{1, 2, 3} << QVector<int>{1, 2, 3};
    // Runs of 2 and 3 leave one of 6 places free. Started at 0 and 2 they give 0 1 2 3 4, three of
    // them wrong; at 1 and 3 they give 1 2 3 4 5, two wrong; at 0 and 3 none is wrong, so the gap
    // falls between the runs.
    QTest::newRow("one lost inside") << QVector<int>{2, 3} << 6 << QVector<int>{0, 1, 3, 4, 5}
                                     << QVector<int>{0, 1, 3, 4, 5};
    QTest::newRow("more pictures than stored: packed") << QVector<int>{3, 2} << 4 << QVector<int>{0, 1, 2, 3, 3}
                                                       << QVector<int>{0, 1, 2, 3, -1};
}

void TestHeicRecovery::lineUp()
{
    QFETCH(QVector<int>, runs);
    QFETCH(int, stored);
    QFETCH(QVector<int>, truth);
    QFETCH(QVector<int>, expected);
    // The cost is the number of misplaced pictures, so the lowest is best and the truth itself
    // costs 0. value() gives 0 for an index beyond the end of truth, where [] would be out of
    // range.
    const QVector<int> target = lineUpRuns(runs, stored, [&](const QVector<int>& candidate) {
        int wrong = 0;
        for (int i = 0; i < candidate.size(); ++i)
            wrong += candidate[i] == truth.value(i) ? 0 : 1;
        return double(wrong);
    });
    QCOMPARE(target, expected);
    // The first unit has its payload at 4 and 10 bytes of it, so it ends at 14, where the second
    // starts. That one ends at 28, but the third starts at 40. The gap closes the first run,
    // giving the lengths 2 and 1, the form in which lineUpRuns() takes its runs.
    HevcPicture a{{HevcNal{0, 4, 10, 10, 19}}, false};
    HevcPicture b{{HevcNal{14, 18, 10, 10, 19}}, false};
    HevcPicture c{{HevcNal{40, 44, 10, 10, 19}}, false};
    QCOMPARE(unbrokenRuns({a, b, c}), QVector<int>({2, 1}));
}

void TestHeicRecovery::corpusRebuilt_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("sample");
    QTest::addColumn<int>("damage");
    QTest::addColumn<double>("least");

    const char* nokia = "nokia-8.3-5g.heif";
    const char* iphone = "iphone-13-pro-max.heic";
    for (const char* file : {nokia, iphone}) {
        // The Nokia's first tile starts inside the first 4 KB: it is lost.
        const double first4k = file == nokia ? 62.0 / 63 : 1.0;
        QTest::addRow("%s meta zeroed, same-phone sample", file) << file << file << int(HeicDamage::ZeroMeta) << 1.0;
        QTest::addRow("%s first 4 KB zeroed, same-phone sample", file) << file << file << int(HeicDamage::ZeroFirst4K)
                                                                     << first4k;
        // An empty sample name makes corpusRebuilt() repair the file without a sample.
        QTest::addRow("%s meta zeroed, built-in", file) << file << "" << int(HeicDamage::ZeroMeta) << 1.0;
        QTest::addRow("%s first 4 KB zeroed, built-in", file) << file << "" << int(HeicDamage::ZeroFirst4K) << first4k;
        // Here 0.0 is a signal and not a floor: corpusRebuilt() then expects a refusal with the
        // wrong-sample reason.
        QTest::addRow("%s first 4 KB zeroed, other phone's sample", file)
            << file << (file == nokia ? iphone : nokia) << int(HeicDamage::ZeroFirst4K) << 0.0;
    }
}

// A phone file whose header is lost, rebuilt from the same file as its own
// sample or from the built-in phones; another phone's sample is refused.
void TestHeicRecovery::corpusRebuilt()
{
    QFETCH(QString, file);
    QFETCH(QString, sample);
    QFETCH(int, damage);
    QFETCH(double, least);
    const QByteArray intact = corpusHeic(file);
    const QByteArray healthy = sample.isEmpty() ? QByteArray() : corpusHeic(sample);
    // An empty sample name is a wanted case; only a sample that was named but not found is a
    // reason to skip.
    if (intact.isEmpty() || (!sample.isEmpty() && healthy.isEmpty()))
        QSKIP("the corpus is absent");
    QTemporaryDir home; // no learned cameras of the user's
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    const QByteArray damaged = HeicDamage::damaged(intact, HeicDamage::Kind(damage));
    RepairContext context;
    const RepairResult result = sample.isEmpty() ? handlerForTag("heic")->repair(damaged, context)
                                                 : repairWithSample(damaged, "damaged.heic", healthy, context);
    if (least == 0.0) {
        QVERIFY(!result.ok());
        QCOMPARE(result.why, heicWrongSampleReason());
        return;
    }
    QVERIFY2(result.ok(), qPrintable(result.why));
    QCOMPARE(recoveryName(result.recovery), recoveryName(Recovery::HeicHeaderRebuilt));
    QCOMPARE(result.strategy, QString(sample.isEmpty() ? "heic-built-in" : "heic-sample"));
    // The margin is smaller than one tile: for the Nokia the floor is 62/63 - 0.005 = 0.979, and a
    // second lost tile would give about 61/63 = 0.968 and fail.
    QVERIFY2(result.recoveredFraction >= least - 0.005, qPrintable(QString::number(result.recoveredFraction)));
    RepairContext plain;
    const RepairResult reference = handlerForTag("heic")->repair(intact, plain);
    double reported = 0;
    // A reference that failed to decode is caught here as well: its size would differ, and
    // shareMatching() would return 0.
    QVERIFY(shareMatching(result.image, reference.image, &reported) >= 0.99);
    QVERIFY(qAbs(reported - result.recoveredFraction) < 0.01);
}

// A healthy photo teaches its phone: a file of it whose first 4 KB are lost
// is rebuilt with the learned settings, named as such.
void TestHeicRecovery::learnedCamera()
{
    const QByteArray iphone = corpusHeic("iphone-13-pro-max.heic");
    if (iphone.isEmpty())
        QSKIP("the corpus is absent");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    CameraProfile profile;
    QString why;
    // The camera name checked below is read from the photo, not taken from the file name passed
    // in. profileFiles() has the other case, a synthetic file whose profile is named after its
    // file.
    QVERIFY2(profileFromPhoto(iphone, "IMG_0001.HEIC", profile, why), qPrintable(why));
    QCOMPARE(profile.name, QString("Apple iPhone 13 Pro Max"));
    QCOMPARE(profile.format, QString("heic"));
    QString path;
    QVERIFY2(saveCameraProfile(profile, cameraProfileFolder(), path, why), qPrintable(why));
    // Confirms that XDG_DATA_HOME took effect and the profile did not land in the user's own
    // folder.
    QVERIFY(path.startsWith(home.path()));
    const QVector<CameraProfile> known = cameraProfiles("heic");
    QVERIFY(!known.isEmpty());
    // The learned camera has to come first: this phone can also be rebuilt from the built-in
    // settings, and the repair below must report heic-learned.
    QCOMPARE(known.first().source, QString("learned"));
    QCOMPARE(known.first().structure, profile.structure);
    RepairContext context;
    const RepairResult result =
        handlerForTag("heic")->repair(HeicDamage::damaged(iphone, HeicDamage::ZeroFirst4K), context);
    QVERIFY2(result.ok(), qPrintable(result.why));
    QCOMPARE(result.strategy, QString("heic-learned"));
    QCOMPARE(result.recoveredFraction, 1.0);
    // A damaged photo teaches nothing.
    QVERIFY(!profileFromPhoto(HeicDamage::damaged(iphone, HeicDamage::ZeroMetaHeader), "x.heic", profile, why));
}

// Profile files: what is written reads back; anything else is refused.
void TestHeicRecovery::profileFiles()
{
    const HeifGridFixture f = heifGrid(2, 3, 64, 160, 100, 0);
    CameraProfile profile;
    QString why;
    QVERIFY2(profileFromPhoto(f.bytes, "/photos/grid.heif", profile, why), qPrintable(why));
    QCOMPARE(profile.name, QString("grid"));
    // A profile keeps what lies in front of mdat, the headers without the picture data.
    QCOMPARE(profile.structure, f.bytes.left(int(f.mdatPos)));
    CameraProfile back;
    QVERIFY(parseCameraProfile(serialiseCameraProfile(profile), back));
    QCOMPARE(back.structure, profile.structure);
    QCOMPARE(back.name, profile.name);
    // This text is well-formed JSON and has to be refused for its values; the next one is 300
    // opening braces, 0x7b, which is not valid JSON at all.
    QVERIFY(!parseCameraProfile("{\"camera\": \"x\", \"format\": \"gif\", \"structure\": \"AAAA\"}", back));
    QVERIFY(!parseCameraProfile(QByteArray(300, char(0x7b)), back));
    QVERIFY(!profileFromPhoto(QByteArray(100, 'x'), "x", profile, why));
    const QByteArray jpeg = encode(patternImage(48, 32, 3), ".jpg");
    QVERIFY2(profileFromPhoto(jpeg, "photo.jpg", profile, why), qPrintable(why));
    QCOMPARE(profile.format, QString("jpeg"));
    QVERIFY(profile.structure.startsWith("\xFF\xD8"));
    QVERIFY(!profile.structure.contains("JFIF")); // application segments left out
    const int scan = profile.structure.lastIndexOf("\xFF\xDA");
    QVERIFY(scan > 0);
    // The two bytes after the marker are the big-endian length of the scan header, which counts
    // itself but not the marker. For three components it is 12, so the structure would end at scan
    // + 2 + 12. quint8 keeps a byte above 0x7f from being sign-extended.
    QCOMPARE(scan + 2 + (quint8(profile.structure.at(scan + 2)) << 8 | quint8(profile.structure.at(scan + 3))),
             profile.structure.size()); // up to and with the scan's header
}

// No window system is needed, since images are compared as cv::Mat. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestHeicRecovery)
#include "test_heic_recovery.moc"
