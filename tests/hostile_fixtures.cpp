/*
 * Builds files that ask a reader for far more memory or work than their bytes suggest. Some are
 * real encodings whose size fields are patched afterwards, through setFrameSize or replaceLong;
 * others are written field by field with the putU16 family, so that the claimed size need not fit
 * the data behind it. all() pairs the builders with fixed arguments and a file name, except
 * progressiveOfManyScans, whose side and scan count are left to its caller.
 */
#include "hostile_fixtures.h"

#include "dng_fixture.h"
#include "fixtures.h"
#include "picture_codecs.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace HostileFixtures {

namespace {

// 16384 x 8191: one row short of the 2^27-pixel limit.
constexpr int kWideSide = 16384;
constexpr int kTallSide = 8191;

void putU16(QByteArray& out, quint32 value, bool bigEndian)
{
    if (bigEndian)
        out.append(char(value >> 8)).append(char(value));
    else
        out.append(char(value)).append(char(value >> 8));
}

void putU32(QByteArray& out, quint32 value, bool bigEndian)
{
    if (bigEndian) {
        putU16(out, value >> 16, true);
        putU16(out, value & 0xFFFF, true);
    } else {
        putU16(out, value & 0xFFFF, false);
        putU16(out, value >> 16, false);
    }
}

void putU64(QByteArray& out, quint64 value)
{
    putU32(out, quint32(value & 0xFFFFFFFF), false);
    putU32(out, quint32(value >> 32), false);
}

// A small progressive CMYK JPEG, written with libjpeg (OpenCV writes no CMYK).
QByteArray smallProgressiveCmyk()
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 16;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // Needs the input colour space set already, as the defaults derive from it, and has to precede
    // the progression call, since it resets the scan script.
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    unsigned char row[16 * 4];
    for (int y = 0; y < 16; ++y) {
        for (int i = 0; i < 16 * 4; ++i)
            row[i] = static_cast<unsigned char>((i * 13 + y * 7) & 0xFF);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // libjpeg allocated the buffer, as it was handed a null one, and leaves it to the caller: the
    // bytes are copied before it is freed.
    const QByteArray bytes(reinterpret_cast<const char*>(buffer), int(size));
    std::free(buffer);
    return bytes;
}

} // namespace

QByteArray nearLimitSegments(int count, bool growing)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        QByteArray segment = Fixtures::jpeg(16, 16, i);
        // Only the frame header changes; the scan still codes 16 x 16 pixels. With count 200 and
        // growing, the heights run from 7992 to 8191, so that each segment claims one row more
        // than the one before.
        Fixtures::setFrameSize(segment, kWideSide, growing ? kTallSide - count + i + 1 : kTallSide);
        bytes += segment;
    }
    return bytes;
}

QByteArray progressiveCmykPair()
{
    QByteArray first = smallProgressiveCmyk();
    Fixtures::setFrameSize(first, kWideSide, kTallSide - 1);
    QByteArray second = smallProgressiveCmyk();
    Fixtures::setFrameSize(second, kWideSide, kTallSide);
    return first + second;
}

QByteArray bigTiff(quint64 width, quint64 height)
{
    QByteArray bytes("II\x2B\x00\x08\x00\x00\x00", 8);
    putU64(bytes, 16); // the first directory
    const quint64 entries = 8;
    putU64(bytes, entries);
    // Header, entry count, 8 entries of 20 bytes and the next-directory link: 16 + 8 + 160 + 8 =
    // 192. `entries` must match the number of calls below, or the strip offset misses the data.
    const quint64 dataPos = 16 + 8 + entries * 20 + 8;
    auto entry = [&bytes](quint16 tag, quint16 type, quint64 count, quint64 value) {
        putU16(bytes, tag, false);
        putU16(bytes, type, false);
        putU64(bytes, count);
        putU64(bytes, value);
    };
    entry(256, 16, 1, width);
    entry(257, 16, 1, height);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);    // no compression
    entry(262, 3, 1, 1);    // black is zero
    entry(273, 16, 1, dataPos);
    entry(278, 16, 1, height);
    entry(279, 16, 1, 4096);
    putU64(bytes, 0); // no next directory
    bytes.append(QByteArray(14 * 1024, '\x40'));
    return bytes;
}

QByteArray tiffWithDuplicateWidth(quint32 firstWidth, quint32 secondWidth, quint32 height)
{
    QByteArray bytes("II\x2A\x00\x08\x00\x00\x00", 8);
    const quint16 entries = 9;
    putU16(bytes, entries, false);
    const quint32 dataPos = 8 + 2 + entries * 12 + 4;
    auto entry = [&bytes](quint16 tag, quint16 type, quint32 value) {
        putU16(bytes, tag, false);
        putU16(bytes, type, false);
        putU32(bytes, 1, false);
        putU32(bytes, value, false);
    };
    // all() passes 100000, then 40, with height 2000: 200 million pixels by the first width, 80000
    // by the second.
    entry(256, 4, firstWidth);
    entry(256, 4, secondWidth);
    entry(257, 4, height);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, dataPos);
    entry(278, 4, height);
    entry(279, 4, 4096);
    putU32(bytes, 0, false);
    bytes.append(QByteArray(4096, '\x40'));
    return bytes;
}

QByteArray paddedPam(int width, int height)
{
    // The spaces after the width and the zeros before the height are padding a number parser has
    // to get through. For 40000 x 40000 the header claims 4.8 GB of samples, more than 32 bits can
    // count, against 4096 bytes present.
    return QStringLiteral("P7\nWIDTH   %1   \nHEIGHT 0000000000000%2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n")
               .arg(width)
               .arg(height)
               .toLatin1()
           + QByteArray(4096, '\x40');
}

QByteArray hugeTileTiff()
{
    QByteArray bytes("II\x2A\x00\x08\x00\x00\x00", 8);
    const quint16 entries = 10;
    putU16(bytes, entries, false);
    const quint32 dataPos = 8 + 2 + entries * 12 + 4;
    auto entry = [&bytes](quint16 tag, quint16 type, quint32 value) {
        putU16(bytes, tag, false);
        putU16(bytes, type, false);
        putU32(bytes, 1, false);
        putU32(bytes, value, false);
    };
    entry(256, 4, 1024);
    entry(257, 4, 1024);
    entry(258, 3, 8);
    entry(259, 3, 5);       // LZW
    entry(262, 3, 1);       // grey
    entry(277, 3, 1);
    // The picture is a modest 1024 x 1024, yet its single tile claims 2^40 samples, so a check of
    // the picture's size alone does not notice it.
    entry(322, 4, 1u << 20); // tile width
    entry(323, 4, 1u << 20); // tile length
    entry(324, 4, dataPos);
    entry(325, 4, 16);
    putU32(bytes, 0, false);
    bytes.append(QByteArray(16, '\x80'));
    return bytes;
}

QByteArray tinyTilesJpeg2000(int side)
{
    EncodeOptions options;
    // One tile per pixel: side 250 makes 62500 tiles, under the format's limit of 65535; side 256
    // would exceed it.
    options.tileSide = 1;
    QByteArray bytes;
    encodePicture(QStringLiteral("j2k"), Fixtures::patternImage(side, side, 1), options, bytes);
    return bytes;
}

QByteArray tinyWebpClaimingMuch()
{
    const quint32 side = 11000;
    QByteArray bytes("RIFF", 4);
    // 26 counts what follows this field: 4 for WEBP, 8 for the chunk header, 14 of payload (1 + 4
    // + 3 + 6).
    putU32(bytes, 26, false);
    bytes.append("WEBPVP8L", 8);
    putU32(bytes, 14, false);
    bytes.append('\x2F');
    // Each side is stored minus one in 14 bits. 11000 x 11000 is 121 million pixels, under 2^27,
    // claimed by a file of 34 bytes.
    putU32(bytes, (side - 1) | ((side - 1) << 14), false);
    // No transform, no colour cache, no meta codes; five simple codes of one
    // symbol each, so that every pixel takes no bits.
    bytes.append("\x88\x88\x08", 3);
    bytes.append(QByteArray(6, '\0'));
    return bytes;
}

QByteArray dngClaimingLargeSensor()
{
    const int side = 2300; // 10.6 MB of 16-bit samples: as much as the sensor check asks for 9000 x 9000
    Fixtures::DngFixture dng = Fixtures::uncompressedDng(Fixtures::patternImage(side, side, 2));
    // Matches a whole 12-byte directory entry, old value included, so entries with another value
    // stay as they are. Pattern and replacement are equally long, so the offsets in the file keep
    // their meaning.
    auto replaceLong = [&dng](quint16 tag, quint32 from, quint32 to) {
        QByteArray pattern, replacement;
        putU16(pattern, tag, false);
        putU16(pattern, 4, false);
        putU32(pattern, 1, false);
        replacement = pattern;
        putU32(pattern, from, false);
        putU32(replacement, to, false);
        dng.bytes.replace(pattern, replacement);
    };
    replaceLong(256, side, 9000);
    replaceLong(257, side, 9000);
    replaceLong(278, side, 9000);
    replaceLong(279, quint32(dng.rawLength), 9000u * 9000u * 2u);
    return dng.bytes;
}

QByteArray progressiveOfManyScans(int side, int scans)
{
    const auto segment = [](QByteArray& out, quint8 marker, const QByteArray& payload) {
        out.append(char(0xFF)).append(char(marker));
        putU16(out, quint32(payload.size() + 2), true);
        out.append(payload);
    };
    QByteArray out("\xFF\xD8", 2);
    segment(out, 0xDB, QByteArray(1, '\0') + QByteArray(64, '\x01'));
    QByteArray frame(1, '\x08');
    putU16(frame, quint32(side), true);
    putU16(frame, quint32(side), true);
    frame.append(QByteArray("\x01\x01\x11\x00", 4));
    segment(out, 0xC2, frame);
    // One DC code (category 0, one bit) and an AC table no scan uses.
    segment(out, 0xC4, QByteArray("\x00\x01", 2) + QByteArray(15, '\0') + QByteArray(1, '\0'));
    segment(out, 0xC4, QByteArray("\x10\x01", 2) + QByteArray(15, '\0') + QByteArray(1, '\0'));
    // The DC levels' first scan, then refinements of them over and over.
    segment(out, 0xDA, QByteArray("\x01\x01\x00\x00\x00\x01", 6));
    out.append(QByteArray(64, '\0'));
    for (int i = 0; i < scans; ++i) {
        // Each refinement adds 14 bytes to the file (4 of marker and length, 6 of header, 4 of
        // data), yet takes a decoder over the whole frame again: 1000 scans cost 14000 bytes.
        segment(out, 0xDA, QByteArray("\x01\x01\x00\x00\x00\x10", 6));
        out.append(QByteArray(4, '\0'));
    }
    return out.append("\xFF\xD9", 2);
}

// Builds the whole list anew on each call, the DNG of over 10 MB included, so a caller that needs
// it repeatedly should keep the result.
QList<Hostile> all()
{
    return {
        {"near-limit-segments.jpg", nearLimitSegments(20, false)},
        {"growing-near-limit-segments.jpg", nearLimitSegments(200, true)},
        {"junk-then-growing-segments.jpg", Fixtures::markerFreeBytes(64) + nearLimitSegments(200, true)},
        {"progressive-cmyk-pair.jpg", progressiveCmykPair()},
        {"bigtiff-32000.tif", bigTiff(32000, 32000)},
        {"duplicate-width.tif", tiffWithDuplicateWidth(100000, 40, 2000)},
        {"padded-pam.pam", paddedPam(40000, 40000)},
        {"near-limit-segments.cr2", nearLimitSegments(20, true)},
        {"huge-tiles.tif", hugeTileTiff()},
        {"one-pixel-tiles.j2k", tinyTilesJpeg2000(250)},
        {"tiny-claiming-much.webp", tinyWebpClaimingMuch()},
        {"large-sensor.dng", dngClaimingLargeSensor()},
    };
}

} // namespace HostileFixtures
