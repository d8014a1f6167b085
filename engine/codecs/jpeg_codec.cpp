// JPEG through libjpeg-turbo: decoded at 1/1 to 1/8 size (grey, colour and
// CMYK streams), written at a quality. A stream that runs out gives its
// rows up to there, the rest grey, as libjpeg-turbo fills it; a stream the
// library gives up on gives nothing.
#include "codec_parts.h"

#include "byte_reader.h"

#include <opencv2/imgproc.hpp>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// `base` must stay the first member: libjpeg only knows a pointer to it, and onError casts that
// pointer back to the whole struct.
struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg does not allow its fatal handler to return, so this stores the message and jumps to the
// setjmp made last with this manager.
void onError(j_common_ptr info)
{
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings are counted; with warnings shown the first of each decode is
// printed, as libjpeg's own handler does.
void onMessage(j_common_ptr info, int level)
{
    // Negative levels are warnings; zero and above are trace messages, which are dropped.
    if (level >= 0)
        return;
    if (info->err->num_warnings == 0 && decoderWarningsShown()) {
        char text[JMSG_LENGTH_MAX];
        (*info->err->format_message)(info, text);
        std::fprintf(stderr, "%s\n", text);
    }
    // Has to come after the test above, which relies on the count still being 0 for the first
    // warning.
    ++info->err->num_warnings;
}

void onOutput(j_common_ptr) {}

// jpeg_std_error fills in the whole handler table, so the replacements must be set after it.
void installErrors(ErrorManager& errors)
{
    jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
    errors.base.output_message = onOutput;
    errors.message[0] = '\0';
}

// The stream in memory; past its end the decoder gets an end-of-image marker.
struct Source
{
    // First member for the same reason as in ErrorManager: the callbacks cast info->src back to
    // Source.
    jpeg_source_mgr base;
    bool ranOut = false;
};

const JOCTET kEoi[2] = {0xFF, JPEG_EOI};

// Nothing to set up or release, since decodeJpegPicture points the source at the caller's memory
// beforehand.
void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

// Called once the buffered bytes are used up, which here means the whole stream. TRUE tells
// libjpeg that data is available; FALSE would suspend decoding. It can be called repeatedly and
// supplies the same marker each time.
boolean fillInput(j_decompress_ptr info)
{
    Source* source = reinterpret_cast<Source*>(info->src);
    source->ranOut = true;
    WARNMS(info, JWRN_JPEG_EOF);
    source->base.next_input_byte = kEoi;
    source->base.bytes_in_buffer = 2;
    return TRUE;
}

// A skip beyond the data uses up what is left and then the 2-byte markers: with 30 bytes left, a
// skip of 100 leaves 70, then 68, and so on until the rest fits. A count of 0 or less does
// nothing.
void skipInput(j_decompress_ptr info, long count)
{
    Source* source = reinterpret_cast<Source*>(info->src);
    while (count > 0) {
        if (size_t(count) <= source->base.bytes_in_buffer) {
            source->base.next_input_byte += count;
            source->base.bytes_in_buffer -= size_t(count);
            return;
        }
        count -= long(source->base.bytes_in_buffer);
        fillInput(info);
    }
}

// Lives in decodeJpegPicture, outside the functions that longjmp, so its destructor runs normally
// after a failed step. `created` keeps it from destroying a libjpeg object that was never set up.
struct Decompressor
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    Source source;
    bool created = false;
    ~Decompressor()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

// The steps that may longjmp; no C++ object needing destruction lives here.
int readHeader(Decompressor& d, long maxMemory)
{
    // Each step arms its own setjmp, because a jump buffer is no longer valid once the function
    // that set it has returned.
    if (setjmp(d.errors.jump) != 0)
        return -1;
    jpeg_create_decompress(&d.info);
    d.created = true;
    // The memory limit and source must be set after the create call, which clears the struct and
    // installs the memory manager.
    d.info.mem->max_memory_to_use = maxMemory;
    d.info.src = &d.source.base;
    return jpeg_read_header(&d.info, TRUE) == JPEG_HEADER_OK ? 0 : -1;
}

// Runs after readHeader, which fills in the default output settings overridden here. Working out
// the output size now lets the caller allocate the pixels before decoding starts; sides round up,
// so 1001 at 1/8 gives 126.
int prepare(Decompressor& d, J_COLOR_SPACE space, unsigned denominator)
{
    if (setjmp(d.errors.jump) != 0)
        return -1;
    d.info.out_color_space = space;
    d.info.scale_num = 1;
    d.info.scale_denom = denominator;
    jpeg_calc_output_dimensions(&d.info);
    return 0;
}

// Writes one row at a time straight into `pixels`, which must hold output_height rows of `stride`
// bytes. On -1 the rows may be only partly written.
int decodeRows(Decompressor& d, unsigned char* pixels, size_t stride)
{
    if (setjmp(d.errors.jump) != 0)
        return -1;
    jpeg_start_decompress(&d.info);
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = pixels + size_t(d.info.output_scanline) * stride;
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1)
            break;
    }
    jpeg_finish_decompress(&d.info);
    return 0;
}

// Adobe's inverted CMYK to BGR.
cv::Mat cmykToBgr(const cv::Mat& cmyk)
{
    cv::Mat bgr(cmyk.rows, cmyk.cols, CV_8UC3);
    for (int y = 0; y < cmyk.rows; ++y) {
        const uchar* in = cmyk.ptr<uchar>(y);
        uchar* out = bgr.ptr<uchar>(y);
        for (int x = 0; x < cmyk.cols; ++x, in += 4, out += 3) {
            const int k = in[3];
            // 255 means no ink here, so black scales the other inks: with k = 200, a value of 255
            // gives 200 and 128 gives 200 - (127 * 200 >> 8) = 101. With k = 0 the pixel is black.
            out[2] = uchar(k - ((255 - in[0]) * k >> 8));
            out[1] = uchar(k - ((255 - in[1]) * k >> 8));
            out[0] = uchar(k - ((255 - in[2]) * k >> 8));
        }
    }
    return bgr;
}

} // namespace

// Runs readHeader, prepare and decodeRows in that order on one Decompressor. The limits are
// checked between the first two, before the pixel buffer is allocated.
PictureDecode decodeJpegPicture(const char* data, qint64 size, PixelLayout layout, const DecodeLimits& limits)
{
    PictureDecode result;
    Decompressor d;
    // The error manager must be in place before the create call in readHeader, which can already
    // report errors.
    d.info.err = &d.errors.base;
    installErrors(d.errors);
    d.source.base.init_source = initSource;
    d.source.base.fill_input_buffer = fillInput;
    d.source.base.skip_input_data = skipInput;
    d.source.base.resync_to_restart = jpeg_resync_to_restart;
    d.source.base.term_source = termSource;
    d.source.base.next_input_byte = reinterpret_cast<const JOCTET*>(data);
    d.source.base.bytes_in_buffer = size_t(size);
    const long maxMemory = long(qBound<qint64>(1 << 20, limits.maxAllocation, qint64(1) << 40));
    if (readHeader(d, maxMemory) != 0) {
        result.error = QString::fromLatin1(d.errors.message);
        return result;
    }
    const int components = d.info.num_components;
    if (d.info.data_precision != 8 || (components != 1 && components != 3 && components != 4)) {
        result.error = QStringLiteral("not an 8-bit grey, colour or CMYK JPEG stream");
        return result;
    }
    // Tests the full frame size, even when a reduction would make the output smaller.
    if (pixelProduct(d.info.image_width, d.info.image_height) > limits.maxPixels) {
        result.error = QStringLiteral("the frame claims too many pixels");
        return result;
    }
    // The library converts to BGR itself, including grey streams unless the layout asks for them
    // as stored. CMYK comes out raw and is converted afterwards.
    J_COLOR_SPACE space = JCS_EXT_BGR;
    int channels = 3;
    if (components == 4) {
        space = JCS_CMYK;
        channels = 4;
    } else if (components == 1 && layout == PixelLayout::AsStored) {
        space = JCS_GRAYSCALE;
        channels = 1;
    }
    // Reductions other than 2, 4 or 8 fall back to full size.
    const int reduction = limits.reduction == 2 || limits.reduction == 4 || limits.reduction == 8 ? limits.reduction : 1;
    if (prepare(d, space, unsigned(reduction)) != 0) {
        result.error = QString::fromLatin1(d.errors.message);
        return result;
    }
    cv::Mat pixels(int(d.info.output_height), int(d.info.output_width), CV_MAKETYPE(CV_8U, channels));
    if (decodeRows(d, pixels.data, pixels.step) != 0) {
        result.error = QString::fromLatin1(d.errors.message);
        // Lets the caller tell a lack of memory from a damaged stream.
        result.outOfMemory = d.errors.base.msg_code == JERR_OUT_OF_MEMORY;
        return result;
    }
    result.image = channels == 4 ? cmykToBgr(pixels) : pixels;
    result.fraction = 1.0;
    return result;
}

bool encodeJpegPicture(const cv::Mat& image, const EncodeOptions& options, QByteArray& out)
{
    cv::Mat source = image;
    // 16-bit values are divided by 257, so 65535 becomes exactly 255. Other depths are multiplied
    // by 255, which suits values from 0 to 1.
    if (source.depth() != CV_8U)
        source.convertTo(source, CV_8U, source.depth() == CV_16U ? 1.0 / 257.0 : 255.0);
    if (source.channels() == 4)
        cv::cvtColor(source, source, cv::COLOR_BGRA2BGR);
    if (source.channels() != 1 && source.channels() != 3)
        return false;
    if (!source.isContinuous() && source.rows > 1)
        source = source.clone();

    jpeg_compress_struct info;
    ErrorManager errors;
    info.err = &errors.base;
    installErrors(errors);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // Frees the compressor and the output buffer on every return. It holds the address of `buffer`
    // because the memory is allocated only later, through jpeg_mem_dest.
    struct Guard {
        jpeg_compress_struct* info;
        unsigned char** buffer;
        bool created = false;
        ~Guard()
        {
            if (created)
                jpeg_destroy_compress(info);
            std::free(*buffer);
        }
    } guard{&info, &buffer};
    // A fatal error in any libjpeg call below comes back here and returns false, leaving `out` as
    // it was.
    if (setjmp(errors.jump) != 0)
        return false;
    jpeg_create_compress(&info);
    guard.created = true;
    jpeg_mem_dest(&info, &buffer, &length);
    info.image_width = JDIMENSION(source.cols);
    info.image_height = JDIMENSION(source.rows);
    info.input_components = source.channels();
    info.in_color_space = source.channels() == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // The defaults depend on the input colour space set just above, and would overwrite quality or
    // progression settings made earlier.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, qBound(1, options.quality, 100), TRUE);
    if (options.progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(source.ptr<uchar>(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Writes out the remaining data and settles `buffer` and `length`; the copy below must follow
    // it and come before the guard frees the buffer.
    jpeg_finish_compress(&info);
    out = QByteArray(reinterpret_cast<const char*>(buffer), int(length));
    return !out.isEmpty();
}
