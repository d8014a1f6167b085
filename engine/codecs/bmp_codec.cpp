// BMP, read by our own bounds-checked reader: palette (1, 4, 8 bits, also
// run-length coded), 16, 24 and 32 bits with or without bit fields. A file
// cut short gives the rows it holds (stored from the bottom up, so these are
// the lower rows), the rest grey. Written as 8-bit grey, 24-bit colour or
// 32-bit colour with alpha.
#include "codec_parts.h"

#include "byte_reader.h"
#include "repair_result.h"

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <limits>
#include <vector>

namespace {

enum Compression : quint32 { Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, AlphaBitFields = 6 };

struct BmpHeader
{
    qint64 width = 0, height = 0;
    bool topDown = false;
    int bits = 0;
    quint32 compression = Rgb;
    qint64 pixelOffset = 0;
    quint32 masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha
    std::vector<cv::Vec3b> palette;  // BGR
    bool greyPalette = false;
};

// Fills h from the file and info headers, whose numbers are little-endian. The 26 bytes asked for
// first are the 14-byte file header and the smallest info header of 12.
bool readBmpHeader(const ByteReader& r, BmpHeader& h)
{
    if (!r.startsWith("BM") || !r.has(0, 26))
        return false;
    h.pixelOffset = r.u32(10, false);
    const quint32 infoSize = r.u32(14, false);
    int paletteEntryBytes = 4;
    qint64 colours = 0;
    // The oldest header form: 16-bit unsigned sizes, so always bottom-up, and palette entries of
    // three bytes.
    if (infoSize == 12) {
        h.width = r.u16(18, false);
        h.height = r.u16(20, false);
        h.bits = int(r.u16(24, false));
        paletteEntryBytes = 3;
    } else if (infoSize >= 40 && r.has(14, 40)) {
        const qint32 width = qint32(r.u32(18, false));
        const qint32 height = qint32(r.u32(22, false));
        // The smallest 32-bit height is refused because its magnitude, 2^31, would not fit the int
        // the image size is made of.
        if (width <= 0 || height == 0 || height == std::numeric_limits<qint32>::min())
            return false;
        h.width = width;
        h.topDown = height < 0;
        h.height = qAbs(qint64(height));
        h.bits = int(r.u16(28, false));
        h.compression = r.u32(30, false);
        colours = r.u32(46, false);
        if (h.compression == BitFields || h.compression == AlphaBitFields) {
            for (int i = 0; i < 4; ++i)
                h.masks[i] = r.has(54 + 4 * i, 4) ? r.u32(54 + 4 * i, false) : 0;
            // A header shorter than 56 bytes has no alpha mask; the four bytes read for it belong
            // to whatever follows the three colour masks.
            if (infoSize < 56 && h.compression == BitFields)
                h.masks[3] = 0;
        } else if (h.bits == 16) {
            h.masks[0] = 0x7C00;
            h.masks[1] = 0x03E0;
            h.masks[2] = 0x001F;
        } else if (h.bits == 32) {
            h.masks[0] = 0xFF0000;
            h.masks[1] = 0xFF00;
            h.masks[2] = 0xFF;
        }
    } else {
        return false;
    }
    const bool supported = (h.compression == Rgb && (h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 16
                                                     || h.bits == 24 || h.bits == 32))
                           || (h.compression == Rle8 && h.bits == 8) || (h.compression == Rle4 && h.bits == 4)
                           || ((h.compression == BitFields || h.compression == AlphaBitFields)
                               && (h.bits == 16 || h.bits == 32));
    if (!supported || h.width <= 0 || h.height <= 0)
        return false;
    if (h.bits <= 8) {
        const qint64 most = qint64(1) << h.bits;
        const qint64 count = colours > 0 && colours < most ? colours : most;
        const qint64 at = 14 + infoSize;
        h.greyPalette = true;
        // The palette gets an entry for each index the bits can form, so no pixel can index past
        // its end; entries the file does not give are black and do not count against a grey
        // palette.
        for (qint64 i = 0; i < most; ++i) {
            const qint64 entry = at + i * paletteEntryBytes;
            cv::Vec3b bgr(0, 0, 0);
            if (i < count && r.has(entry, 3))
                bgr = cv::Vec3b(r.at(entry), r.at(entry + 1), r.at(entry + 2));
            h.greyPalette = h.greyPalette && (i >= count || (bgr[0] == bgr[1] && bgr[1] == bgr[2]));
            h.palette.push_back(bgr);
        }
    }
    return true;
}

// A value under a bit mask, scaled to 8 bits.
uchar masked(quint32 value, quint32 mask)
{
    if (mask == 0)
        return 0;
    // Example: mask 0x7C00 gives a shift of 10 and a top of 31, so the value 0x4000 becomes 16 *
    // 255 / 31 = 131.
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    const quint32 top = mask >> shift;
    return uchar(((value & mask) >> shift) * 255 / top);
}

void setPixel(cv::Mat& image, int y, int x, const cv::Vec3b& bgr, uchar alpha = 255)
{
    uchar* p = image.ptr<uchar>(y) + size_t(x) * image.channels();
    if (image.channels() == 1) {
        p[0] = bgr[0];
        return;
    }
    p[0] = bgr[0];
    p[1] = bgr[1];
    p[2] = bgr[2];
    if (image.channels() == 4)
        p[3] = alpha;
}

// Uncompressed rows, in file order; the count of rows that were there whole.
int readRows(const ByteReader& r, const BmpHeader& h, cv::Mat& image)
{
    // Rows are padded to four bytes: three 24-bit pixels take 72 bits, so (72 + 31) / 32 * 4 = 12
    // bytes, three of them padding.
    const qint64 stride = ((h.width * h.bits + 31) / 32) * 4;
    const int bytesPerPixel = h.bits / 8;
    int done = 0;
    for (qint64 i = 0; i < h.height; ++i, ++done) {
        const qint64 at = h.pixelOffset + i * stride;
        if (!r.has(at, stride))
            break;
        const quint8* row = r.bytes(at);
        const int y = int(h.topDown ? i : h.height - 1 - i);
        if (h.bits == 24) {
            // The file's order is blue, green, red, as in the three-channel image, so the row is
            // copied whole.
            std::memcpy(image.ptr<uchar>(y), row, size_t(h.width) * 3);
            continue;
        }
        for (qint64 x = 0; x < h.width; ++x) {
            if (h.bits <= 8) {
                const qint64 bit = x * h.bits;
                // The leftmost pixel is in the highest bits: at 4 bits, pixel 1 starts at bit 4,
                // is shifted by 8 - 4 - 4 = 0 and gets the low half of byte 0.
                const int index = (row[bit / 8] >> (8 - h.bits - bit % 8)) & ((1 << h.bits) - 1);
                setPixel(image, y, int(x), h.palette[size_t(index)]);
            } else if (h.bits == 24) {
                const quint8* p = row + x * 3;
                setPixel(image, y, int(x), cv::Vec3b(p[0], p[1], p[2]));
            } else {
                const quint8* p = row + x * bytesPerPixel;
                const quint32 v = bytesPerPixel == 2 ? quint32(p[0] | (p[1] << 8))
                                                     : quint32(p[0] | (p[1] << 8) | (p[2] << 16)) | (quint32(p[3]) << 24);
                setPixel(image, y, int(x), cv::Vec3b(masked(v, h.masks[2]), masked(v, h.masks[1]), masked(v, h.masks[0])),
                         h.masks[3] != 0 ? masked(v, h.masks[3]) : 255);
            }
        }
    }
    return done;
}

// Run-length coded rows (RLE8, RLE4); the rows finished before the data ran
// out or broke.
int readRunLengthRows(const ByteReader& r, const BmpHeader& h, cv::Mat& image)
{
    qint64 pos = h.pixelOffset;
    qint64 x = 0, line = 0; // line counts from the first row stored
    const bool four = h.bits == 4;
    auto put = [&](int index) {
        // Pixels past the row's end are dropped but still move x on, since the stream may overrun
        // the size in the header.
        if (x < h.width && line < h.height)
            setPixel(image, int(h.topDown ? line : h.height - 1 - line), int(x), h.palette[size_t(index)]);
        ++x;
    };
    while (line < h.height && r.has(pos, 2)) {
        const int count = r.at(pos), value = r.at(pos + 1);
        pos += 2;
        if (count > 0) {
            // In the 4-bit form a run alternates between two indexes: count 5 with value 0x12
            // gives 1, 2, 1, 2, 1.
            for (int i = 0; i < count; ++i)
                put(four ? ((i & 1) ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++line;
        } else if (value == 1) { // end of picture
            // An end mark counts as a complete picture even if rows were skipped; pixels never set
            // keep the fill.
            return int(h.height);
        } else if (value == 2) { // move
            if (!r.has(pos, 2))
                break;
            x += r.at(pos);
            line += r.at(pos + 1);
            pos += 2;
        } else { // `value` pixels as they are, padded to a 16-bit boundary
            const qint64 bytes = four ? (value + 1) / 2 : value;
            if (!r.has(pos, bytes))
                break;
            for (int i = 0; i < value; ++i) {
                const int b = r.at(pos + (four ? i / 2 : i));
                put(four ? ((i & 1) ? b & 15 : b >> 4) : b);
            }
            // Five 4-bit pixels take three bytes, and one more is skipped to reach an even count.
            pos += bytes + (bytes & 1);
        }
    }
    // A move can carry line past the last row, hence the limit. A row cut off halfway is not
    // counted, though its pixels are drawn.
    return int(qMin(line, h.height));
}

} // namespace

PictureDecode decodeBmpPicture(const char* data, qint64 size, PixelLayout layout, const DecodeLimits& limits)
{
    PictureDecode result;
    const ByteReader r(data, size);
    BmpHeader h;
    if (!readBmpHeader(r, h)) {
        result.error = QStringLiteral("not a BMP header this reader knows");
        return result;
    }
    // Checked before the image is allocated, so a small file that claims huge sizes does not get a
    // huge buffer.
    if (pixelProduct(quint64(h.width), quint64(h.height)) > limits.maxPixels) {
        result.error = QStringLiteral("the header claims too many pixels");
        return result;
    }
    // Alpha is kept just for 32-bit pixels with an alpha mask; the alpha bits of a 16-bit file are
    // dropped.
    const int channels = h.bits <= 8 ? (h.greyPalette ? 1 : 3) : (h.masks[3] != 0 && h.bits == 32 ? 4 : 3);
    cv::Mat image(int(h.height), int(h.width), CV_MAKETYPE(CV_8U, channels));
    // Must come before the readers, which leave missing rows and skipped pixels untouched.
    PictureFill::fillGrey(image);
    const bool runLength = h.compression == Rle8 || h.compression == Rle4;
    const int rows = runLength ? readRunLengthRows(r, h, image) : readRows(r, h, image);
    if (rows <= 0) {
        result.error = QStringLiteral("no row of pixels in the file");
        return result;
    }
    result.fraction = double(rows) / double(h.height);
    result.image = PictureFill::inLayout(image, layout);
    if (result.partial()) {
        result.recovery = Recovery::PartialRows;
        result.error = QStringLiteral("the file ends after %1 of %2 rows").arg(rows).arg(h.height);
    }
    return result;
}

bool encodeBmpPicture(const cv::Mat& image, QByteArray& out)
{
    cv::Mat source = image;
    // 16-bit values are divided by 257, so 65535 becomes 255; other depths are taken to run from 0
    // to 1.
    if (source.depth() != CV_8U)
        source.convertTo(source, CV_8U, source.depth() == CV_16U ? 1.0 / 257.0 : 255.0);
    const int channels = source.channels();
    if (channels != 1 && channels != 3 && channels != 4)
        return false;
    const int bits = channels * 8;
    const quint32 infoSize = channels == 4 ? 108 : 40;
    const quint32 paletteBytes = channels == 1 ? 256 * 4 : 0;
    const qint64 stride = ((qint64(source.cols) * bits + 31) / 32) * 4;
    // The pixels start at 1078 for grey (14 + 40 + 1024), 54 for colour and 122 with alpha.
    const quint32 offset = 14 + infoSize + paletteBytes;
    const qint64 total = offset + stride * source.rows;
    // The size is cast to int for the buffer below, so anything larger is refused before out is
    // touched.
    if (total > 0x7FFFFFFF)
        return false;
    // Every byte is written below (the header's, the rows' and their
    // padding): zeroing a camera-sized picture first costs a pass over it.
    out = QByteArray(int(total), Qt::Uninitialized);
    std::memset(out.data(), 0, offset);
    auto put16 = [&out](int at, quint32 v) { out[at] = char(v); out[at + 1] = char(v >> 8); };
    auto put32 = [&out](int at, quint32 v) { for (int i = 0; i < 4; ++i) out[at + i] = char(v >> (8 * i)); };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, quint32(total));
    put32(10, offset);
    put32(14, infoSize);
    put32(18, quint32(source.cols));
    put32(22, quint32(source.rows));
    put16(26, 1);
    put16(28, quint32(bits));
    // Only the 4-channel form needs masks; the ones written below match the image's byte order,
    // blue first and alpha last.
    put32(30, channels == 4 ? BitFields : Rgb);
    put32(34, quint32(stride * source.rows));
    put32(38, 2835); // 72 dpi
    put32(42, 2835);
    if (channels == 1)
        put32(46, 256);
    if (channels == 4) {
        put32(54, 0x00FF0000);
        put32(58, 0x0000FF00);
        put32(62, 0x000000FF);
        put32(66, 0xFF000000);
        put32(70, 0x73524742); // sRGB
    }
    for (int i = 0; i < int(paletteBytes / 4); ++i) {
        const int at = int(14 + infoSize) + 4 * i;
        // Index i stands for grey level i, so the image's own values can be written as indexes.
        // The fourth byte stays zero from the memset.
        out[at] = out[at + 1] = out[at + 2] = char(i);
    }
    const size_t rowBytes = size_t(source.cols) * size_t(channels);
    for (int y = 0; y < source.rows; ++y) {
        // The positive height in the header means bottom-up rows, so image row 0 goes last in the
        // file.
        char* row = out.data() + offset + stride * (source.rows - 1 - y);
        std::memcpy(row, source.ptr<uchar>(y), rowBytes);
        // The buffer starts uninitialised, so padding must be cleared here: five grey pixels in a
        // stride of eight leave three bytes.
        std::memset(row + rowBytes, 0, size_t(stride) - rowBytes);
    }
    return true;
}
