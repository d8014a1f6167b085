// Writes the seed inputs of every fuzz target, made from the test fixtures:
//   quillon-fuzz-seeds OUTDIR   ->  OUTDIR/<target>/seed-N
#include "fixtures.h"
#include "hostile_fixtures.h"
#include "heif_fixture.h"
#include "jpeg_transcode.h"

#include <QDir>
#include <QList>

#include <cstdio>

using namespace Fixtures;

namespace {

// A FAT12 card of 64 sectors of 512 bytes (one sector a cluster) holding
// `photo` under a long name, live or deleted, stored in two pieces.
QByteArray fat12Card(const QByteArray& photo, bool deleted)
{
    QByteArray card(64 * 512, '\0');
    // FAT stores its numbers low byte first, so 512 goes in as 00 02.
    auto put16 = [&](int at, int v) { card[at] = char(v & 0xFF); card[at + 1] = char(v >> 8); };
    auto put32 = [&](int at, qint64 v) { put16(at, int(v & 0xFFFF)); put16(at + 2, int(v >> 16)); };
    card[0] = char(0xEB);
    card[1] = 0x3C;
    card[2] = char(0x90);
    put16(11, 512);  // bytes a sector
    card[13] = 1;    // sectors a cluster
    put16(14, 1);    // reserved sectors
    card[16] = 1;    // tables
    put16(17, 16);   // root entries
    put16(19, 64);   // sectors
    card[21] = char(0xF8);
    put16(22, 1);    // sectors a table
    card[510] = 0x55;
    card[511] = char(0xAA);
    // Root directory in sector 2, data from sector 3 (cluster 2).
    const int clusters = (photo.size() + 511) / 512;
    // One reserved sector and one table come first, so the directory starts at byte 1024; its 16
    // entries of 32 bytes fill exactly one sector.
    const int dir = 2 * 512;
    const QString name = QStringLiteral("Photo.jpg");
    card[dir] = char(deleted ? 0xE5 : 0x41);
    // A long-name entry keeps its UTF-16 characters in separate runs, here five and then six.
    // "Photo" fills the first; the second gets ".jpg", a zero as terminator and 0xFFFF as padding.
    for (int i = 0; i < 5; ++i)
        put16(dir + 1 + 2 * i, i < name.size() ? name.at(i).unicode() : (i == name.size() ? 0 : 0xFFFF));
    card[dir + 11] = 0x0F;
    for (int i = 0; i < 6; ++i)
        put16(dir + 14 + 2 * i, 5 + i < name.size() ? name.at(5 + i).unicode() : (5 + i == name.size() ? 0 : 0xFFFF));
    const QByteArray shortName = deleted ? QByteArray("\xE5HOTO   JPG") : QByteArray("PHOTO   JPG");
    card.replace(dir + 32, 11, shortName);
    // The checksum ties the long name to its short entry. It is taken over the undeleted name even
    // on a deleted card, where the short entry's first byte has been overwritten with 0xE5.
    quint8 sum = 0;
    const QByteArray checked("PHOTO   JPG");
    for (int i = 0; i < 11; ++i)
        sum = quint8(((sum & 1) << 7) + (sum >> 1) + quint8(checked.at(i)));
    card[dir + 13] = char(sum);
    card[dir + 32 + 11] = 0x20;
    put16(dir + 32 + 26, 2);
    put32(dir + 32 + 28, photo.size());
    // The photo in two pieces with a cluster of zeros between them.
    const int first = clusters / 2 + 1;
    // Five clusters give first = 3 and the chain 2, 3, 4, 6, 7, with cluster 5 left as zeros. One
    // or two clusters leave no gap. The photo must stay within 60 clusters (30720 bytes), or the
    // last one falls behind the card's 64 sectors.
    QVector<int> chain;
    for (int i = 0; i < clusters; ++i)
        chain.append(i < first ? 2 + i : 3 + i);
    for (int i = 0; i < clusters; ++i) {
        const int cluster = chain.at(i);
        // Cluster 2 is sector 3, hence the + 1. The last piece may be shorter than 512 bytes, and
        // as many bytes are replaced as are put in, so the card keeps its size.
        card.replace((cluster + 1) * 512, qMin(512, photo.size() - i * 512), photo.mid(i * 512, 512));
        // A deleted card's table stays zero, as deleting frees the chain: only the first cluster
        // and the size in the directory are left to go by.
        if (!deleted) {
            const int next = i + 1 < clusters ? chain.at(i + 1) : 0xFFF;
            // Entries are 12 bits wide, so two of them share three bytes. Cluster 2 has the low 12
            // bits at byte 515, cluster 3 the high 12 bits at byte 516; the mask keeps the
            // neighbour's four bits in the shared byte.
            const int at = 512 + cluster * 3 / 2;
            const int v = (quint8(card[at]) | quint8(card[at + 1]) << 8);
            const int merged = (cluster & 1) ? ((v & 0x000F) | (next << 4)) : ((v & 0xF000) | next);
            put16(at, merged);
        }
    }
    return card;
}

void writeSeeds(const QDir& root, const QString& target, const QList<QByteArray>& seeds)
{
    // mkpath(".") makes the target's directory, parents included. Seeds are numbered from 0, and
    // higher numbers left by an earlier run are not removed.
    QDir dir(root.filePath(target));
    dir.mkpath(".");
    for (int i = 0; i < seeds.size(); ++i)
        writeFile(dir.filePath(QString("seed-%1").arg(i)), seeds[i]);
}

// Two files in one input, as splitFuzzInput reads them back.
QByteArray pair(const QByteArray& damaged, const QByteArray& sample)
{
    const int total = damaged.size() + sample.size();
    // The + 1 makes up for both divisions rounding down. With 100 damaged bytes of 301 the share
    // is 21773, which cuts at 100; 21772 would cut at 99. The cut is exact for totals below 65535
    // and may fall a little late above that.
    const quint32 share = total == 0 ? 0 : quint32(qint64(damaged.size()) * 65535 / total) + 1;
    QByteArray input;
    // With an empty sample the share comes to 65536, which does not fit two bytes and would be
    // stored as 0, so it is held at 65535: everything goes to the first file.
    input.append(char(qMin<quint32>(share, 65535) >> 8)).append(char(qMin<quint32>(share, 65535) & 0xFF));
    return input + damaged + sample;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const QByteArray camera = cameraJpeg(160, 120, 1);
    QByteArray brokenFrame = camera;
    breakFrameHeader(brokenFrame);
    const QByteArray small = jpeg(48, 32, 2);
    const QByteArray raw = rawLike({jpeg(40, 30, 3), jpegOfExactSize(5200, 64, 48, 4)}, 256);
    const QByteArray heic = heicLike(jpegOfExactSize(5100, 64, 48, 5), "heic", jpeg(32, 24, 6));

    // The leading byte picks the minimum length in the target: 0, 5000 or 5001 for 0, 1 and 2. The
    // JPEG sizes asked for in raw and heic, 5200 and 5100, lie just above the last two.
    writeSeeds(root, "fuzz_carving", {QByteArray(1, 0) + camera, QByteArray(1, 1) + raw,
                                      QByteArray(1, 2) + heic, QByteArray(1, 0) + brokenFrame});
    writeSeeds(root, "fuzz_exif_thumbnail", {camera, brokenFrame, exifApp1(small)});
    writeSeeds(root, "fuzz_heic_preview", {heic, raw});
    writeSeeds(root, "fuzz_metadata", {withExifThumbnail(small, jpeg(16, 12, 7), 6),
                                       cameraExifApp1(jpeg(16, 12, 8), 48, 32, 6), camera.left(2000),
                                       encode(patternImage(8, 8), ".tiff"), heic});
    writeSeeds(root, "fuzz_headers", {camera.left(400), encode(patternImage(8, 8), ".png"),
                                      encode(patternImage(8, 8), ".bmp"), encode(patternImage(8, 8), ".tiff"),
                                      QByteArray("P6\n8 8\n255\n") + QByteArray(192, 'x'), heic.left(64)});
    writeSeeds(root, "fuzz_jpeg_sample_splice",
               {pair(zeroedInFrontOfScan(cameraJpeg(160, 120, 7)), camera), pair(brokenFrame, cameraJpeg(160, 120, 8)),
                pair(zeroedInFrontOfScan(small), jpeg(48, 32, 9))});
    // Camera-like photos (4:2:2, restart markers, an Exif thumbnail) damaged
    // each way the structure recovery reads.
    const QByteArray photo = cameraLikeJpeg(patternImage(96, 64, 11), 80, 3);
    // The Exif segment goes in right after the two bytes of the start marker, where readers look
    // for it.
    const QByteArray camera422 = photo.left(2) + cameraExifApp1(jpeg(32, 24, 12), 96, 64) + photo.mid(2);
    const int scan = mainScanPos(camera422);
    QByteArray frameZeroed = camera422;
    breakFrameHeader(frameZeroed);
    // Blanked stretches keep their length, so the scan stays at its offset, while the "junk"
    // prefix and mid(2) shift everything. The list is used again for fuzz_jpeg_recovery.
    const QList<QByteArray> damaged{camera422,
                                    QByteArray("junk") + camera422,
                                    camera422.mid(2),
                                    frameZeroed,
                                    camera422.left(camera422.size() * 3 / 5),
                                    zeroedInFrontOfScan(camera422),
                                    QByteArray(scan, '\0') + camera422.mid(scan),
                                    zeroedInFrontOfScan(jpegWithOwnTables(48, 32, 13))};
    writeSeeds(root, "fuzz_jpeg_structure", damaged);
    // Progressive ones as well: cut, and with a scan's header zeroed, whose
    // coefficients the share of what arrived is measured from.
    const QByteArray progressive = progressiveJpeg(camera422);
    QByteArray headerZeroed = progressive;
    // The search for the second marker starts two bytes past the first. If there is none,
    // headerZeroed stays equal to the progressive photo.
    const int secondScan =
        progressive.indexOf(QByteArray("\xFF\xDA", 2), progressive.indexOf(QByteArray("\xFF\xDA", 2)) + 2);
    if (secondScan > 0)
        headerZeroed.replace(secondScan, 8, QByteArray(8, '\0'));
    writeSeeds(root, "fuzz_jpeg_recovery", damaged + QList<QByteArray>{progressive.left(progressive.size() * 3 / 5), headerZeroed});
    const HeifGridFixture grid = heifGrid(2, 3, 64, 160, 100, 1);
    QByteArray lostMeta = grid.bytes;
    // The box is blanked and not cut out, so the picture data keeps the offsets that the intact
    // copy's structure gives.
    lostMeta.replace(int(grid.metaPos), int(grid.metaSize), QByteArray(int(grid.metaSize), 0));
    writeSeeds(root, "fuzz_heic_sample_splice",
               {pair(heicLike(jpegOfExactSize(5100, 64, 48, 10)), heic), pair(heic, QByteArray("ftyp")),
                pair(lostMeta, grid.bytes)});
    const cv::Mat picture = patternImage(24, 16, 11);
    writeSeeds(root, "fuzz_format_jpg", {camera, brokenFrame, small, HostileFixtures::nearLimitSegments(3, true)});
    writeSeeds(root, "fuzz_format_png", {encode(picture, ".png"), encode(patternImage(24, 16, 12, CV_16UC3), ".png")});
    writeSeeds(root, "fuzz_format_tiff", {encode(picture, ".tiff"), HostileFixtures::bigTiff(40, 30),
                                          HostileFixtures::tiffWithDuplicateWidth(100000, 40, 30)});
    writeSeeds(root, "fuzz_format_bmp", {encode(picture, ".bmp")});
    writeSeeds(root, "fuzz_format_webp", {encode(picture, ".webp")});
    writeSeeds(root, "fuzz_format_jp2", {encode(patternImage(128, 128, 14), ".jp2")});
    writeSeeds(root, "fuzz_format_pnm", {encode(picture, ".ppm"), encode(patternImage(24, 16, 15, CV_8UC1), ".pgm"), encode(picture, ".pam"),
                                         HostileFixtures::paddedPam(4, 3)});
    writeSeeds(root, "fuzz_format_heic", {heic, heicLike(small), grid.bytes});
    writeSeeds(root, "fuzz_format_cr2", {raw, rawLike({jpegOfExactSize(5200, 64, 48, 13)}, 64)});
    QByteArray junk = grid.bytes;
    // Everything behind byte 24 moves back by 512 bytes while the stored locations still name the
    // old places.
    junk.insert(24, QByteArray(512, char(0x77)));
    QByteArray noIloc = grid.bytes;
    noIloc.replace(int(grid.ilocPos), int(grid.ilocSize), QByteArray(int(grid.ilocSize), 0));
    writeSeeds(root, "fuzz_heif_boxes", {grid.bytes, junk, noIloc, heic});
    // The leading 3 selects four-byte length fields and an extent starting at 0. The + 8 steps
    // over the mdat box header; the second seed starts 40 bytes in front of that box instead.
    writeSeeds(root, "fuzz_hevc_nal", {QByteArray(1, 3) + grid.bytes.mid(int(grid.mdatPos) + 8),
                                       QByteArray(1, 3) + noIloc.mid(int(grid.mdatPos) - 40)});
    writeSeeds(root, "fuzz_card_scan", {fat12Card(jpeg(40, 30, 16), false), fat12Card(jpeg(48, 32, 17), true)});
    QByteArray rle("BM", 2);
    rle += QByteArray::fromHex("000000000000000036040000280000000800000004000000010008000100000000000000");
    rle += QByteArray(16, 0) + QByteArray(1024, char(0x40)) + QByteArray::fromHex("04070002030405000000040900000001");
    // The small text pictures are complete: 2 x 2 pixels of three samples take 12 numbers, and 3 x
    // 2 bits take six digits, which P1 allows without spaces. The JPEG 2000 file is cut at 3000
    // bytes so that a longer one ends early.
    writeSeeds(root, "fuzz_picture_readers",
               {encode(picture, ".bmp"), encode(patternImage(24, 16, 16, CV_8UC4), ".bmp"),
                encode(patternImage(24, 16, 17, CV_8UC1), ".bmp"), rle, encode(picture, ".ppm"),
                encode(patternImage(24, 16, 18, CV_16UC1), ".pgm"), encode(patternImage(24, 16, 19, CV_8UC4), ".pam"),
                QByteArray("P3\n2 2\n255\n1 2 3 4 5 6\n7 8 9 10 11 12\n"), QByteArray("P1\n3 2\n010101\n"),
                encode(patternImage(64, 64, 20), ".jp2").left(3000)});
    writeSeeds(root, "fuzz_heic_tiles", {grid.bytes, junk, noIloc, grid.bytes.left(grid.bytes.size() - 200)});
    QByteArray headLost = grid.bytes;
    // Everything in front of the second tile offset is blanked in place, so what follows can still
    // be found where it was.
    headLost.replace(0, int(grid.tileOffsets[1]), QByteArray(int(grid.tileOffsets[1]), 0));
    // The damaged file comes first, as the target splits it. In the last pair the damaged part
    // starts at mdat and the healthy one stops there, so the structure comes from one and the
    // picture data from the other.
    writeSeeds(root, "fuzz_heic_rebuild", {pair(lostMeta, grid.bytes), pair(headLost, grid.bytes),
                                           pair(grid.bytes.mid(int(grid.mdatPos)), grid.bytes.left(int(grid.mdatPos)))});
    return 0;
}
