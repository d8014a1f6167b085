/*
 * Opens a camera file's bytes with LibRaw to read its header facts, fetch its thumbnail or develop
 * its sensor data into a BGR picture. The three public functions share openRaw, which fills a
 * RawSensorInfo, and the two that give pixels turn LibRaw's bitmap into an OpenCV matrix with
 * fromProcessed. Developing checks size and budget first, pads a cut file, then unpacks and
 * processes, and greys the rows the file did not hold. Exceptions of the standard kind end here as
 * an empty result.
 */
#include "raw_develop.h"

#include "byte_reader.h"
#include "image_decoding.h"
#include "library_decoding.h"

#include <libraw/libraw.h>

#include <opencv2/imgproc.hpp>

#include <exception>
#include <memory>

namespace {

// The developed picture's standard deviation below which it holds nothing.
constexpr double kFlatDeviation = 2.0;

// LibRaw allocates these images itself, so they must go back through its own dcraw_clear_mem
// rather than delete.
struct MemImageDeleter
{
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using MemImage = std::unique_ptr<libraw_processed_image_t, MemImageDeleter>;

// On any refusal `info` is left as it was passed in. LibRaw reads from the buffer in place without
// copying it, so `bytes` must outlive the unpacking done with the returned object.
std::unique_ptr<LibRaw> openRaw(const QByteArray& bytes, RawSensorInfo& info)
{
    if (!libraryDecoding())
        return nullptr;
    std::unique_ptr<LibRaw> raw(new LibRaw(LIBRAW_OPTIONS_NONE));
    if (bytes.isEmpty() || raw->open_buffer(const_cast<char*>(bytes.constData()), size_t(bytes.size())) != LIBRAW_SUCCESS)
        return nullptr;
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    if (sizes.width == 0 || sizes.height == 0 || sizes.raw_width == 0 || sizes.raw_height == 0)
        return nullptr;
    info.opened = true;
    info.size = QSize(sizes.width, sizes.height);
    const libraw_internal_data_t* internal = raw->get_internal_data_pointer();
    info.dataOffset = internal->unpacker_data.data_offset;
    const unsigned bps = internal->unpacker_data.tiff_bps;
    info.uncompressed = internal->unpacker_data.tiff_compress == 1 && bps >= 8;
    // Widened to 64 bits before multiplying. 6000 x 4000 raw pixels of one 14-bit sample give
    // 24,000,000 * 14 / 8 = 42,000,000 bytes. The raw size is used, not the visible one, because
    // the margins are stored too.
    const qint64 computed = qint64(sizes.raw_width) * sizes.raw_height * qint64(qMax(1u, internal->unpacker_data.tiff_samples)) * bps / 8;
    info.dataBytes = info.uncompressed ? computed : qint64(internal->unpacker_data.data_size);
    return raw;
}

// Takes only 8-bit bitmaps of one or three colours; null or anything else gives an empty matrix.
// `wrapped` merely points into LibRaw's memory, and cvtColor writes a separate matrix, so the
// result may outlive `image`.
cv::Mat fromProcessed(const libraw_processed_image_t* image)
{
    if (image == nullptr || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || image->width == 0
        || image->height == 0 || (image->colors != 3 && image->colors != 1))
        return cv::Mat();
    const cv::Mat wrapped(image->height, image->width, image->colors == 3 ? CV_8UC3 : CV_8UC1,
                          const_cast<unsigned char*>(image->data));
    cv::Mat bgr;
    cv::cvtColor(wrapped, bgr, image->colors == 3 ? cv::COLOR_RGB2BGR : cv::COLOR_GRAY2BGR);
    return bgr;
}

// Expects three channels, as fromProcessed returns. All three must be nearly constant: deviations
// of 1.2, 1.5 and 3.0 are not flat, because one channel still varies.
bool isFlat(const cv::Mat& image)
{
    cv::Scalar mean, deviation;
    cv::meanStdDev(image, mean, deviation);
    return deviation[0] < kFlatDeviation && deviation[1] < kFlatDeviation && deviation[2] < kFlatDeviation;
}

} // namespace

RawSensorInfo readRawSensorInfo(const QByteArray& bytes)
{
    RawSensorInfo info;
    try {
        openRaw(bytes, info);
    } catch (const std::exception&) {
        // Drops whatever openRaw had filled in before the exception, so `opened` is false again.
        info = RawSensorInfo();
    }
    return info;
}

cv::Mat rawLibraryThumbnail(const QByteArray& bytes, RepairContext& context)
{
    try {
        RawSensorInfo info;
        std::unique_ptr<LibRaw> raw = openRaw(bytes, info);
        if (!raw || raw->unpack_thumb() != LIBRAW_SUCCESS)
            return cv::Mat();
        const libraw_thumbnail_t& thumb = raw->imgdata.thumbnail;
        // The recorded dimensions are checked before LibRaw builds the thumbnail in memory.
        if (pixelProduct(thumb.twidth, thumb.theight) > kMaxDecodePixels)
            return cv::Mat();
        int error = 0;
        const MemImage image(raw->dcraw_make_mem_thumb(&error));
        if (!image)
            return cv::Mat();
        if (image->type == LIBRAW_IMAGE_JPEG)
            return decodeCandidate(reinterpret_cast<const char*>(image->data), image->data_size, DecodeColour, context).image;
        const qint64 pixels = qint64(image->width) * image->height;
        // Six bytes a pixel: three for LibRaw's RGB bitmap and three for the BGR copy.
        if (!context.mayDecode(pixels, pixels * 6))
            return cv::Mat();
        return fromProcessed(image.get());
    } catch (const std::exception&) {
        return cv::Mat();
    }
}

RepairResult developRaw(const QByteArray& bytes, bool halfSize, RepairContext& context)
{
    RepairResult result;
    result.strategy = QStringLiteral("raw-develop");
    try {
        RawSensorInfo info;
        std::unique_ptr<LibRaw> raw = openRaw(bytes, info);
        if (!raw) {
            result.why = QStringLiteral("no sensor data LibRaw can read");
            return result;
        }
        // Set before the checks below, so a refused result still tells the size the file records.
        result.recordedSize = info.size;
        if (info.pixels() > kMaxDecodePixels) {
            result.why = QStringLiteral("the sensor size the file records is too large");
            return result;
        }
        const qint64 available = bytes.size() - info.dataOffset;
        // Compares bits with pixels: a 24-megapixel sensor needs at least 3,000,000 bytes from the
        // data offset on. An offset at or past the end of the file is refused as well, which also
        // keeps the padding loop's chunks above zero.
        if (available <= 0 || available * 8 < info.pixels()) {
            result.why = QStringLiteral("the sensor data is too small to be real");
            return result;
        }
        // Checked before anything is allocated: the padded copy of a cut
        // file, LibRaw's raw samples (2 bytes a sensor pixel), its
        // four-channel 16-bit working image, its 8-bit output and ours.
        const qint64 pixels = halfSize ? info.pixels() / 4 : info.pixels();
        const qint64 paddedBytes = info.dataBytes > 0 && available < info.dataBytes
                                       ? bytes.size() + qMin<qint64>(info.dataBytes - available, qint64(1) << 30)
                                       : 0;
        // The 14 bytes are 8 for the working image and 3 for each of the two outputs. At 24
        // megapixels that makes 48 + 336 = 384 MB in full size, but 48 + 84 = 132 MB in half size,
        // since the raw samples are unpacked whole either way.
        if (!context.mayDecode(pixels, paddedBytes + info.pixels() * 2 + pixels * 14)) {
            result.budgetSpent = context.budgetSpent();
            result.why = QStringLiteral("no image recovered before the file's decode budget ran out");
            return result;
        }
        // A cut file: padded to the data's declared end, the rows past the
        // cut neutral afterwards.
        QByteArray padded;
        double fraction = 1.0;
        if (info.dataBytes > 0 && available < info.dataBytes) {
            // The share is taken before `info` is filled again from the padded copy: 21 MB present
            // of 42 MB declared gives 0.5.
            fraction = double(available) / double(info.dataBytes);
            // Padded with the data from its start over again rather than
            // zeros: the rows past the cut are made neutral anyway, and the
            // picture's brightness, which LibRaw measures over every row,
            // stays the photo's.
            padded = bytes;
            // The same 1 GiB cap as in the budget check above, so no more is appended than was
            // counted.
            const qint64 missing = qMin<qint64>(info.dataBytes - available, qint64(1) << 30);
            padded.reserve(int(padded.size() + missing));
            for (qint64 done = 0; done < missing;) {
                // With 10 MB available and 25 MB missing, the chunks are 10, 10 and 5 MB. They are
                // copied from `bytes`, not from the growing `padded`.
                const qint64 chunk = qMin(missing - done, available);
                padded.append(bytes.constData() + info.dataOffset, int(chunk));
                done += chunk;
            }
            // The first LibRaw object still reads the short buffer, so the padded one has to be
            // opened anew, before any parameter is set on the object.
            raw = openRaw(padded, info);
            if (!raw) {
                result.why = QStringLiteral("no sensor data LibRaw can read");
                return result;
            }
        }
        raw->imgdata.params.half_size = halfSize ? 1 : 0;
        // The context's limit in megabytes, held between 64 and 2048; the default budget of 1 GiB
        // gives 1024.
        raw->imgdata.params.max_raw_memory_mb = unsigned(qBound<qint64>(64, context.memoryLimit() >> 20, 2048));
        raw->imgdata.params.use_camera_wb = 1;
        raw->imgdata.params.output_bps = 8;
        // Left as stored, so that the rows past a cut are the bottom ones.
        const int flip = raw->imgdata.sizes.flip;
        // `flip` is read first and turned into an EXIF orientation at the end: LibRaw's 3 (half
        // turn) stays 3, 5 (quarter turn counter-clockwise) becomes 8, 6 (clockwise) stays 6, and
        // the rest become 1.
        raw->imgdata.params.user_flip = 0;
        // A stop request is looked at between the two long steps, so a cancelled repair does not
        // start processing.
        if (raw->unpack() != LIBRAW_SUCCESS || context.cancelled() || raw->dcraw_process() != LIBRAW_SUCCESS) {
            result.cancelled = context.cancelled();
            result.why = QStringLiteral("the sensor data does not develop");
            return result;
        }
        int error = 0;
        const MemImage image(raw->dcraw_make_mem_image(&error));
        cv::Mat developed = fromProcessed(image.get());
        if (developed.empty()) {
            result.why = QStringLiteral("the sensor data does not develop");
            return result;
        }
        // Rounded down, so a row only partly covered counts as lost. The share applies to the
        // developed rows, which makes it fit half size too: 0.5 of 2000 rows keeps 1000.
        const int keptRows = qBound(0, int(developed.rows * fraction), developed.rows);
        if (keptRows < developed.rows)
            developed.rowRange(keptRows, developed.rows).setTo(cv::Scalar::all(128));
        // Only the kept rows are judged, as the grey ones say nothing about the data. The zero
        // test comes first so that isFlat does not get an empty range.
        if (keptRows == 0 || isFlat(developed.rowRange(0, keptRows))) {
            result.why = QStringLiteral("the developed sensor data holds no picture");
            return result;
        }
        takeImage(result, developed, Recovery::RawDeveloped, double(keptRows) / developed.rows);
        // As stored; the caller turns it upright by the camera's orientation.
        result.orientation = flip == 3 ? 3 : flip == 5 ? 8 : flip == 6 ? 6 : 1;
    } catch (const std::bad_alloc&) {
        // This handler has to precede the general one, since bad_alloc is itself a std::exception.
        // The image is cleared so that no picture goes out with a failure.
        result.image = cv::Mat();
        result.outOfMemory = true;
        result.why = QStringLiteral("not enough memory");
    } catch (const std::exception&) {
        result.image = cv::Mat();
        result.why = QStringLiteral("the sensor data does not develop");
    }
    return result;
}
