// Writing PNG: rows filtered as libpng chooses (the filter whose output has
// the smallest sum of magnitudes), the picture cut into bands that are
// filtered and deflated on every core at once, each band primed with the
// 32 KB before it so that the file stays the size one stream would give.
// The bands join into one zlib stream (sync-flushed between them, checksums
// combined), cut into IDAT chunks.
#include "codec_parts.h"

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include <zlib.h>

namespace {

constexpr int kWindow = 32 * 1024;
constexpr int kChunkBytes = 1 << 20;

// One row in PNG's sample order: RGB(A) from BGR(A), 16-bit samples big-endian.
void rowInPngOrder(const cv::Mat& image, int y, uchar* out)
{
    const int channels = image.channels();
    const int width = image.cols;
    if (image.depth() == CV_8U) {
        const uchar* in = image.ptr<uchar>(y);
        if (channels < 3) {
            std::memcpy(out, in, size_t(width) * channels);
            return;
        }
        for (int x = 0; x < width; ++x, in += channels, out += channels) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (channels == 4)
                out[3] = in[3];
        }
        return;
    }
    const quint16* in = image.ptr<quint16>(y);
    for (int x = 0; x < width; ++x, in += channels) {
        for (int c = 0; c < channels; ++c) {
            const quint16 v = in[channels >= 3 && c < 3 ? 2 - c : c];
            *out++ = uchar(v >> 8);
            *out++ = uchar(v);
        }
    }
}

// The size of a filtered byte as PNG's filter choice weighs it: its distance
// from zero as a signed byte.
inline unsigned magnitude(uchar v)
{
    return v < 128 ? v : 256u - v;
}

// Each filter in a loop of its own over the whole row, so that the compiler
// can run it on vectors: the left neighbours (`a`, `c`) come from the raw
// rows, never from output written in the same loop.
template <typename Filter>
quint64 filterInto(const uchar* raw, const uchar* prior, int length, int bpp, uchar* out, Filter filter)
{
    quint64 sum = 0;
    for (int i = 0; i < bpp && i < length; ++i) {
        out[i] = filter(raw[i], 0, prior[i], 0);
        sum += magnitude(out[i]);
    }
    // 32-bit sums vectorise best; a stretch of 16 M bytes cannot overflow one.
    for (int from = bpp; from < length; from += 1 << 24) {
        const int end = length - from > (1 << 24) ? from + (1 << 24) : length;
        unsigned part = 0;
        for (int i = from; i < end; ++i) {
            out[i] = filter(raw[i], raw[i - bpp], prior[i], prior[i - bpp]);
            part += magnitude(out[i]);
        }
        sum += part;
    }
    return sum;
}

// Filters `raw` (one row; `prior` the row above, all zeros for the first)
// into `out` (filter byte first) with the filter whose output has the least
// sum of magnitudes, the first of equals winning.
void filterRow(const uchar* raw, const uchar* prior, int length, int bpp, std::vector<uchar>& trial, uchar* out)
{
    trial.resize(size_t(length) * 4);
    uchar* rows[5] = {nullptr, trial.data(), trial.data() + length, trial.data() + 2 * length,
                      trial.data() + 3 * length};
    quint64 sums[5];
    sums[0] = filterInto(raw, prior, length, bpp, rows[1], [](int x, int, int, int) { return uchar(x); });
    sums[1] = filterInto(raw, prior, length, bpp, rows[1], [](int x, int a, int, int) { return uchar(x - a); });
    sums[2] = filterInto(raw, prior, length, bpp, rows[2], [](int x, int, int b, int) { return uchar(x - b); });
    sums[3] = filterInto(raw, prior, length, bpp, rows[3],
                         [](int x, int a, int b, int) { return uchar(x - ((a + b) >> 1)); });
    sums[4] = filterInto(raw, prior, length, bpp, rows[4], [](int x, int a, int b, int c) {
        // Paeth's predictor without branches: the neighbour nearest a + b - c.
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        return uchar(x - predicted);
    });
    int best = 0;
    for (int k = 1; k < 5; ++k) {
        if (sums[k] < sums[best])
            best = k;
    }
    out[0] = uchar(best);
    std::memcpy(out + 1, best == 0 ? raw : rows[best], size_t(length));
}

struct Band
{
    int firstRow = 0, endRow = 0;
    std::vector<uchar> filtered;
    std::vector<uchar> deflated;
    QByteArray idat; // the band's part of the stream as IDAT chunks, checksums and all
    uLong adler = 1;
    bool ok = false;
};

void filterBand(const cv::Mat& image, Band& band, int rowBytes, int bpp)
{
    // The row above the first is all zeros: every filter then reads as PNG
    // defines it for the first row.
    std::vector<uchar> previous(static_cast<size_t>(rowBytes)), current(static_cast<size_t>(rowBytes)), trial;
    band.filtered.resize(size_t(band.endRow - band.firstRow) * (rowBytes + 1));
    if (band.firstRow > 0)
        rowInPngOrder(image, band.firstRow - 1, previous.data());
    for (int y = band.firstRow; y < band.endRow; ++y) {
        rowInPngOrder(image, y, current.data());
        filterRow(current.data(), previous.data(), rowBytes, bpp, trial,
                  band.filtered.data() + size_t(y - band.firstRow) * (rowBytes + 1));
        std::swap(previous, current);
    }
    band.adler = adler32(1L, band.filtered.data(), uInt(band.filtered.size()));
}

void deflateBand(Band& band, const Band* before, int level, bool last)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    if (before != nullptr && !before->filtered.empty()) {
        const size_t take = qMin(before->filtered.size(), size_t(kWindow));
        deflateSetDictionary(&stream, before->filtered.data() + before->filtered.size() - take, uInt(take));
    }
    band.deflated.resize(deflateBound(&stream, uLong(band.filtered.size())) + 64);
    stream.next_in = band.filtered.data();
    stream.avail_in = uInt(band.filtered.size());
    stream.next_out = band.deflated.data();
    stream.avail_out = uInt(band.deflated.size());
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    band.ok = last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0;
    band.deflated.resize(stream.total_out);
    deflateEnd(&stream);
}

void putU32(QByteArray& out, quint32 v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

void appendChunk(QByteArray& out, const char* type, const char* data, int length)
{
    putU32(out, quint32(length));
    const int at = out.size();
    out.append(type, 4);
    out.append(data, length);
    putU32(out, quint32(crc32(0L, reinterpret_cast<const Bytef*>(out.constData() + at), uInt(length + 4))));
}

// Cuts `stream` into IDAT chunks of at most 1 MB, appended to `out`.
void appendIdatChunks(QByteArray& out, const char* stream, qint64 size)
{
    for (qint64 at = 0; at < size; at += kChunkBytes)
        appendChunk(out, "IDAT", stream + at, int(qMin<qint64>(kChunkBytes, size - at)));
}

// A band's deflated data as IDAT chunks, with the zlib header in front of the
// first band and the checksum of the whole picture behind the last. Done on
// the band's own thread: the chunks' checksums need not wait for the rest.
void chunkBand(Band& band, const QByteArray& streamHeader, quint32 adler, bool last)
{
    QByteArray stream;
    stream.reserve(int(band.deflated.size()) + streamHeader.size() + 4);
    stream.append(streamHeader);
    stream.append(reinterpret_cast<const char*>(band.deflated.data()), int(band.deflated.size()));
    std::vector<uchar>().swap(band.deflated);
    if (last)
        putU32(stream, adler);
    band.idat.reserve(stream.size() + (stream.size() / kChunkBytes + 1) * 12);
    appendIdatChunks(band.idat, stream.constData(), stream.size());
}

} // namespace

bool encodePngPicture(const cv::Mat& image, const EncodeOptions& options, QByteArray& out)
{
    const int channels = image.channels();
    if ((image.depth() != CV_8U && image.depth() != CV_16U) || (channels != 1 && channels != 3 && channels != 4)
        || image.empty())
        return false;
    const int sampleBytes = image.depth() == CV_16U ? 2 : 1;
    const int bpp = channels * sampleBytes;
    const qint64 rowBytes64 = qint64(image.cols) * bpp;
    if (rowBytes64 > (1 << 28) || qint64(image.rows) * (rowBytes64 + 1) > 0x7FFFFFFF)
        return false;
    const int rowBytes = int(rowBytes64);
    const int level = qBound(0, options.pngLevel, 9);

    // Bands of at least 64 rows and 1 MB, one per core at most.
    const int cores = int(qMax(1u, std::thread::hardware_concurrency()));
    const qint64 bytes = qint64(image.rows) * (rowBytes + 1);
    const int bandCount = int(qBound<qint64>(1, qMin<qint64>(image.rows / 64, bytes >> 20), cores));
    std::vector<Band> bands(static_cast<size_t>(bandCount));
    for (int i = 0; i < bandCount; ++i) {
        bands[size_t(i)].firstRow = int(qint64(image.rows) * i / bandCount);
        bands[size_t(i)].endRow = int(qint64(image.rows) * (i + 1) / bandCount);
    }
    auto onEveryBand = [&](auto work) {
        std::vector<std::thread> threads;
        for (int i = 1; i < bandCount; ++i)
            threads.emplace_back(work, i);
        work(0);
        for (std::thread& thread : threads)
            thread.join();
    };
    onEveryBand([&](int i) { filterBand(image, bands[size_t(i)], rowBytes, bpp); });
    // The picture's checksum is known once every band is filtered.
    uLong adler = 1;
    for (const Band& band : bands)
        adler = adler32_combine(adler, band.adler, z_off_t(band.filtered.size()));
    // zlib's header: deflate, 32 KB window; the level hint as zlib writes it.
    const int hint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const int header = (0x78 << 8) | (hint << 6);
    QByteArray streamHeader;
    streamHeader.append(char(header >> 8)).append(char((header & 0xFF) + (31 - header % 31) % 31));
    onEveryBand([&](int i) {
        Band& band = bands[size_t(i)];
        const bool last = i == bandCount - 1;
        deflateBand(band, i > 0 ? &bands[size_t(i - 1)] : nullptr, level, last);
        band.ok = band.ok && qint64(band.deflated.size()) < 0x7FFFFF00;
        if (band.ok)
            chunkBand(band, i == 0 ? streamHeader : QByteArray(), quint32(adler), last);
    });

    qint64 total = 64;
    for (const Band& band : bands) {
        if (!band.ok)
            return false;
        total += band.idat.size();
    }
    if (total > 0x7FFFFFF0)
        return false;

    out.clear();
    out.reserve(int(total));
    out.append("\x89PNG\r\n\x1A\n", 8);
    QByteArray ihdr;
    putU32(ihdr, quint32(image.cols));
    putU32(ihdr, quint32(image.rows));
    ihdr.append(char(sampleBytes * 8));
    ihdr.append(char(channels == 1 ? 0 : channels == 3 ? 2 : 6));
    ihdr.append(char(0)).append(char(0)).append(char(0));
    appendChunk(out, "IHDR", ihdr.constData(), ihdr.size());
    for (Band& band : bands) {
        out.append(band.idat);
        band.idat = QByteArray();
    }
    appendChunk(out, "IEND", nullptr, 0);
    return true;
}
