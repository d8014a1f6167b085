#include "image_cache_file.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include "exif_orientation.h"
#include "output_commit.h"
#include "picture_codecs.h"

namespace {

const quint32 kMagic = 0x51494D47; // "QIMG"
const quint32 kVersion = 3;
// Magic, version, rows, columns, type, form, orientation, two spare bytes,
// the length of the JPEG stream (or of all that follows), the CRC-32 of the
// pixels (JPEG streams), and where packed rows follow the stream: how many
// bands of rows (as the stream stores them) are packed in place of the
// stream's, four spare bytes, then each band's first row and the row past
// its last, before the stream.
constexpr int kHeaderBytes = 44;
constexpr int kBandBytes = 8;
constexpr int kMaxBands = 64;

using Sink = std::function<bool(const char* data, qint64 size)>;

struct Header
{
    qint32 rows = 0;
    qint32 cols = 0;
    qint32 type = 0;
    CachedForm form = CachedForm::None;
    int orientation = 1;
    quint64 payloadBytes = 0;
    quint32 pixelsCrc = 0;
    QVector<QPair<qint32, qint32>> bands; // the packed rows: [first, end) each, in order, apart
    int size() const { return kHeaderBytes + kBandBytes * bands.size(); }
};

QByteArray headerBytes(const Header& header)
{
    uchar out[kHeaderBytes] = {};
    qToBigEndian(kMagic, out);
    qToBigEndian(kVersion, out + 4);
    qToBigEndian(header.rows, out + 8);
    qToBigEndian(header.cols, out + 12);
    qToBigEndian(header.type, out + 16);
    out[20] = uchar(header.form);
    out[21] = uchar(header.orientation);
    qToBigEndian(header.payloadBytes, out + 24);
    qToBigEndian(header.pixelsCrc, out + 32);
    qToBigEndian(qint32(header.bands.size()), out + 36);
    QByteArray bytes(reinterpret_cast<const char*>(out), kHeaderBytes);
    for (const auto& band : header.bands) {
        uchar entry[kBandBytes];
        qToBigEndian(band.first, entry);
        qToBigEndian(band.second, entry + 4);
        bytes.append(reinterpret_cast<const char*>(entry), kBandBytes);
    }
    return bytes;
}

bool validType(int type)
{
    return type >= 0 && type < CV_MAKETYPE(CV_DEPTH_MAX, CV_CN_MAX);
}

Header readHeader(const char* data, qint64 size)
{
    Header header;
    if (size < kHeaderBytes)
        return header;
    const uchar* in = reinterpret_cast<const uchar*>(data);
    if (qFromBigEndian<quint32>(in) != kMagic || qFromBigEndian<quint32>(in + 4) != kVersion)
        return header;
    header.rows = qFromBigEndian<qint32>(in + 8);
    header.cols = qFromBigEndian<qint32>(in + 12);
    header.type = qFromBigEndian<qint32>(in + 16);
    header.orientation = in[21];
    header.payloadBytes = qFromBigEndian<quint64>(in + 24);
    header.pixelsCrc = qFromBigEndian<quint32>(in + 32);
    const qint32 bandCount = qFromBigEndian<qint32>(in + 36);
    const int form = in[20];
    if (header.rows > 0 && header.cols > 0 && validType(header.type) && form >= int(CachedForm::Raw)
        && form <= int(CachedForm::JpegStreamThenPacked) && header.orientation >= 1 && header.orientation <= 8)
        header.form = CachedForm(form);
    if (header.form != CachedForm::JpegStreamThenPacked)
        return header;
    // The stream gives some of its rows (as stored, before the turn) and
    // leaves bands of them, in order and apart, to the packed part.
    const int storedRows = orientationSwapsSides(header.orientation) ? header.cols : header.rows;
    header.form = CachedForm::None;
    if (bandCount < 1 || bandCount > kMaxBands || size < kHeaderBytes + qint64(kBandBytes) * bandCount)
        return header;
    qint64 packedRows = 0;
    for (int i = 0; i < bandCount; ++i) {
        const qint32 first = qFromBigEndian<qint32>(in + kHeaderBytes + kBandBytes * i);
        const qint32 end = qFromBigEndian<qint32>(in + kHeaderBytes + kBandBytes * i + 4);
        const qint32 previousEnd = header.bands.isEmpty() ? 0 : header.bands.last().second;
        if (first < previousEnd || first >= end || end > storedRows || (i > 0 && first == previousEnd)) {
            header.bands.clear();
            return header;
        }
        header.bands.append({first, end});
        packedRows += end - first;
    }
    if (packedRows < storedRows) // else it is no stream's picture
        header.form = CachedForm::JpegStreamThenPacked;
    else
        header.bands.clear();
    return header;
}

// The bytes of the pixels a header claims (as a double: no overflow).
double claimedBytes(const Header& header)
{
    return double(header.rows) * double(header.cols) * double(CV_ELEM_SIZE(header.type));
}

// The median edge predictor: the left or the upper neighbour at an edge
// between them, else the plane through left, upper and upper-left.
template <typename T>
inline T predicted(T left, T up, T upLeft)
{
    const T low = left < up ? left : up;
    const T high = left < up ? up : left;
    if (upLeft >= high)
        return low;
    if (upLeft <= low)
        return high;
    return T(left + up - upLeft);
}

// The differences between one row's samples and their predictions (modulo
// the sample's range); `step` samples apart are neighbours (the channels).
template <typename T>
void predictRow(const T* row, const T* above, int count, int step, T* out)
{
    const int first = qMin(step, count);
    for (int i = 0; i < first; ++i)
        out[i] = T(row[i] - (above != nullptr ? above[i] : T(0)));
    if (above == nullptr) {
        for (int i = first; i < count; ++i)
            out[i] = T(row[i] - row[i - step]);
        return;
    }
    for (int i = first; i < count; ++i)
        out[i] = T(row[i] - predicted<T>(row[i - step], above[i], above[i - step]));
}

template <typename T>
void restoreRow(const T* differences, const T* above, int count, int step, T* row)
{
    const int first = qMin(step, count);
    for (int i = 0; i < first; ++i)
        row[i] = T(differences[i] + (above != nullptr ? above[i] : T(0)));
    if (above == nullptr) {
        for (int i = first; i < count; ++i)
            row[i] = T(differences[i] + row[i - step]);
        return;
    }
    for (int i = first; i < count; ++i)
        row[i] = T(differences[i] + predicted<T>(row[i - step], above[i], above[i - step]));
}

// One row's bytes as deflated: 8-bit samples predicted; 16-bit samples
// predicted and split into a plane of high bytes and one of low bytes (the
// high bytes of small differences are nearly all alike); wider samples as
// they are.
void packRow(const cv::Mat& image, int y, std::vector<uchar>& out, std::vector<quint16>& wide)
{
    const int samples = image.cols * image.channels();
    const int step = image.channels();
    switch (image.elemSize1()) {
    case 1:
        predictRow(image.ptr<uchar>(y), y > 0 ? image.ptr<uchar>(y - 1) : nullptr, samples, step, out.data());
        return;
    case 2: {
        predictRow(image.ptr<quint16>(y), y > 0 ? image.ptr<quint16>(y - 1) : nullptr, samples, step, wide.data());
        for (int i = 0; i < samples; ++i) {
            out[size_t(i)] = uchar(wide[size_t(i)] >> 8);
            out[size_t(samples + i)] = uchar(wide[size_t(i)] & 0xFF);
        }
        return;
    }
    default:
        std::memcpy(out.data(), image.ptr(y), out.size());
    }
}

void unpackRow(const std::vector<uchar>& in, std::vector<quint16>& wide, cv::Mat& image, int y)
{
    const int samples = image.cols * image.channels();
    const int step = image.channels();
    switch (image.elemSize1()) {
    case 1:
        restoreRow(in.data(), y > 0 ? image.ptr<uchar>(y - 1) : nullptr, samples, step, image.ptr<uchar>(y));
        return;
    case 2:
        for (int i = 0; i < samples; ++i)
            wide[size_t(i)] = quint16((quint16(in[size_t(i)]) << 8) | in[size_t(samples + i)]);
        restoreRow(wide.data(), y > 0 ? image.ptr<quint16>(y - 1) : nullptr, samples, step, image.ptr<quint16>(y));
        return;
    default:
        std::memcpy(image.ptr(y), in.data(), in.size());
    }
}

bool writePacked(const cv::Mat& image, const Sink& sink)
{
    z_stream z{};
    // Runs only, Huffman-coded: the prediction has done most of the work.
    // Twice as fast as zlib's fastest string matching and as small on
    // photos (smaller where a part is filled with one grey).
    if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK)
        return false;
    struct End
    {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } end{&z};
    const size_t rowBytes = size_t(image.cols) * image.elemSize();
    std::vector<uchar> row(rowBytes);
    std::vector<quint16> wide(image.elemSize1() == 2 ? size_t(image.cols) * image.channels() : 0);
    std::vector<uchar> out(1 << 20);
    for (int y = 0; y <= image.rows; ++y) {
        const bool last = y == image.rows;
        if (!last)
            packRow(image, y, row, wide);
        z.next_in = last ? nullptr : row.data();
        z.avail_in = last ? 0 : uInt(rowBytes);
        int status = Z_OK;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR)
                return false;
            const qint64 produced = qint64(out.size() - z.avail_out);
            if (produced > 0 && !sink(reinterpret_cast<const char*>(out.data()), produced))
                return false;
        } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
    }
    return true;
}

cv::Mat readPacked(const Header& header, const char* data, qint64 size)
{
    // Deflate packs at most 1032 bytes into one: a header that claims more
    // pixels than the file could hold is damaged, and nothing is set aside.
    if (claimedBytes(header) / 1032 > double(size) + 64)
        return cv::Mat();
    cv::Mat image(header.rows, header.cols, header.type);
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK)
        return cv::Mat();
    struct End
    {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    const size_t rowBytes = size_t(image.cols) * image.elemSize();
    std::vector<uchar> row(rowBytes);
    std::vector<quint16> wide(image.elemSize1() == 2 ? size_t(image.cols) * image.channels() : 0);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    qint64 left = size;
    int status = Z_OK;
    for (int y = 0; y < image.rows; ++y) {
        z.next_out = row.data();
        z.avail_out = uInt(rowBytes);
        while (z.avail_out > 0) {
            if (z.avail_in == 0 && left > 0) {
                const qint64 chunk = qMin<qint64>(left, qint64(1) << 30);
                z.avail_in = uInt(chunk);
                left -= chunk;
            }
            status = inflate(&z, Z_NO_FLUSH);
            if (status == Z_STREAM_END && z.avail_out > 0)
                return cv::Mat(); // ends before the last row
            if (status != Z_OK && status != Z_STREAM_END)
                return cv::Mat();
        }
        unpackRow(row, wide, image, y);
    }
    if (status != Z_STREAM_END) { // the stream's end must follow the last row
        uchar spare = 0;
        z.next_out = &spare;
        z.avail_out = 1;
        if (z.avail_in == 0 && left > 0) {
            z.avail_in = uInt(qMin<qint64>(left, qint64(1) << 30));
            left -= z.avail_in;
        }
        status = inflate(&z, Z_FINISH);
        if (status != Z_STREAM_END || z.avail_out == 0)
            return cv::Mat();
    }
    return z.avail_in == 0 && left == 0 ? image : cv::Mat();
}

// The picture the JPEG stream gives, in the type of the header and turned as
// it records; empty when it cannot give that. Without `clean`, only a clean
// decode of the whole stream; with it, also a decode of the part that reads
// (the rest as the decoder fills it), `clean` saying which it is.
cv::Mat decodeJpegSource(const Header& header, const char* data, qint64 size, bool* clean = nullptr)
{
    DecodeLimits limits;
    limits.maxPixels = qint64(header.rows) * header.cols;
    limits.maxAllocation = qint64(1) << 40;
    const PictureDecode decoded = decodePicture(QStringLiteral("jpeg"), data, size, PixelLayout::AsStored, limits);
    const bool whole = !decoded.partial() && decoded.recovery == Recovery::None;
    if (clean != nullptr)
        *clean = whole;
    if (decoded.image.empty() || (clean == nullptr && !whole))
        return cv::Mat();
    cv::Mat image = decoded.image;
    if (image.channels() == 1 && CV_MAT_CN(header.type) == 3)
        cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
    image = applyOrientation(image, header.orientation);
    if (image.type() != header.type || image.rows != header.rows || image.cols != header.cols)
        return cv::Mat();
    return image;
}

quint32 pixelsCrcOf(const cv::Mat& image)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    const size_t rowBytes = size_t(image.cols) * image.elemSize();
    for (int y = 0; y < image.rows; ++y)
        crc = crc32(crc, image.ptr(y), uInt(rowBytes));
    return quint32(crc);
}

bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    if (a.type() != b.type() || a.rows != b.rows || a.cols != b.cols)
        return false;
    const size_t rowBytes = size_t(a.cols) * a.elemSize();
    for (int y = 0; y < a.rows; ++y) {
        if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0)
            return false;
    }
    return true;
}

Header headerFor(const cv::Mat& image, CachedForm form, int orientation = 1)
{
    Header header;
    header.rows = image.rows;
    header.cols = image.cols;
    header.type = image.type();
    header.form = form;
    header.orientation = orientation;
    return header;
}

// How many of the picture's top rows the stream gives exactly: all of them
// (the picture is its clean decode), some (the decode of the part that
// reads, upright as stored), or none. Only after decoding it.
// The orientation that undoes `orientation`: the quarter turns undo each
// other, every flip and the half turn undo themselves.
int undoingOrientation(int orientation)
{
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

// What the stream gives of the picture, as the stream stores it (before its
// turn): all of it (the picture is its clean decode, turned), all but one
// band of rows (from the first that differs to the row past the last: the
// part past a cut, or what the repair filled in), or nothing. Only after
// decoding it. With a band, `stored` is the picture turned back to how the
// stream stores it.
struct StreamCover
{
    bool whole = false;
    QVector<QPair<qint32, qint32>> bands; // the rows it does not give; none: it gives nothing to keep
};

StreamCover rowsSourceGives(const cv::Mat& image, const CachedJpegSource& source, cv::Mat& stored)
{
    StreamCover cover;
    if (source.stream.isEmpty() || image.depth() != CV_8U || source.orientation < 1 || source.orientation > 8)
        return cover;
    try {
        const Header header = headerFor(image, CachedForm::JpegStream, source.orientation);
        bool clean = false;
        cv::Mat decoded = decodeJpegSource(header, source.stream.constData(), source.stream.size(), &clean);
        if (clean && samePixels(decoded, image)) {
            cover.whole = true;
            return cover;
        }
        if (decoded.empty())
            return cover;
        const int undo = undoingOrientation(source.orientation);
        stored = applyOrientation(image, undo);
        decoded = applyOrientation(decoded, undo);
        const size_t rowBytes = size_t(stored.cols) * stored.elemSize();
        const auto alike = [&](int y) { return std::memcmp(decoded.ptr(y), stored.ptr(y), rowBytes) == 0; };
        // The runs of rows that differ, those a few rows apart joined (a
        // filled MCU row differs here and there): at most kMaxBands.
        QVector<QPair<qint32, qint32>> runs;
        for (int y = 0; y < stored.rows; ++y) {
            if (alike(y))
                continue;
            if (!runs.isEmpty() && runs.last().second == y)
                runs.last().second = y + 1;
            else
                runs.append({y, y + 1});
        }
        if (runs.isEmpty())
            return cover; // all alike: a decode that warned, not one to count on
        for (int gap = 16; runs.size() > 1; gap *= 2) {
            QVector<QPair<qint32, qint32>> joined{runs.first()};
            for (int i = 1; i < runs.size(); ++i) {
                if (runs[i].first - joined.last().second <= gap)
                    joined.last().second = runs[i].second;
                else
                    joined.append(runs[i]);
            }
            runs = joined;
            if (runs.size() <= kMaxBands)
                break;
        }
        cover.bands = runs;
        return cover;
    } catch (const std::exception&) {
        return cover;
    }
}

// Whether keeping the stream for `rows` rows costs less than packing them:
// packed, a photo's rows take about half their bytes.
bool streamPaysFor(const cv::Mat& image, int rows, const CachedJpegSource& source)
{
    const double packedRows = double(rows) * double(image.cols) * double(image.elemSize()) / 2;
    return rows > 0 && double(source.stream.size()) < packedRows;
}

// The compact contents, handed to `sink` piece by piece.
bool writeCompact(const cv::Mat& image, const CachedJpegSource& source, const Sink& sink)
{
    cv::Mat stored;
    const StreamCover cover = rowsSourceGives(image, source, stored);
    if (cover.whole) { // the stream's clean decode, whole
        Header stream = headerFor(image, CachedForm::JpegStream, source.orientation);
        stream.payloadBytes = quint64(source.stream.size());
        stream.pixelsCrc = pixelsCrcOf(image);
        const QByteArray header = headerBytes(stream);
        return sink(header.constData(), header.size()) && sink(source.stream.constData(), source.stream.size());
    }
    int bandRows = 0;
    for (const auto& band : cover.bands)
        bandRows += band.second - band.first;
    if (!stored.empty() && !cover.bands.isEmpty() && streamPaysFor(stored, stored.rows - bandRows, source)) {
        Header stream = headerFor(image, CachedForm::JpegStreamThenPacked, source.orientation);
        stream.payloadBytes = quint64(source.stream.size());
        stream.pixelsCrc = pixelsCrcOf(image);
        stream.bands = cover.bands;
        cv::Mat packed(bandRows, stored.cols, stored.type());
        for (int i = 0, y = 0; i < cover.bands.size(); y += cover.bands[i].second - cover.bands[i].first, ++i)
            stored.rowRange(cover.bands[i].first, cover.bands[i].second)
                .copyTo(packed.rowRange(y, y + cover.bands[i].second - cover.bands[i].first));
        const QByteArray header = headerBytes(stream);
        return sink(header.constData(), header.size()) && sink(source.stream.constData(), source.stream.size())
               && writePacked(packed, sink);
    }
    const QByteArray header = headerBytes(headerFor(image, CachedForm::Packed));
    return sink(header.constData(), header.size()) && writePacked(image, sink);
}

// The rows (as stored) from the stream, but for the bands unpacked in their
// place, turned as the header records, and the very pixels they were when
// they were kept.
cv::Mat readStreamThenPacked(const Header& header, const char* payload, qint64 payloadSize)
{
    if (header.payloadBytes >= quint64(payloadSize))
        return cv::Mat();
    const qint64 streamBytes = qint64(header.payloadBytes);
    Header stored = header;
    stored.orientation = 1;
    if (orientationSwapsSides(header.orientation))
        std::swap(stored.rows, stored.cols);
    Header rest = stored;
    rest.rows = 0;
    for (const auto& band : header.bands)
        rest.rows += band.second - band.first;
    rest.form = CachedForm::Packed;
    const cv::Mat below = readPacked(rest, payload + streamBytes, payloadSize - streamBytes);
    if (below.empty())
        return cv::Mat();
    bool clean = false;
    cv::Mat image = decodeJpegSource(stored, payload, streamBytes, &clean);
    if (image.empty())
        return cv::Mat();
    for (int i = 0, y = 0; i < header.bands.size(); y += header.bands[i].second - header.bands[i].first, ++i)
        below.rowRange(y, y + header.bands[i].second - header.bands[i].first)
            .copyTo(image.rowRange(header.bands[i].first, header.bands[i].second));
    image = applyOrientation(image, header.orientation);
    return pixelsCrcOf(image) == header.pixelsCrc ? image : cv::Mat();
}

bool usable(const cv::Mat& image)
{
    return !image.empty() && image.dims == 2;
}

// The picture in a cache file's contents; empty when they hold none.
cv::Mat pictureFrom(const char* data, qint64 size)
{
    const Header header = readHeader(data, size);
    if (header.form == CachedForm::None)
        return cv::Mat();
    const char* payload = data + header.size();
    const qint64 payloadSize = size - header.size();
    try {
        switch (header.form) {
        case CachedForm::JpegStream: {
            // The whole stream, and the very pixels it gave when it was kept.
            if (header.payloadBytes != quint64(payloadSize))
                return cv::Mat();
            const cv::Mat image = decodeJpegSource(header, payload, payloadSize);
            return !image.empty() && pixelsCrcOf(image) == header.pixelsCrc ? image : cv::Mat();
        }
        case CachedForm::Packed:
            return readPacked(header, payload, payloadSize);
        case CachedForm::JpegStreamThenPacked:
            return readStreamThenPacked(header, payload, payloadSize);
        case CachedForm::Raw: {
            if (claimedBytes(header) != double(payloadSize) || header.payloadBytes != quint64(payloadSize))
                return cv::Mat();
            cv::Mat image(header.rows, header.cols, header.type);
            const qint64 size = qint64(image.total()) * qint64(image.elemSize());
            std::memcpy(image.data, payload, size_t(size));
            return image;
        }
        case CachedForm::None:
            break;
        }
    } catch (const std::exception&) { // no memory for the picture a damaged header claims
    }
    return cv::Mat();
}

} // namespace

QString writeCachedImage(const QString& folder, const cv::Mat& image, QString* error, const CachedJpegSource& source)
{
    if (!usable(image)) {
        if (error != nullptr)
            *error = QStringLiteral("no picture to keep");
        return QString();
    }
    // Written unnamed and linked in whole: a worker ended half-way (its
    // window gone) leaves nothing, and nothing is ever read half-written.
    QString reason;
    OutputFolder cache = OutputFolder::open(folder, false, &reason);
    cache.setDurable(false);
    const auto randomName = [](const QString&) {
        return QStringLiteral("picture-%1.qimg").arg(QRandomGenerator::global()->generate64(), 0, 36);
    };
    bool failed = false;
    const QString name =
        !cache.isOpen() ? QString()
                        : cache.writeNew(
                              randomName(QString()),
                              [&](int fd) {
                                  try {
                                      return writeCompact(image, source, [fd](const char* data, qint64 size) {
                                          return writeAllBytes(fd, data, size);
                                      });
                                  } catch (const std::exception&) { // out of memory for a row
                                      failed = true;
                                      return false;
                                  }
                              },
                              randomName, &reason);
    if (name.isEmpty()) {
        if (error != nullptr)
            *error = QStringLiteral("cannot keep the picture: %1")
                         .arg(failed ? QStringLiteral("not enough memory") : reason);
        return QString();
    }
    return cache.filePath(name);
}

cv::Mat readCachedImage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cv::Mat();
    // Mapped rather than read: the packed forms are read through once.
    const qint64 size = file.size();
    uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    if (mapped == nullptr)
        return imageFromCachedBytes(file.readAll());
    const cv::Mat image = pictureFrom(reinterpret_cast<const char*>(mapped), size);
    file.unmap(mapped);
    return image;
}

CachedForm cachedFormOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return CachedForm::None;
    return cachedFormOf(file.read(kHeaderBytes + kBandBytes * kMaxBands));
}

CachedForm cachedFormOf(const QByteArray& bytes)
{
    return readHeader(bytes.constData(), bytes.size()).form;
}

QByteArray compactCachedBytes(const cv::Mat& image, const CachedJpegSource& source)
{
    if (!usable(image))
        return QByteArray();
    QByteArray out;
    const bool written = writeCompact(image, source, [&out](const char* data, qint64 size) {
        if (qint64(out.size()) + size > INT_MAX)
            return false;
        out.append(data, int(size));
        return true;
    });
    return written ? out : QByteArray();
}

QByteArray cachedImageBytes(const cv::Mat& image)
{
    if (!usable(image))
        return QByteArray();
    const cv::Mat continuous = image.isContinuous() ? image : image.clone();
    const qint64 bytes = qint64(continuous.total()) * qint64(continuous.elemSize());
    if (bytes > (qint64(1) << 30))
        return QByteArray();
    Header header = headerFor(continuous, CachedForm::Raw);
    header.payloadBytes = quint64(bytes);
    QByteArray out = headerBytes(header);
    out.append(reinterpret_cast<const char*>(continuous.data), int(bytes));
    return out;
}

cv::Mat imageFromCachedBytes(const QByteArray& bytes)
{
    return pictureFrom(bytes.constData(), bytes.size());
}
