/*
 * Decodes one HEVC picture with libde265 and works out how much of the result can be relied on. A
 * whole picture goes through runDecoder once; a damaged one goes through it twice, with opposite
 * continuation bytes and opposite buffer fills, and blockAgrees then compares the two results.
 * Each run makes and frees its own decoder, so no decoder state carries over. With library
 * decoding off, a flat picture is built without the library. Failure shows as a picture whose ok()
 * is false.
 */
#include "hevc_tile_decoder.h"

#include <libde265/de265.h>

#include <QtGlobal>

#include <cstring>
#include <new>
#include <random>

namespace {

// Bounds the decode loop in runDecoder, which otherwise ends on a picture, an error or the decoder
// having no more work.
constexpr int kMaxDecodeCalls = 100000;
constexpr int kMaxStandInSide = 1024;

// What a picture gives with library decoding off.
DecodedPicture standIn(const HevcConfig& config, const QVector<QByteArray>& units, bool damaged)
{
    DecodedPicture picture;
    const HevcSequenceInfo info = readSequenceInfo(config);
    // Returning here leaves the planes empty, so ok() is false just as after a failed decode.
    if (!info.read || info.width <= 0 || info.height <= 0 || info.width > kMaxStandInSide
        || info.height > kMaxStandInSide || units.isEmpty())
        return picture;
    picture.width = info.width;
    picture.height = info.height;
    picture.chromaFormat = qBound(0, info.chromaFormat, 3);
    // Depths above 8 become 16, so a 10-bit stream gets two-byte samples with `value` in both
    // bytes.
    picture.bitDepth = info.bitDepth > 8 ? 16 : 8;
    const int bytesPerSample = picture.bitDepth > 8 ? 2 : 1;
    // Taken from the data itself, so the same units give the same picture while different tiles
    // can differ.
    const quint8 value = quint8(units.first().isEmpty() ? 0 : units.first().at(units.first().size() / 2));
    for (int c = 0; c < (picture.chromaFormat == 0 ? 1 : 3); ++c) {
        const int subX = c > 0 && picture.chromaFormat != 3 ? 1 : 0;
        const int subY = c > 0 && picture.chromaFormat == 1 ? 1 : 0;
        // Halved sides round up: a width of 101 gives 51 chroma samples in 4:2:0 and 4:2:2, and
        // 101 in 4:4:4.
        const int w = (picture.width + subX) >> subX;
        const int h = (picture.height + subY) >> subY;
        picture.strides[c] = w * bytesPerSample;
        picture.planes[c] = QByteArray(picture.strides[c] * h, char(value));
    }
    picture.trustedRows = damaged ? picture.height / 2 : picture.height;
    return picture;
}
constexpr int kMaxWarnings = 1000;
constexpr int kContinuationMin = 16 * 1024;
constexpr int kContinuationMax = 256 * 1024;

// Every picture buffer is filled with a byte of the caller's before decoding,
// so that what the decoder never wrote differs between two runs.
struct FillAllocator
{
    const de265_image_allocation* defaults = de265_get_default_image_allocation_functions();
    quint8 fill = 0;
};

// Lets libde265 allocate the planes as usual, then overwrites them with the fill byte. As the
// library's callback convention has it, 0 means failure.
int fillingGetBuffer(de265_decoder_context* ctx, de265_image_spec* spec, de265_image* img, void* userdata)
{
    auto* allocator = static_cast<FillAllocator*>(userdata);
    if (!allocator->defaults->get_buffer(ctx, spec, img, nullptr))
        return 0;
    // Only 4:2:0 halves the chroma rows, rounded up, so 65 luma rows give 33. Too large a count
    // would write past the plane.
    const int chromaRows = spec->format == de265_image_format_YUV420P8 ? (spec->height + 1) / 2 : spec->height;
    for (int c = 0; c < 3; ++c) {
        int stride = 0;
        const uint8_t* plane = de265_get_image_plane(img, c, &stride);
        if (plane != nullptr && stride > 0)
            std::memset(const_cast<uint8_t*>(plane), allocator->fill, size_t(stride) * size_t(c == 0 ? spec->height : chromaRows));
    }
    return 1;
}

// The buffers came from the default allocator, so they go back to its matching release function.
void fillingRelease(de265_decoder_context* ctx, de265_image* img, void*)
{
    de265_get_default_image_allocation_functions()->release_buffer(ctx, img, nullptr);
}

// Copies the planes out because the image belongs to the decoder and goes away with it. Row
// padding is dropped, so a stride equals the bytes of a row; blockAgrees relies on that to find a
// plane's right edge. One missing or too narrow plane makes the whole copy fail.
DecodedPicture copyPicture(const de265_image* image)
{
    DecodedPicture picture;
    picture.width = de265_get_image_width(image, 0);
    picture.height = de265_get_image_height(image, 0);
    picture.chromaFormat = int(de265_get_chroma_format(image));
    picture.bitDepth = de265_get_bits_per_pixel(image, 0);
    if (picture.width <= 0 || picture.height <= 0 || picture.bitDepth < 8 || picture.bitDepth > 16)
        return DecodedPicture();
    const int channels = picture.chromaFormat == 0 ? 1 : 3;
    const int bytesPerSample = picture.bitDepth > 8 ? 2 : 1;
    for (int c = 0; c < channels; ++c) {
        int stride = 0;
        const uint8_t* plane = de265_get_image_plane(image, c, &stride);
        const int w = de265_get_image_width(image, c);
        const int h = de265_get_image_height(image, c);
        if (plane == nullptr || w <= 0 || h <= 0 || stride < w * bytesPerSample)
            return DecodedPicture();
        const int rowBytes = w * bytesPerSample;
        picture.planes[c].resize(rowBytes * h);
        picture.strides[c] = rowBytes;
        for (int y = 0; y < h; ++y)
            std::memcpy(picture.planes[c].data() + qint64(y) * rowBytes, plane + qint64(y) * stride, size_t(rowBytes));
    }
    // Provisional for a damaged picture: decodeDamagedHevcPicture resets it before comparing.
    picture.trustedRows = picture.height;
    return picture;
}

DecodedPicture runDecoder(const HevcConfig& config, const QVector<QByteArray>& units, quint8 fill)
{
    de265_decoder_context* ctx = de265_new_decoder();
    if (ctx == nullptr)
        return DecodedPicture();
    FillAllocator allocator;
    allocator.fill = fill;
    de265_image_allocation functions{fillingGetBuffer, fillingRelease};
    // `allocator` is passed by address, so it has to live until the decoder is freed. Setting the
    // functions before any data is pushed makes the fill apply from the first buffer on.
    de265_set_image_allocation_functions(ctx, &functions, &allocator);
    // Pictures with decoding errors must still come out, or a damaged one could yield nothing to
    // compare.
    de265_set_parameter_bool(ctx, DE265_DECODER_PARAM_SUPPRESS_FAULTY_PICTURES, 0);
    // A worker thread makes the decoder take rows coded in parallel (wavefront
    // substreams) each from its own entry point, as libheif has it decode: a
    // damaged row then no longer ends the picture.
    de265_start_worker_threads(ctx, 1);
    for (const QByteArray& unit : config.parameterSets)
        de265_push_NAL(ctx, unit.constData(), unit.size(), 0, nullptr);
    for (const QByteArray& unit : units)
        de265_push_NAL(ctx, unit.constData(), unit.size(), 0, nullptr);
    // Marks the end of input, so the decoder finishes the last picture instead of waiting for more
    // data.
    de265_flush_data(ctx);
    DecodedPicture picture;
    int more = 1;
    for (int calls = 0; more && calls < kMaxDecodeCalls; ++calls) {
        const de265_error err = de265_decode(ctx, &more);
        // The picture is fetched before the error is judged, so one that arrives together with an
        // error is still used.
        if (const de265_image* image = de265_get_next_picture(ctx)) {
            picture = copyPicture(image);
            break;
        }
        if (!de265_isOK(err) && err != DE265_ERROR_WAITING_FOR_INPUT_DATA)
            break;
    }
    // Warnings about the decoder's threads say nothing about the data.
    int warnings = 0;
    for (int i = 0; i < kMaxWarnings; ++i) {
        const de265_error warning = de265_get_warning(ctx);
        if (warning == DE265_OK)
            break;
        if (warning != DE265_WARNING_NO_WPP_CANNOT_USE_MULTITHREADING
            && warning != DE265_WARNING_NUMBER_OF_THREADS_LIMITED_TO_MAXIMUM)
            ++warnings;
    }
    picture.warnings = warnings;
    de265_free_decoder(ctx);
    return picture;
}

// Makes the bytes that follow a cut unit. The same length and seed give the same bytes, so
// repeated decodes of one file agree; the complement flips each bit of the plain variant.
QByteArray continuation(int length, quint32 seed, bool complement)
{
    std::mt19937 random(seed);
    QByteArray bytes(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i) {
        // No zero bytes: the continuation must not look like the end of data.
        quint8 b = quint8(1 + random() % 254);
        // `b` lies in 1 to 254, and so does its inverse 255 - b: 1 becomes 254, and neither
        // variant holds a zero.
        bytes[i] = char(complement ? quint8(~b) : b);
    }
    return bytes;
}

// Compares one block in each plane, with bx and by counting blocks of blockSize luma samples. Both
// pictures must match in size, format and depth, since offsets worked out from `a` are applied to
// `b`.
bool blockAgrees(const DecodedPicture& a, const DecodedPicture& b, int bx, int by)
{
    const int bytesPerSample = a.bitDepth > 8 ? 2 : 1;
    const int channels = a.chromaFormat == 0 ? 1 : 3;
    for (int c = 0; c < channels; ++c) {
        const int subX = c > 0 && (a.chromaFormat == 1 || a.chromaFormat == 2) ? 1 : 0;
        const int subY = c > 0 && a.chromaFormat == 1 ? 1 : 0;
        const int planeRows = a.planes[c].size() / qMax(1, a.strides[c]);
        // Edges are scaled to the plane and cut at its border. In 4:2:0 at width 100, block column
        // 1 covers luma 64 to 99 and chroma 32 to 49.
        const int x0 = (bx * a.blockSize) >> subX;
        const int x1 = qMin(((bx + 1) * a.blockSize) >> subX, a.strides[c] / bytesPerSample);
        const int y0 = (by * a.blockSize) >> subY;
        const int y1 = qMin(((by + 1) * a.blockSize) >> subY, planeRows);
        for (int y = y0; y < y1; ++y) {
            const qint64 offset = qint64(y) * a.strides[c] + qint64(x0) * bytesPerSample;
            if (std::memcmp(a.planes[c].constData() + offset, b.planes[c].constData() + offset,
                            size_t(x1 - x0) * bytesPerSample) != 0)
                return false;
        }
    }
    return true;
}

} // namespace

// The view borrows the plane memory, so it is valid only while this picture lives and its planes
// stay unchanged. An empty plane becomes a null pointer, which the conversion reads as missing
// chroma.
YcbcrPlanes DecodedPicture::view() const
{
    YcbcrPlanes view;
    view.width = width;
    view.height = height;
    view.chromaFormat = chromaFormat;
    view.bitDepth = bitDepth;
    for (int c = 0; c < 3; ++c) {
        view.planes[c] = planes[c].isEmpty() ? nullptr : reinterpret_cast<const quint8*>(planes[c].constData());
        view.strides[c] = strides[c];
    }
    return view;
}

double DecodedPicture::trustedFraction() const
{
    if (!ok())
        return 0.0;
    const qint64 rows = qMin(trustedRows, height);
    // The partly matching band adds its leading blocks, cut at the picture's edges. For 512 x 512
    // with 128 rows and 3 blocks, that is 65536 + 192 * 64 = 77824 pixels, a fraction of about
    // 0.297.
    const qint64 extra = rows < height ? qMin<qint64>(qint64(trustedBlocksInRow) * blockSize, width)
                                             * qMin<qint64>(blockSize, height - rows)
                                       : 0;
    return double(rows * width + extra) / (double(width) * height);
}

bool DecodedPicture::trusted(int x, int y) const
{
    if (y < trustedRows)
        return true;
    return y < trustedRows + blockSize && x < trustedBlocksInRow * blockSize;
}

void quietHevcDecoder()
{
    de265_set_verbosity(0);
}

DecodedPicture decodeHevcPicture(const HevcConfig& config, const QVector<QByteArray>& units)
{
    if (!libraryDecoding())
        return standIn(config, units, false);
    try {
        return runDecoder(config, units, 0);
    } catch (const std::exception&) {
        return DecodedPicture();
    }
}

DecodedPicture decodeDamagedHevcPicture(const HevcConfig& config, const QVector<QByteArray>& units)
{
    if (units.isEmpty())
        return DecodedPicture();
    if (!libraryDecoding())
        return standIn(config, units, true);
    try {
        // Twice the cut unit's size within the two limits: 5000 bytes get 16384, 50000 get 100000
        // and 200000 get 262144.
        const int length = qBound(kContinuationMin, units.last().size() * 2, kContinuationMax);
        const quint32 seed = quint32(units.last().size()) * 2654435761u;
        QVector<QByteArray> first = units;
        QVector<QByteArray> second = units;
        first.last().append(continuation(length, seed, false));
        second.last().append(continuation(length, seed, true));
        // Opposite fills matter as much as opposite bytes: samples neither run writes would
        // otherwise be equal and pass as agreement.
        DecodedPicture a = runDecoder(config, first, 0x00);
        const DecodedPicture b = runDecoder(config, second, 0xFF);
        if (!a.ok() || !b.ok() || a.width != b.width || a.height != b.height || a.bitDepth != b.bitDepth
            || a.chromaFormat != b.chromaFormat)
            return DecodedPicture();
        // The added bytes can cause warnings of their own, so the lower count is kept.
        a.warnings = qMin(a.warnings, b.warnings);
        const int columns = (a.width + a.blockSize - 1) / a.blockSize;
        const int rows = (a.height + a.blockSize - 1) / a.blockSize;
        a.trustedRows = 0;
        a.trustedBlocksInRow = 0;
        for (int by = 0; by < rows; ++by) {
            int bx = 0;
            while (bx < columns && blockAgrees(a, b, bx, by))
                ++bx;
            // The first mismatch ends the search, even if later blocks agree by chance. A mismatch
            // at column 3 of band 2 leaves 128 full rows plus 3 blocks.
            if (bx < columns) {
                a.trustedBlocksInRow = bx;
                return a;
            }
            // The last band may be partial: at height 500 the eighth band would end at 512 and is
            // cut to 500.
            a.trustedRows = qMin(a.height, (by + 1) * a.blockSize);
        }
        return a;
    } catch (const std::exception&) {
        return DecodedPicture();
    }
}
