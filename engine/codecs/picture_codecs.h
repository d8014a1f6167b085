#pragma once

#include "repair_report.h"

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

// Reading and writing pictures through each format's own library (libjpeg-
// turbo, libspng, libtiff, libwebp, OpenJPEG) or, for BMP and Netpbm, through
// our own bounds-checked readers. Decoders never throw and never print; the
// caller has checked the header's claim against the budget before calling.
// A file that breaks off or is damaged gives the part that decoded, the rest
// filled neutral grey, with the share that came from the file.

// The pixels a decoder delivers.
enum class PixelLayout {
    AsStored, // the stored depth (8 or 16 bits, 32-bit float TIFF), grey, colour or colour with alpha, BGR order
    Colour,   // 8-bit BGR
};

struct DecodeLimits
{
    qint64 maxPixels = 0;     // the picture's pixels (width x height)
    qint64 maxAllocation = 0; // what one allocation of the library may take
    int reduction = 1;        // 1, 2, 4 or 8: the picture comes out this many times smaller on each side (JPEG)
};

struct PictureDecode
{
    cv::Mat image;            // empty when nothing decoded
    double fraction = 0.0;    // share of the picture's area that came from the file
    Recovery recovery = Recovery::None; // how a partial picture was obtained; None when whole
    bool outOfMemory = false;
    QString error;            // the library's words when it stopped early or gave up

    bool partial() const { return !image.empty() && fraction < 1.0; }
};

// The codecs by the format table's tag ("jpeg", "png", "tiff", "webp",
// "jp2", "bmp", "pnm"). An unknown tag decodes nothing.
PictureDecode decodePicture(const QString& tag, const char* data, qint64 size, PixelLayout layout,
                            const DecodeLimits& limits);

struct EncodeOptions
{
    int quality = 95;          // JPEG and lossy WebP quality (1-100)
    int pngLevel = 6;          // zlib level for PNG (0-9)
    bool progressive = false;  // JPEG
    bool lossless = false;     // WebP
    int tileSide = 0;          // TIFF (a multiple of 16) and JPEG 2000: square tiles of this side; 0: strips, one tile
};

// Encodes `image` (8-bit grey, BGR or BGRA; 16-bit where the format holds it)
// as the format of `suffix` ("jpg", "jpeg", "png", "tif", "tiff", "bmp",
// "webp", "jp2", "j2k", "pgm", "ppm", "pnm", "pam"). False when the format or
// the picture's type is not one it writes.
bool encodePicture(const QString& suffix, const cv::Mat& image, const EncodeOptions& options, QByteArray& out);

// Whether the libraries' warnings (corrupt data, a premature end) are
// printed on standard error, once per decode; off by default.
void setDecoderWarningsShown(bool shown);
bool decoderWarningsShown();

// Helpers the codecs share.
namespace PictureFill {
// Mid grey in every colour channel, opaque alpha, for every depth.
void fillGrey(cv::Mat& image, int fromRow = 0, int toRow = -1);
void fillGreyRect(cv::Mat& image, const cv::Rect& area);
// A decoded picture in the layout asked for: 8-bit BGR for Colour.
cv::Mat inLayout(const cv::Mat& image, PixelLayout layout);
} // namespace PictureFill
