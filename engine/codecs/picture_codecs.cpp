/*
 * Picks the codec for a format tag or a file suffix and turns the exceptions it catches into an
 * empty result or false, so that callers test a return value. It also holds the grey fill that
 * codecs use for areas without decoded pixels, and the process-wide switch for library messages,
 * atomic because decodes on several threads may read it while it changes.
 */
#include "codec_parts.h"

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <exception>
#include <new>

namespace {
std::atomic<bool> warningsShown{false};
} // namespace

void setDecoderWarningsShown(bool shown)
{
    warningsShown.store(shown);
}

bool decoderWarningsShown()
{
    return warningsShown.load();
}

namespace PictureFill {

namespace {

// The grey follows the sample depth, and the last of two or four channels counts as alpha and is
// set to full. An 8-bit BGRA picture gets (128, 128, 128, 255), a 16-bit grey one 32768.
cv::Scalar greyOf(const cv::Mat& image)
{
    double mid = 128, full = 255;
    switch (image.depth()) {
    case CV_16U:
        mid = 32768;
        full = 65535;
        break;
    case CV_32F:
    case CV_64F:
        mid = 0.5;
        full = 1.0;
        break;
    default:
        break;
    }
    cv::Scalar value(mid, mid, mid, mid);
    if (image.channels() == 4 || image.channels() == 2)
        value[image.channels() - 1] = full;
    return value;
}

} // namespace

void fillGrey(cv::Mat& image, int fromRow, int toRow)
{
    // A negative or too large end means the last row: on 100 rows, fillGrey(image, 60) fills rows
    // 60 to 99, and a start of 100 fills nothing.
    if (toRow < 0 || toRow > image.rows)
        toRow = image.rows;
    fromRow = qBound(0, fromRow, image.rows);
    if (fromRow < toRow)
        image.rowRange(fromRow, toRow).setTo(greyOf(image));
}

void fillGreyRect(cv::Mat& image, const cv::Rect& area)
{
    // Clipped first because OpenCV throws on a region that reaches outside the matrix; an area
    // wholly outside becomes empty and is skipped.
    const cv::Rect inside = area & cv::Rect(0, 0, image.cols, image.rows);
    if (inside.area() > 0)
        image(inside).setTo(greyOf(image));
}


} // namespace PictureFill

PictureDecode decodePicture(const QString& tag, const char* data, qint64 size, PixelLayout layout,
                            const DecodeLimits& limits)
{
    PictureDecode none;
    // Empty input and an unknown tag both return a result with no image and no error text.
    if (data == nullptr || size <= 0)
        return none;
    try {
        if (tag == QLatin1String("jpeg"))
            return decodeJpegPicture(data, size, layout, limits);
        if (tag == QLatin1String("png"))
            return decodePngPicture(data, size, layout, limits);
        if (tag == QLatin1String("tiff"))
            return decodeTiffPicture(data, size, layout, limits);
        if (tag == QLatin1String("webp"))
            return decodeWebpPicture(data, size, layout, limits);
        if (tag == QLatin1String("jp2"))
            return decodeJp2Picture(data, size, layout, limits);
        if (tag == QLatin1String("bmp"))
            return decodeBmpPicture(data, size, layout, limits);
        if (tag == QLatin1String("pnm"))
            return decodePnmPicture(data, size, layout, limits);
    } catch (const std::bad_alloc&) {
        none.outOfMemory = true;
    } catch (const cv::Exception& e) {
        // OpenCV reports a failed allocation through its own exception code, so it is mapped to
        // the same flag as bad_alloc.
        none.outOfMemory = e.code == cv::Error::StsNoMem;
        none.error = QString::fromStdString(e.msg).trimmed();
    }
    return none;
}

bool encodePicture(const QString& suffix, const cv::Mat& image, const EncodeOptions& options, QByteArray& out)
{
    out.clear();
    // A matrix of more than two dimensions has no valid rows and cols for the encoders to use.
    if (image.empty() || image.dims != 2)
        return false;
    const QString s = suffix.toLower();
    try {
        if (s == "jpg" || s == "jpeg")
            return encodeJpegPicture(image, options, out);
        if (s == "png")
            return encodePngPicture(image, options, out);
        if (s == "tif" || s == "tiff")
            return encodeTiffPicture(image, options.tileSide, out);
        if (s == "webp")
            return encodeWebpPicture(image, options, out);
        // One encoder serves three suffixes; the flag is true for j2k and j2c, which name a bare
        // codestream, and false for the jp2 container.
        if (s == "jp2" || s == "j2k" || s == "j2c")
            return encodeJp2Picture(image, s != "jp2", options.tileSide, out);
        if (s == "bmp" || s == "dib")
            return encodeBmpPicture(image, out);
        if (s == "pgm" || s == "ppm" || s == "pnm" || s == "pam")
            return encodePnmPicture(image, s == "pam", out);
    } catch (const std::exception&) {
        // An encoder may have appended part of a file before it threw; that part must not reach
        // the caller.
        out.clear();
    }
    return false;
}
