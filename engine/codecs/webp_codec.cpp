// WebP through libwebp's incremental decoder: a file cut short gives the
// rows the decoder delivered, the rest grey. Previews are decoded scaled.
#include "codec_parts.h"

#include "byte_reader.h"
#include "repair_result.h"

#include <opencv2/imgproc.hpp>

#include <webp/decode.h>
#include <webp/encode.h>

// Works in a fixed order: header, size check, output buffer, incremental decode. An empty image in
// the result means failure; a filled one can still carry an error text, when just its upper rows
// came from the data.
PictureDecode decodeWebpPicture(const char* data, qint64 size, PixelLayout layout, const DecodeLimits& limits)
{
    PictureDecode result;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return result;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    if (WebPGetFeatures(bytes, size_t(size), &config.input) != VP8_STATUS_OK) {
        result.error = QStringLiteral("not a WebP picture libwebp reads");
        return result;
    }
    const int width = config.input.width, height = config.input.height;
    // The limit is held against the full size the header claims, even when a reduced picture is
    // wanted, and before the pixel buffer is allocated.
    if (width <= 0 || height <= 0 || pixelProduct(quint64(width), quint64(height)) > limits.maxPixels) {
        result.error = QStringLiteral("the header claims no size or too many pixels");
        return result;
    }
    const bool alpha = config.input.has_alpha && layout == PixelLayout::AsStored;
    const int channels = alpha ? 4 : 3;
    int outWidth = width, outHeight = height;
    if (limits.reduction > 1) {
        // Whole-number division with at least one pixel kept: a reduction of 8 turns 4000 x 5 into
        // 500 x 1.
        outWidth = qMax(1, width / limits.reduction);
        outHeight = qMax(1, height / limits.reduction);
        config.options.use_scaling = 1;
        config.options.scaled_width = outWidth;
        config.options.scaled_height = outHeight;
    }
    cv::Mat image(outHeight, outWidth, CV_MAKETYPE(CV_8U, channels));
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    // libwebp writes straight into the Mat's memory, so the Mat must keep its buffer until the
    // decoder is deleted.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.data;
    config.output.u.RGBA.stride = int(image.step);
    config.output.u.RGBA.size = image.step * size_t(image.rows);
    WebPIDecoder* decoder = WebPIDecode(nullptr, 0, &config);
    if (decoder == nullptr)
        return result;
    // All the data goes in with one call. The incremental decoder still matters, because it can
    // hand over the rows finished before it stopped.
    const VP8StatusCode status = WebPIUpdate(decoder, bytes, size_t(size));
    int rows = 0;
    if (status == VP8_STATUS_OK) {
        rows = outHeight;
    } else {
        int lastRow = 0, w = 0, h = 0, stride = 0;
        if (WebPIDecGetRGB(decoder, &lastRow, &w, &h, &stride) != nullptr)
            rows = qBound(0, lastRow, outHeight);
        result.error = status == VP8_STATUS_SUSPENDED ? QStringLiteral("the data ends early")
                                                      : QStringLiteral("the data is damaged (libwebp status %1)").arg(int(status));
    }
    WebPIDelete(decoder);
    // The pixels survive this call because the buffer was marked as external; the Mat still owns
    // them.
    WebPFreeDecBuffer(&config.output);
    if (rows <= 0)
        return result;
    PictureFill::fillGrey(image, rows);
    result.image = image;
    // With 300 of 400 output rows delivered the fraction is 0.75.
    result.fraction = double(rows) / outHeight;
    if (result.partial())
        result.recovery = Recovery::PartialRows;
    return result;
}

bool encodeWebpPicture(const cv::Mat& image, const EncodeOptions& options, QByteArray& out)
{
    // Shares the caller's pixels. The conversions below change the type and so write to a new
    // buffer, leaving the caller's image as it was.
    cv::Mat source = image;
    // 65535 / 257 = 255 maps the 16-bit range exactly; other depths are taken to run from 0 to 1.
    if (source.depth() != CV_8U)
        source.convertTo(source, CV_8U, source.depth() == CV_16U ? 1.0 / 257.0 : 255.0);
    if (source.channels() == 1)
        cv::cvtColor(source, source, cv::COLOR_GRAY2BGR);
    if (source.channels() != 3 && source.channels() != 4)
        return false;
    uint8_t* encoded = nullptr;
    size_t length = 0;
    const int stride = int(source.step);
    const float quality = float(qBound(1, options.quality, 100));
    // The lossless calls take no quality, so the setting has no effect there.
    if (source.channels() == 3)
        length = options.lossless ? WebPEncodeLosslessBGR(source.data, source.cols, source.rows, stride, &encoded)
                                  : WebPEncodeBGR(source.data, source.cols, source.rows, stride, quality, &encoded);
    else
        length = options.lossless ? WebPEncodeLosslessBGRA(source.data, source.cols, source.rows, stride, &encoded)
                                  : WebPEncodeBGRA(source.data, source.cols, source.rows, stride, quality, &encoded);
    if (encoded == nullptr || length == 0)
        return false;
    // QByteArray copies the bytes, which lets libwebp's buffer be released right after.
    out = QByteArray(reinterpret_cast<const char*>(encoded), int(length));
    WebPFree(encoded);
    return true;
}
