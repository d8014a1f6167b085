// The Netpbm family (PBM, PGM, PPM in text and binary, and PAM), read by our
// own bounds-checked reader. A file cut short gives its whole rows, the rest
// grey. Written as binary PGM or PPM (8 or 16 bits) and PAM for alpha.
#include "codec_parts.h"

#include "byte_reader.h"
#include "repair_result.h"

#include <opencv2/imgproc.hpp>

#include <cctype>
#include <climits>

namespace {

// The six blanks are spelled out, so the answer does not depend on the locale as std::isspace
// would.
bool isBlank(quint8 c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A number after blanks and comments; -1 when there is none or it is too large.
qint64 readNumber(const ByteReader& r, qint64& pos)
{
    // A comment may stand wherever a blank may. The inner loop stops on the line end itself, and
    // the step after it passes over that end, or over a plain blank.
    while (r.has(pos, 1) && (isBlank(r.at(pos)) || r.at(pos) == '#')) {
        if (r.at(pos) == '#') {
            while (r.has(pos, 1) && r.at(pos) != '\n' && r.at(pos) != '\r')
                ++pos;
        }
        ++pos;
    }
    if (!r.has(pos, 1) || !std::isdigit(r.at(pos)))
        return -1;
    qint64 value = 0;
    while (r.has(pos, 1) && std::isdigit(r.at(pos))) {
        value = value * 10 + (r.at(pos) - '0');
        // Checked after each digit, so value is at most INT_MAX before the next multiplication and
        // cannot overflow 64 bits. Callers can then cast the result to int.
        if (value > INT_MAX)
            return -1;
        ++pos;
    }
    // pos is left on the first byte after the digits; readPnmHeader relies on this to find where
    // the samples begin.
    return value;
}

struct PnmHeader
{
    char kind = 0; // '1'..'7'
    // depth counts samples per pixel, not bits. maxValue is the sample value that scales to full
    // brightness, except in bitmaps, where 1 is black.
    qint64 width = 0, height = 0, depth = 1, maxValue = 1;
    qint64 dataStart = 0;
};

// Takes the "KEY value" lines in whatever order they come, up to ENDHDR. A repeated key overwrites
// the earlier one, and other keys, TUPLTYPE among them, are ignored: decodePnmPicture tells the
// sample layout from DEPTH alone.
bool readPamHeader(const ByteReader& r, PnmHeader& h)
{
    qint64 pos = 3;
    // -1 marks a field as not yet seen. With the struct's defaults of 1, a header lacking DEPTH or
    // MAXVAL would pass the test at ENDHDR.
    h.depth = -1;
    h.maxValue = -1;
    h.width = h.height = -1;
    // The caps of 256 lines and 1024 bytes a line keep a header without ENDHDR from sending the
    // loop through the whole file.
    for (int lines = 0; lines < 256; ++lines) {
        while (r.has(pos, 1) && isBlank(r.at(pos)))
            ++pos;
        const qint64 start = pos;
        while (r.has(pos, 1) && r.at(pos) != '\n' && pos - start < 1024)
            ++pos;
        if (!r.has(pos, 1))
            return false;
        // simplified() trims the ends and folds runs of blanks into one space, so the first space
        // below separates key from value.
        const QByteArray line = QByteArray(reinterpret_cast<const char*>(r.bytes(start)), int(pos - start)).simplified();
        ++pos;
        if (line.startsWith('#'))
            continue;
        if (line == "ENDHDR") {
            // pos has already passed the newline after ENDHDR, so it stands on the first sample
            // byte.
            h.dataStart = pos;
            return h.width > 0 && h.height > 0 && h.depth > 0 && h.depth <= 4 && h.maxValue > 0 && h.maxValue <= 65535;
        }
        const int space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        bool ok = false;
        const qint64 value = line.mid(space + 1).toLongLong(&ok);
        if (key == "WIDTH" || key == "HEIGHT" || key == "DEPTH" || key == "MAXVAL") {
            if (!ok || value <= 0 || value > INT_MAX)
                return false;
            (key == "WIDTH" ? h.width : key == "HEIGHT" ? h.height : key == "DEPTH" ? h.depth : h.maxValue) = value;
        }
    }
    return false;
}

bool readPnmHeader(const ByteReader& r, PnmHeader& h)
{
    if (!r.has(0, 3) || r.at(0) != 'P' || r.at(1) < '1' || r.at(1) > '7' || !isBlank(r.at(2)))
        return false;
    h.kind = char(r.at(1));
    if (h.kind == '7')
        return readPamHeader(r, h);
    // Position 2 is the blank after the kind digit, which readNumber skips. The calls share pos
    // and must keep the file's order: width, height, maximum.
    qint64 pos = 2;
    h.width = readNumber(r, pos);
    h.height = readNumber(r, pos);
    const bool bitmap = h.kind == '1' || h.kind == '4';
    // PBM has no maximum in its header; reading one here would swallow the first pixels.
    h.maxValue = bitmap ? 1 : readNumber(r, pos);
    h.depth = h.kind == '3' || h.kind == '6' ? 3 : 1;
    if (h.width <= 0 || h.height <= 0 || h.maxValue <= 0 || h.maxValue > 65535 || !r.has(pos, 1))
        return false;
    // Skipping more than one byte would be wrong, since a binary sample can itself have the value
    // of a blank or '#'.
    h.dataStart = pos + 1; // one blank after the header
    return true;
}

} // namespace

// Fills a grey canvas from the top and stops at the first row that is not whole. A picture with
// missing rows comes back with both an image and an error text, so a filled error alone does not
// mean failure.
PictureDecode decodePnmPicture(const char* data, qint64 size, PixelLayout layout, const DecodeLimits& limits)
{
    PictureDecode result;
    const ByteReader r(data, size);
    PnmHeader h;
    if (!readPnmHeader(r, h)) {
        result.error = QStringLiteral("not a Netpbm header this reader knows");
        return result;
    }
    // Tested before the canvas is allocated, because a few header bytes can claim an enormous
    // picture.
    if (pixelProduct(quint64(h.width), quint64(h.height)) > limits.maxPixels) {
        result.error = QStringLiteral("the header claims too many pixels");
        return result;
    }
    const bool deep = h.maxValue > 255;
    const bool bitmap = h.kind == '1' || h.kind == '4';
    const bool text = h.kind >= '1' && h.kind <= '3';
    const int samples = int(h.depth);
    // Two samples, grey and alpha, are widened to four channels.
    const int channels = samples == 1 ? 1 : samples == 3 ? 3 : 4;
    cv::Mat image(int(h.height), int(h.width), CV_MAKETYPE(deep ? CV_16U : CV_8U, channels));
    PictureFill::fillGrey(image);
    const qint64 top = deep ? 65535 : 255;
    // In a bitmap 1 is black, so it is turned over. Other samples are clamped to the maximum and
    // stretched: with maxValue 15, a 7 becomes 7 * 255 / 15 = 119; with 1023, a 512 becomes 32799
    // of 65535.
    auto scaled = [&](qint64 v) { return bitmap ? (v ? 0 : 255) : qMin(v, h.maxValue) * top / h.maxValue; };
    auto store = [&](int y, int x, const qint64* v) {
        // The file holds RGB(A) and OpenCV wants BGR(A), so sample 0, red, goes to channel 2.
        const int order[4] = {2, 1, 0, 3};
        for (int c = 0; c < samples; ++c) {
            const int channel = samples == 1 ? 0 : samples == 2 ? (c == 0 ? -1 : 3) : order[c];
            const qint64 value = scaled(v[c]);
            if (channel < 0) { // grey and alpha: grey into every colour channel
                for (int k = 0; k < 3; ++k)
                    deep ? void(image.ptr<quint16>(y)[x * channels + k] = quint16(value))
                         : void(image.ptr<uchar>(y)[x * channels + k] = uchar(value));
                continue;
            }
            if (deep)
                image.ptr<quint16>(y)[x * channels + channel] = quint16(value);
            else
                image.ptr<uchar>(y)[x * channels + channel] = uchar(value);
        }
    };
    qint64 pos = h.dataStart;
    int rows = 0;
    const qint64 sampleBytes = deep ? 2 : 1;
    // PBM rows are padded to whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes. A 16-bit colour
    // row of 10 pixels takes 10 * 3 * 2 = 60.
    const qint64 rowBytes = h.kind == '4' ? (h.width + 7) / 8 : h.width * samples * sampleBytes;
    for (qint64 y = 0; y < h.height; ++y) {
        if (text) {
            bool whole = true;
            // Each pixel is stored as soon as its samples are read, so a text row that breaks off
            // keeps its first pixels although it is not counted in rows.
            for (qint64 x = 0; x < h.width && whole; ++x) {
                qint64 v[4] = {0, 0, 0, 0};
                for (int c = 0; c < samples && whole; ++c) {
                    if (bitmap) { // digits need no blank between them
                        while (r.has(pos, 1) && (isBlank(r.at(pos)) || r.at(pos) == '#')) {
                            if (r.at(pos) == '#')
                                while (r.has(pos, 1) && r.at(pos) != '\n')
                                    ++pos;
                            ++pos;
                        }
                        whole = r.has(pos, 1) && (r.at(pos) == '0' || r.at(pos) == '1');
                        v[c] = r.at(pos) - '0';
                        ++pos;
                    } else {
                        v[c] = readNumber(r, pos);
                        whole = v[c] >= 0;
                    }
                }
                if (whole)
                    store(int(y), int(x), v);
            }
            if (!whole)
                break;
        } else {
            // One test for the whole row lets the loops below index it without further checks.
            if (!r.has(pos, rowBytes))
                break;
            const quint8* row = r.bytes(pos);
            for (qint64 x = 0; x < h.width; ++x) {
                qint64 v[4] = {0, 0, 0, 0};
                for (int c = 0; c < samples; ++c) {
                    // PBM puts the leftmost pixel in the highest bit: pixel 10 is bit 5 of byte 1.
                    // Samples of 16 bits come high byte first.
                    if (h.kind == '4')
                        v[c] = (row[x / 8] >> (7 - x % 8)) & 1;
                    else if (deep)
                        v[c] = (qint64(row[(x * samples + c) * 2]) << 8) | row[(x * samples + c) * 2 + 1];
                    else
                        v[c] = row[x * samples + c];
                }
                store(int(y), int(x), v);
            }
            pos += rowBytes;
        }
        ++rows;
    }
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

bool encodePnmPicture(const cv::Mat& image, bool pam, QByteArray& out)
{
    const int channels = image.channels();
    const int depth = image.depth();
    if ((depth != CV_8U && depth != CV_16U) || (channels != 1 && channels != 3 && channels != 4))
        return false;
    // PGM and PPM have no place for alpha, so four channels override the caller's choice.
    if (channels == 4)
        pam = true;
    cv::Mat ordered;
    if (channels == 3)
        cv::cvtColor(image, ordered, cv::COLOR_BGR2RGB);
    else if (channels == 4)
        cv::cvtColor(image, ordered, cv::COLOR_BGRA2RGBA);
    else
        ordered = image;
    const int maxValue = depth == CV_16U ? 65535 : 255;
    if (pam)
        out = QStringLiteral("P7\nWIDTH %1\nHEIGHT %2\nDEPTH %3\nMAXVAL %4\nTUPLTYPE %5\nENDHDR\n")
                  .arg(image.cols).arg(image.rows).arg(channels).arg(maxValue)
                  .arg(channels == 1 ? "GRAYSCALE" : channels == 3 ? "RGB" : "RGB_ALPHA").toLatin1();
    else
        out = QStringLiteral("P%1\n%2 %3\n%4\n").arg(channels == 1 ? 5 : 6).arg(image.cols).arg(image.rows)
                  .arg(maxValue).toLatin1();
    const int rowSamples = image.cols * channels;
    // Written row by row because a cv::Mat may have gaps between its rows.
    for (int y = 0; y < ordered.rows; ++y) {
        if (depth == CV_8U) {
            out.append(reinterpret_cast<const char*>(ordered.ptr<uchar>(y)), rowSamples);
            continue;
        }
        const quint16* row = ordered.ptr<quint16>(y);
        QByteArray bytes(rowSamples * 2, '\0');
        for (int i = 0; i < rowSamples; ++i) {
            // Netpbm wants the high byte first whatever the machine's order: 0x1234 is written as
            // 0x12, 0x34.
            bytes[2 * i] = char(row[i] >> 8);
            bytes[2 * i + 1] = char(row[i]);
        }
        out += bytes;
    }
    return true;
}
