/*
 * Assembles a little-endian TIFF/DNG file in memory from a BGR photo. Tags are collected as
 * entries, which ifd() serialises into a directory for a given file offset, and uncompressedDng()
 * joins header, directories, optional preview and sensor data. Since the directories must hold the
 * offsets of data that follows them, they are built once to learn their size and again with the
 * real offsets. This works only while filling in an offset leaves a directory's size unchanged.
 */
#include "dng_fixture.h"

#include <QVector>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace Fixtures {

namespace {

struct Entry
{
    quint16 tag;
    quint16 type;
    quint32 count;
    QByteArray value; // little-endian, count values of the type
};

// Only the low 16 bits are kept, so callers must pass values up to 65535.
QByteArray le16(quint32 v) { QByteArray b(2, 0); qToLittleEndian(quint16(v), b.data()); return b; }
QByteArray le32(quint32 v) { QByteArray b(4, 0); qToLittleEndian(v, b.data()); return b; }

Entry shortEntry(quint16 tag, QVector<quint32> values)
{
    QByteArray v;
    for (quint32 x : values)
        v += le16(x);
    return {tag, 3, quint32(values.size()), v};
}
Entry longEntry(quint16 tag, QVector<quint32> values)
{
    QByteArray v;
    for (quint32 x : values)
        v += le32(x);
    return {tag, 4, quint32(values.size()), v};
}
Entry byteEntry(quint16 tag, QVector<quint32> values)
{
    QByteArray v;
    for (quint32 x : values)
        v += char(x);
    return {tag, 1, quint32(values.size()), v};
}
Entry asciiEntry(quint16 tag, const QByteArray& text)
{
    // The count includes the terminating zero, as TIFF requires for text: "Fixture" is stored with
    // a count of 8.
    return {tag, 2, quint32(text.size() + 1), text + QByteArray(1, 0)};
}
Entry rationalEntry(quint16 tag, quint16 type, QVector<double> values)
{
    QByteArray v;
    for (double x : values) {
        // Each number becomes a fraction over 10000, so four decimals survive: -1.5372 is stored
        // as -15372 / 10000. The cast through qint32 keeps the two's complement bytes, which lets
        // the same code write signed (10) and unsigned (5) rationals.
        v += le32(quint32(qint32(std::lround(x * 10000))));
        v += le32(10000);
    }
    return {tag, type, quint32(values.size()), v};
}

// An IFD at `at` whose entries' long values go right after it; `next` is the
// offset of the next IFD.
QByteArray ifd(QVector<Entry> entries, quint32 at, quint32 next = 0)
{
    // TIFF wants entries in ascending tag order. Sorting the copy here lets callers append tags in
    // any order and keep their own indexes into the list.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    QByteArray table = le16(quint32(entries.size()));
    QByteArray extra;
    // Long values start behind the 2-byte count, the 12-byte entries and the 4-byte next offset.
    // With 18 entries at offset 8 that is 8 + 2 + 216 + 4 = 230.
    const quint32 extraStart = at + 2 + 12 * quint32(entries.size()) + 4;
    for (const Entry& e : entries) {
        table += le16(e.tag) + le16(e.type) + le32(e.count);
        // A value of up to four bytes sits in the entry itself, padded at the end; a longer one
        // goes to extra, and the entry holds its offset from the start of the file. That is why a
        // table is valid only at the `at` it was built for.
        if (e.value.size() <= 4) {
            table += e.value + QByteArray(4 - e.value.size(), 0);
        } else {
            table += le32(extraStart + quint32(extra.size()));
            extra += e.value;
            // An odd-length value gets a padding byte, so the next one starts at an even offset.
            if (extra.size() & 1)
                extra += char(0);
        }
    }
    return table + le32(next) + extra;
}

QVector<Entry> dngTags()
{
    // The camera's colours are linear sRGB: its matrix is XYZ (D65) to sRGB.
    return {byteEntry(50706, {1, 4, 0, 0}), asciiEntry(271, "Quillon"), asciiEntry(272, "Fixture"),
            asciiEntry(50708, "Quillon Fixture"),
            rationalEntry(50721, 10, {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570}),
            shortEntry(50778, {21}), rationalEntry(50728, 5, {1.0, 1.0, 1.0})};
}

} // namespace

DngFixture uncompressedDng(const cv::Mat& photo, const QByteArray& preview, int previewWidth, int previewHeight)
{
    DngFixture f;
    // An odd last column or row is dropped, so that the mosaic consists of whole 2 x 2 cells.
    const int width = photo.cols & ~1;
    const int height = photo.rows & ~1;
    // The mosaic: R G / G B of linear light, 16 bits.
    QByteArray raw(width * height * 2, Qt::Uninitialized);
    quint16 lut[256];
    // Undoes a display gamma of 2.2: 0 stays 0 and 255 becomes 60000, below the 65535 written in
    // the last raw tag.
    for (int i = 0; i < 256; ++i)
        lut[i] = quint16(std::lround(std::pow(i / 255.0, 2.2) * 60000.0));
    for (int y = 0; y < height; ++y) {
        const cv::Vec3b* row = photo.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            // Picks a BGR index by position: even rows alternate red (2) and green (1), odd rows
            // green (1) and blue (0).
            const int channel = (y & 1) == 0 ? ((x & 1) == 0 ? 2 : 1) : ((x & 1) == 0 ? 1 : 0);
            qToLittleEndian(lut[row[x][channel]], raw.data() + 2 * (qint64(y) * width + x));
        }
    }
    const quint32 rawIfdAt = 8;
    // The entry at index 6 is a placeholder for the offset of the sensor data and is replaced by
    // position below. Insert new tags after it, or change that index too.
    QVector<Entry> rawTags{longEntry(254, {0}), longEntry(256, {quint32(width)}), longEntry(257, {quint32(height)}),
                           shortEntry(258, {16}), shortEntry(259, {1}), shortEntry(262, {32803}),
                           longEntry(273, {0}), shortEntry(277, {1}), longEntry(278, {quint32(height)}),
                           longEntry(279, {quint32(raw.size())}), shortEntry(284, {1}),
                           shortEntry(33421, {2, 2}), byteEntry(33422, {0, 1, 1, 2}), longEntry(50717, {65535})};
    QByteArray header = QByteArray("II") + le16(42);
    if (preview.isEmpty()) {
        rawTags += dngTags();
        // The first pass only measures. The offset is a single 32-bit value stored inside its
        // entry, so the second table has the same length and dataAt stays right.
        QByteArray table = ifd(rawTags, rawIfdAt);
        const quint32 dataAt = quint32(8 + table.size());
        rawTags[6] = longEntry(273, {dataAt});
        table = ifd(rawTags, rawIfdAt);
        f.bytes = header + le32(rawIfdAt) + table + raw;
        f.rawOffset = dataAt;
    } else {
        // IFD0: the preview, its sub-IFD the sensor data, as cameras write them.
        QVector<Entry> previewTags{longEntry(254, {1}), longEntry(256, {quint32(previewWidth)}),
                                   longEntry(257, {quint32(previewHeight)}),
                                   shortEntry(258, {8, 8, 8}), shortEntry(259, {7}), shortEntry(262, {6}),
                                   longEntry(273, {0}), shortEntry(277, {3}), longEntry(278, {quint32(previewHeight)}),
                                   longEntry(279, {quint32(preview.size())}), longEntry(330, {0})};
        previewTags += dngTags();
        const int previewTableSize = ifd(previewTags, 8).size();
        // The order in the file is header, preview directory, raw directory, preview, sensor data.
        // Each start is the previous start plus its size, and the concatenation below must keep
        // the same order and the same padding byte.
        const quint32 subAt = quint32(8 + previewTableSize);
        const int rawTableSize = ifd(rawTags, subAt).size();
        const quint32 previewAt = subAt + quint32(rawTableSize);
        const quint32 dataAt = previewAt + quint32(preview.size() + (preview.size() & 1));
        previewTags[6] = longEntry(273, {previewAt});
        // Indexes 6 and 10 are the placeholders in previewTags; the DNG tags were appended behind
        // them and so don't shift them.
        previewTags[10] = longEntry(330, {subAt});
        rawTags[6] = longEntry(273, {dataAt});
        f.bytes = header + le32(8) + ifd(previewTags, 8) + ifd(rawTags, subAt) + preview
                  + QByteArray(preview.size() & 1, 0) + raw;
        f.rawOffset = dataAt;
        f.previewOffset = previewAt;
        f.previewLength = preview.size();
    }
    f.rawLength = raw.size();
    return f;
}

} // namespace Fixtures
