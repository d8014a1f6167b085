// Reading PNG through libspng (png_writer.cpp writes it). Rows are decoded one at a time, so a file cut short or
// damaged gives its rows up to the damage. A wrong CRC does not end the
// picture while the data still inflates; when the chunks themselves break
// off, the image data that is there is gathered into one chunk and decoded
// again.
#include "codec_parts.h"

#include "byte_reader.h"
#include "repair_result.h"

#include <opencv2/imgproc.hpp>

#include <memory>
#include <spng.h>
#include <zlib.h>

namespace {

using Context = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

constexpr size_t kChunkLimit = size_t(64) << 20; // one ancillary chunk
constexpr size_t kChunkCacheLimit = size_t(128) << 20;

// What libspng is asked to deliver and the matrix type that receives it. Both must have the same
// bytes per pixel, since rows are decoded straight into the matrix.
struct Plan
{
    int format = SPNG_FMT_PNG;
    int flags = 0;
    int type = CV_8UC3;
    bool swapRedBlue = true;
};

Plan planFor(const spng_ihdr& header, bool hasTransparency, PixelLayout layout)
{
    Plan plan;
    const bool deep = header.bit_depth == 16;
    // Every colour type comes out as 8-bit RGB here, with no transparency applied.
    if (layout == PixelLayout::Colour) {
        plan.format = SPNG_FMT_RGB8;
        plan.type = CV_8UC3;
        return plan;
    }
    switch (header.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
        // Samples of 1, 2 or 4 bits are packed several to a byte in the file's own format, so they
        // are expanded to one byte each to fit the matrix.
        plan.format = header.bit_depth < 8 ? SPNG_FMT_G8 : SPNG_FMT_PNG;
        plan.type = deep ? CV_16UC1 : CV_8UC1;
        plan.swapRedBlue = false;
        break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
    case SPNG_COLOR_TYPE_INDEXED:
        if (hasTransparency) {
            plan.format = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
            plan.flags = SPNG_DECODE_TRNS;
            plan.type = deep ? CV_16UC4 : CV_8UC4;
        } else {
            // Palette indices have to be expanded to colours, as the matrix has three samples per
            // pixel and an index is only one.
            plan.format = header.color_type == SPNG_COLOR_TYPE_INDEXED ? SPNG_FMT_RGB8 : SPNG_FMT_PNG;
            plan.type = deep ? CV_16UC3 : CV_8UC3;
        }
        break;
    // Grey with alpha is widened to four channels, which keeps the alpha in a layout the rest of
    // the code handles.
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        plan.format = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        plan.type = deep ? CV_16UC4 : CV_8UC4;
        break;
    default: // colour with alpha
        plan.format = SPNG_FMT_PNG;
        plan.type = deep ? CV_16UC4 : CV_8UC4;
        break;
    }
    return plan;
}

// Adam7's passes, as shares of the picture.
constexpr double kPassShare[7] = {1.0 / 64, 1.0 / 64, 1.0 / 32, 1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2};

// The outcome of one decoding pass over the data. The image stays empty when no share of it can be
// credited, even if the header was read.
struct RowsRead
{
    cv::Mat image;
    double fraction = 0.0;
    bool complete = false;
    QString error;
};

RowsRead readRows(const char* data, qint64 size, PixelLayout layout, const DecodeLimits& limits)
{
    RowsRead read;
    // The checksum at the end of the zlib stream is ignored, so a mismatch there does not discard
    // pixels that inflated.
    Context ctx(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32), spng_ctx_free);
    if (!ctx)
        return read;
    // Critical and ancillary chunks with a wrong CRC are used as they are.
    spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
    // Sides are held to 16,777,216 pixels, which also keeps the later casts of width and height to
    // int in range.
    spng_set_image_limits(ctx.get(), 1u << 24, 1u << 24);
    spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkCacheLimit);
    spng_set_png_buffer(ctx.get(), data, size_t(size));
    spng_ihdr header{};
    int error = spng_get_ihdr(ctx.get(), &header);
    if (error != 0) {
        read.error = QString::fromLatin1(spng_strerror(error));
        return read;
    }
    if (pixelProduct(header.width, header.height) > limits.maxPixels) {
        read.error = QStringLiteral("the header claims too many pixels");
        return read;
    }
    spng_trns transparency{};
    // Any failure to get a tRNS chunk, not just its absence, counts as no transparency.
    const bool hasTransparency = spng_get_trns(ctx.get(), &transparency) == 0;
    const Plan plan = planFor(header, hasTransparency, layout);
    size_t imageSize = 0;
    // Checked before the matrix is created, so that a small file with a huge claimed size cannot
    // cause the allocation.
    if (spng_decoded_image_size(ctx.get(), plan.format, &imageSize) != 0
        || qint64(imageSize) > limits.maxAllocation) {
        read.error = QStringLiteral("the picture is larger than the decoder may allocate");
        return read;
    }
    cv::Mat image(int(header.height), int(header.width), plan.type);
    const size_t rowBytes = size_t(image.cols) * image.elemSize();
    const bool interlaced = header.interlace_method != 0;
    // Interlaced passes scatter pixels over the whole picture, so the grey goes in first and
    // whatever never arrives stays grey.
    if (interlaced)
        PictureFill::fillGrey(image);
    // With the progressive flag and no buffer this call only prepares decoding; the loop then
    // fetches the rows.
    error = spng_decode_image(ctx.get(), nullptr, 0, plan.format, plan.flags | SPNG_DECODE_PROGRESSIVE);
    int rowsDone = 0;
    int passesDone = 0;
    while (error == 0) {
        spng_row_info row{};
        if (spng_get_row_info(ctx.get(), &row) != 0)
            break;
        // Being in pass k means that passes 0 to k - 1 are finished, so the number of the current
        // pass is the count of finished ones.
        if (interlaced && row.pass > passesDone)
            passesDone = row.pass;
        error = spng_decode_row(ctx.get(), image.ptr(int(row.row_num)), rowBytes);
        // libspng returns SPNG_EOI together with the last row, so that row counts too. A row that
        // fails is not counted.
        if (error == 0 || error == SPNG_EOI)
            rowsDone = int(row.row_num) + 1;
    }
    read.complete = error == SPNG_EOI;
    if (!read.complete)
        read.error = QString::fromLatin1(spng_strerror(error));
    if (read.complete) {
        read.fraction = 1.0;
    } else if (interlaced) {
        // Only finished passes count: a break in pass 3 gives 1/64 + 1/64 + 1/32 = 1/16, and one
        // in the last pass gives 1/2.
        for (int pass = 0; pass < passesDone && pass < 7; ++pass)
            read.fraction += kPassShare[pass];
    } else {
        read.fraction = image.rows > 0 ? double(rowsDone) / image.rows : 0.0;
        // Starts at the first row not counted, so a row left half written by the failure is
        // covered as well. With 400 of 1000 rows done the fraction is 0.4 and rows 400 to 999 turn
        // grey.
        PictureFill::fillGrey(image, rowsDone);
    }
    // An interlaced picture that breaks off within its first pass also ends here, without an
    // image.
    if (read.fraction <= 0.0)
        return read;
    if (plan.swapRedBlue && image.channels() == 3)
        cv::cvtColor(image, image, cv::COLOR_RGB2BGR);
    else if (plan.swapRedBlue && image.channels() == 4)
        cv::cvtColor(image, image, cv::COLOR_RGBA2BGRA);
    read.image = image;
    return read;
}

// Writes the length, type, data and CRC, numbers with the high byte first. The length counts the
// data alone, while the CRC covers type and data; 13 bytes of data give the length bytes 0, 0, 0,
// 13.
void appendChunk(QByteArray& out, const char* type, const char* data, qint64 length)
{
    const quint32 n = quint32(length);
    const char lengthBytes[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    out.append(lengthBytes, 4);
    const int typeAt = out.size();
    out.append(type, 4);
    out.append(data, int(length));
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.constData() + typeAt), uInt(length + 4));
    const char crcBytes[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    out.append(crcBytes, 4);
}

// The file's chunks up to where they break off, with every piece of image
// data that is there joined into one chunk and every checksum made anew.
QByteArray gatheredChunks(const char* data, qint64 size)
{
    const ByteReader r(data, size);
    QByteArray head, imageData;
    // Steps over the 8-byte signature without checking it.
    qint64 pos = 8;
    while (r.has(pos, 8)) {
        const qint64 length = r.u32(pos);
        const QByteArray type(reinterpret_cast<const char*>(r.bytes(pos + 4)), 4);
        bool letters = true;
        for (char c : type)
            letters = letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
        // A type that is not four letters, or a length above PNG's maximum, means the chunk
        // boundaries are lost, and nothing after this point can be located.
        if (!letters || length > 0x7FFFFFFF)
            break;
        // A chunk cut off by the end of the file gives what is left: at position 700 of 1000
        // bytes, a claimed length of 500 yields 292.
        const qint64 available = qMin(length, r.size() - (pos + 8));
        const char* payload = reinterpret_cast<const char*>(r.bytes(pos + 8));
        // Partial image data is still useful to inflate, but a header, palette or transparency
        // chunk is kept only when whole and ahead of the image data, where PNG requires it.
        if (type == "IDAT")
            imageData.append(payload, int(available));
        else if ((type == "IHDR" || type == "PLTE" || type == "tRNS") && available == length && imageData.isEmpty())
            appendChunk(head, type.constData(), payload, length);
        if (type == "IEND" || available < length)
            break;
        // Length, type and CRC take 4 bytes each around the data.
        pos += 12 + length;
    }
    if (imageData.isEmpty() || !head.contains("IHDR"))
        return QByteArray();
    QByteArray out("\x89PNG\r\n\x1A\n", 8);
    out += head;
    // The pieces can be joined because all IDAT chunks together carry one zlib stream, whose split
    // points have no meaning.
    appendChunk(out, "IDAT", imageData.constData(), imageData.size());
    appendChunk(out, "IEND", nullptr, 0);
    return out;
}

} // namespace

PictureDecode decodePngPicture(const char* data, qint64 size, PixelLayout layout, const DecodeLimits& limits)
{
    PictureDecode result;
    RowsRead read = readRows(data, size, layout, limits);
    if (!read.complete) {
        const QByteArray gathered = gatheredChunks(data, size);
        if (!gathered.isEmpty()) {
            RowsRead again = readRows(gathered.constData(), gathered.size(), layout, limits);
            // The second attempt replaces the first only if it recovered more; on a tie the first
            // result and its error text stay.
            if (again.fraction > read.fraction)
                read = again;
        }
    }
    result.image = read.image;
    result.fraction = read.fraction;
    result.error = read.error;
    // A picture that the second attempt decoded completely has fraction 1.0 and keeps
    // Recovery::None, like one that was whole at once.
    if (result.partial())
        result.recovery = Recovery::PartialRows;
    return result;
}
