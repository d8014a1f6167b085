/*
 * Makes the pictures, JPEG streams, containers and damaged variants that tests work on, and reads
 * results back. Most streams start in patternImage(), whose pixels depend only on size and seed,
 * pass through an encoder and are then wrapped in hand-built Exif segments or joined with filler
 * bytes. The damaging helpers locate a header by walking the marker segments, then cut, zero or
 * patch bytes there. Streams travel as QByteArray values, and the few functions that patch in
 * place take a reference.
 */
#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QList>
#include "exif_orientation.h"
#include "image_decoding.h"
#include "picture_codecs.h"

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace Fixtures {

// Cuts the large photo just before its scan, so its headers remain but its picture data is gone,
// then adds filler and a complete small JPEG. The seed shifted by 100 gives the small picture
// different content. If no scan is found, the front part is empty.
QByteArray lostPictureWithTrailingPreview(int seed)
{
    const QByteArray photo = jpeg(640, 480, seed);
    const int sos = mainScanPos(photo);
    return photo.left(qMax(0, sos)) + markerFreeBytes(3000, seed) + jpeg(160, 120, seed + 100);
}

// The four quarters are red, green, blue and yellow (in BGR order), reading left to right and top
// to bottom. With four distinct colours, each of the eight Exif orientations gives a different
// arrangement, so a wrong turn or mirror shows.
cv::Mat quartersImage()
{
    cv::Mat image(48, 96, CV_8UC3);
    image(cv::Rect(0, 0, 48, 24)).setTo(cv::Scalar(0, 0, 255));
    image(cv::Rect(48, 0, 48, 24)).setTo(cv::Scalar(0, 255, 0));
    image(cv::Rect(0, 24, 48, 24)).setTo(cv::Scalar(255, 0, 0));
    image(cv::Rect(48, 24, 48, 24)).setTo(cv::Scalar(0, 255, 255));
    return image;
}

// Applies the Exif orientation to the stored pixels. Values 5 to 8 swap the sides: 96 x 48 becomes
// 48 x 96. Value 1 and unknown values return a clone, so the result never shares pixels with the
// input.
cv::Mat viewedUpright(const cv::Mat& stored, int orientation)
{
    cv::Mat out;
    switch (orientation) {
    case 2: cv::flip(stored, out, 1); break;  // mirrored left to right
    case 3: cv::flip(stored, out, -1); break; // turned half round
    case 4: cv::flip(stored, out, 0); break;  // mirrored top to bottom
    case 5: cv::transpose(stored, out); break; // mirrored along the main diagonal
    case 6: cv::rotate(stored, out, cv::ROTATE_90_CLOCKWISE); break;
    case 7: // mirrored along the other diagonal
        cv::transpose(stored, out);
        cv::flip(out, out, -1);
        break;
    case 8: cv::rotate(stored, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: out = stored.clone(); break;
    }
    return out;
}

// Compares one pixel at the centre of each quarter, at 1/4 or 3/4 of each image's own size, so the
// two images may differ in scale. Both must be non-empty 8-bit BGR. A difference of up to 60 per
// channel is allowed for lossy compression; `why` is written only on failure.
bool sameQuarters(const cv::Mat& shown, const cv::Mat& expected, QString& why)
{
    for (int quarter = 0; quarter < 4; ++quarter) {
        const int qx = quarter % 2 == 0 ? 1 : 3;
        const int qy = quarter < 2 ? 1 : 3;
        const cv::Vec3b a = shown.at<cv::Vec3b>(shown.rows * qy / 4, shown.cols * qx / 4);
        const cv::Vec3b b = expected.at<cv::Vec3b>(expected.rows * qy / 4, expected.cols * qx / 4);
        for (int c = 0; c < 3; ++c) {
            if (qAbs(int(a[c]) - int(b[c])) > 60) {
                why = QString("quarter %1: %2,%3,%4 instead of %5,%6,%7")
                          .arg(quarter).arg(a[0]).arg(a[1]).arg(a[2]).arg(b[0]).arg(b[1]).arg(b[2]);
                return false;
            }
        }
    }
    return true;
}

void useFreshSettings()
{
    // The folder is static, so its path stays the same for the whole run and it is deleted at
    // exit. Each call empties it, which drops settings left by an earlier test.
    static QTemporaryDir folder;
    QDir(folder.path()).removeRecursively();
    QDir().mkpath(folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
}

cv::Mat patternImage(int width, int height, int seed, int type)
{
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        auto* row = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            // A value from 0 to 31 that varies from pixel to pixel, giving the encoder fine detail
            // on top of the smooth gradients.
            const int texture = ((x * 7 + y * 13 + seed * 31) ^ (x * y + seed)) & 31;
            // Masking with 255 wraps the sums instead of clipping them: at the right edge with
            // seed 1, 255 + 40 = 295 becomes 39. The qMax avoids dividing by zero when the image
            // is one pixel wide or high.
            row[x] = cv::Vec3b(uchar((x * 255 / qMax(1, width - 1) + seed * 40) & 255),
                               uchar((y * 255 / qMax(1, height - 1) + texture) & 255),
                               uchar(((x + y) * 3 + seed * 17 + texture) & 255));
        }
    }
    if (type == CV_8UC3)
        return image;
    cv::Mat converted;
    switch (type) {
    case CV_8UC1:
        cv::cvtColor(image, converted, cv::COLOR_BGR2GRAY);
        break;
    case CV_8UC4:
        cv::cvtColor(image, converted, cv::COLOR_BGR2BGRA);
        break;
    case CV_16UC3:
        // A factor of 257 maps 8 bits onto the full 16-bit range, as 255 * 257 = 65535. The depth
        // changes and the three channels stay.
        image.convertTo(converted, CV_16U, 257.0);
        break;
    case CV_16UC1:
        cv::cvtColor(image, converted, cv::COLOR_BGR2GRAY);
        converted.convertTo(converted, CV_16U, 257.0);
        break;
    default:
        // A type not listed above comes back as plain 8-bit BGR.
        converted = image;
    }
    return converted;
}

QByteArray encode(const cv::Mat& image, const char* ext, int quality)
{
    EncodeOptions options;
    options.quality = quality;
    QByteArray bytes;
    // The extension is passed with its dot, as in ".jpg", and mid(1) removes it.
    encodePicture(QString::fromLatin1(ext).mid(1), image, options, bytes);
    return bytes;
}

QByteArray encodeProgressive(const cv::Mat& image, int quality)
{
    EncodeOptions options;
    options.quality = quality;
    options.progressive = true;
    QByteArray bytes;
    encodePicture(QStringLiteral("jpg"), image, options, bytes);
    return bytes;
}

cv::Mat decodeImage(const QByteArray& bytes, int flags)
{
    return decodeBytes(bytes.constData(), bytes.size(), flags);
}

cv::Mat decodeImageUpright(const QByteArray& bytes)
{
    return applyOrientation(decodeImage(bytes, DecodeColour), exifBlockOrientation(bytes));
}

cv::Mat readImage(const QString& path, int flags)
{
    // A file that can't be opened gives an empty Mat, so callers should test for that before using
    // the pixels.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cv::Mat();
    return decodeImage(file.readAll(), flags);
}

cv::Mat readImageUpright(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cv::Mat();
    return decodeImageUpright(file.readAll());
}

QByteArray jpeg(int width, int height, int seed, int quality)
{
    return encode(patternImage(width, height, seed), ".jpg", quality);
}

// Pads a JPEG to the requested size with one comment segment placed right after the start marker.
// The padding must lie between 4 bytes, a segment with no text, and 65537, the two marker bytes
// plus the largest 16-bit length.
QByteArray jpegOfExactSize(int totalBytes, int width, int height, int seed)
{
    const QByteArray base = jpeg(width, height, seed, 75);
    const int padding = totalBytes - base.size();
    Q_ASSERT(padding >= 4 && padding <= 65535 + 2);
    QByteArray comment("\xFF\xFE", 2);
    // For 1000 bytes of padding the length field is 998 and the text 996 bytes: 2 + 2 + 996 =
    // 1000.
    const int length = padding - 2; // the length field counts itself
    comment.append(char(length >> 8)).append(char(length & 0xFF));
    comment.append(QByteArray(length - 2, 'A'));
    QByteArray result = base.left(2) + comment + base.mid(2);
    Q_ASSERT(result.size() == totalBytes);
    return result;
}

// Builds an Exif segment with at most an orientation entry; orientation 0 leaves the entry out.
// The thumbnail is appended with no directory entry pointing to it, so it is found by searching
// the bytes, not by following the Exif structure. Explicit sizes on the literals keep their
// embedded zeros.
QByteArray exifApp1(const QByteArray& thumbnail, int orientation)
{
    QByteArray payload("Exif\0\0", 6);
    payload.append(QByteArray("II*\0\x08\0\0\0", 8)); // TIFF header, IFD at 8
    if (orientation == 0) {
        payload.append(QByteArray(2, '\0')); // an IFD with no entries
    } else {
        payload.append(QByteArray("\x01\0", 2));                 // one entry:
        payload.append(QByteArray("\x12\x01\x03\0\x01\0\0\0", 8)); // Orientation, SHORT, 1 value
        payload.append(char(orientation)).append(QByteArray(3, '\0'));
    }
    payload.append(QByteArray(4, '\0')); // no next IFD
    payload.append(thumbnail);
    // The length counts its own two bytes but not the marker. Being 16 bits wide, it limits the
    // thumbnail to 65535 - 2 - 6 - 26 = 65501 bytes when there is an orientation entry.
    const int length = payload.size() + 2;
    Q_ASSERT(length <= 0xFFFF);
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF));
    return segment + payload;
}

namespace {

void appendLe16(QByteArray& out, int value)
{
    out.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
}

void appendLe32(QByteArray& out, quint32 value)
{
    appendLe16(out, int(value & 0xFFFF));
    appendLe16(out, int(value >> 16));
}

// Writes a 12-byte entry with a count of 1. A 16-bit value (type 3) must fill the first two bytes
// of the four-byte field, with zeros behind it.
void appendEntry(QByteArray& out, int tag, int type, quint32 value)
{
    appendLe16(out, tag);
    appendLe16(out, type);
    appendLe32(out, 1);
    if (type == 3) {
        appendLe16(out, int(value));
        appendLe16(out, 0);
    } else {
        appendLe32(out, value);
    }
}

} // namespace

QByteArray cameraExifApp1(const QByteArray& thumbnail, int width, int height, int orientation)
{
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    appendLe16(tiff, 2);                    // IFD0 at 8: orientation, Exif IFD pointer
    appendEntry(tiff, 0x0112, 3, quint32(orientation));
    // The pointer counts from the TIFF header: 8 for the header, 2 for the entry count, 2 * 12 for
    // the entries and 4 for the next offset make 38. Adding an entry to the first directory moves
    // it by 12.
    appendEntry(tiff, 0x8769, 4, 38);
    appendLe32(tiff, 0);
    appendLe16(tiff, 2);                    // the Exif IFD at 38: pixel dimensions
    appendEntry(tiff, 0xA002, 4, quint32(width));
    appendEntry(tiff, 0xA003, 4, quint32(height));
    appendLe32(tiff, 0);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff + thumbnail;
    const int length = payload.size() + 2;
    Q_ASSERT(length <= 0xFFFF);
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF));
    return segment + payload;
}

// Inserts the segment between the start marker and the rest, so mainJpeg must begin with its
// two-byte start marker. The thumbnail's own markers then come before those of the main picture,
// which a plain byte search would hit first.
QByteArray withExifThumbnail(const QByteArray& mainJpeg, const QByteArray& thumbnail, int orientation)
{
    return mainJpeg.left(2) + exifApp1(thumbnail, orientation) + mainJpeg.mid(2);
}

QByteArray withCameraName(const QByteArray& jpeg, const QByteArray& make, const QByteArray& model)
{
    auto u16 = [](QByteArray& out, int value) {
        out.append(char(value & 0xFF));
        out.append(char((value >> 8) & 0xFF));
    };
    auto u32 = [&](QByteArray& out, quint32 value) {
        u16(out, int(value & 0xFFFF));
        u16(out, int(value >> 16));
    };
    const QByteArray makeText = make + '\0';
    const QByteArray modelText = model + '\0';
    QByteArray tiff("II*\0", 4);
    u32(tiff, 8);
    u16(tiff, 2); // two entries, then no next directory, then the texts
    // This is 38, where the make text starts. The model follows directly: a make of five letters
    // takes six bytes with its zero, which puts the model at 44.
    const quint32 dataStart = 8 + 2 + 2 * 12 + 4;
    u16(tiff, 0x010F);
    u16(tiff, 2);
    u32(tiff, quint32(makeText.size()));
    u32(tiff, dataStart);
    u16(tiff, 0x0110);
    u16(tiff, 2);
    u32(tiff, quint32(modelText.size()));
    u32(tiff, dataStart + quint32(makeText.size()));
    u32(tiff, 0);
    tiff += makeText + modelText;
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(((payload.size() + 2) >> 8) & 0xFF));
    segment.append(char((payload.size() + 2) & 0xFF));
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

QByteArray cameraJpeg(int width, int height, int seed, int orientation)
{
    return withExifThumbnail(jpeg(width, height, seed), jpeg(160, 120, seed + 100, 80), orientation);
}

// Keeps everything before the main scan: the Exif segment with its complete thumbnail, and the
// main picture's tables and frame header, but none of its image data.
QByteArray thumbnailOnlyJpeg(int width, int height, int seed)
{
    const QByteArray camera = cameraJpeg(width, height, seed);
    return camera.left(mainScanPos(camera));
}

namespace {

// A standard table with the symbols of each code length in reverse order.
void ownTable(JHUFF_TBL* table, const quint8* counts, const quint8* symbols)
{
    int index = 0;
    table->bits[0] = 0;
    for (int length = 1; length <= 16; ++length) {
        const int count = counts[length - 1];
        table->bits[length] = UINT8(count);
        // Reverses the symbols within one code length: three symbols a, b, c become c, b, a. The
        // number of codes per length doesn't change, so the table stays valid, but a decoder using
        // the standard table would read the wrong symbols.
        for (int i = 0; i < count; ++i)
            table->huffval[index + i] = UINT8(symbols[index + count - 1 - i]);
        index += count;
    }
    // Makes libjpeg write the table into the file, which a decoder needs to read the data.
    table->sent_table = FALSE;
}

} // namespace

namespace {

// A JPEG written through libjpeg, with the options OpenCV's encoder does not offer.
QByteArray encodeThroughLibjpeg(const cv::Mat& image, int quality, bool ownTables, int restartInterval,
                                bool phone = false)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The standard handler ends the process on a fatal error, so no failure path follows.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&info, &buffer, &length);
    info.image_width = JDIMENSION(image.cols);
    info.image_height = JDIMENSION(image.rows);
    info.input_components = 3;
    // The input must be 8-bit BGR with three channels. The colour space has to be set before
    // jpeg_set_defaults, which derives the output settings from it.
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // 4:2:2, as most cameras write; 4:2:0 as phones do.
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = phone ? 2 : 1;
    info.restart_interval = unsigned(restartInterval);
    for (int i = 0; ownTables && i < 2; ++i) {
        // The defaults are the standard tables: reorder their symbols.
        JHUFF_TBL* dc = info.dc_huff_tbl_ptrs[i];
        JHUFF_TBL* ac = info.ac_huff_tbl_ptrs[i];
        // These are full copies because ownTable() overwrites the tables it would otherwise be
        // reading from. The + 1 in the calls below skips bits[0], which libjpeg leaves unused.
        const JHUFF_TBL standardDc = *dc, standardAc = *ac;
        ownTable(dc, standardDc.bits + 1, standardDc.huffval);
        ownTable(ac, standardAc.bits + 1, standardAc.huffval);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(image.ptr(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The bytes are copied before the buffer goes. jpeg_mem_dest allocated it, and
    // jpeg_destroy_compress does not release it, hence the separate free().
    const QByteArray bytes(reinterpret_cast<const char*>(buffer), int(length));
    jpeg_destroy_compress(&info);
    free(buffer);
    return bytes;
}

} // namespace

QByteArray jpegWithOwnTables(int width, int height, int seed, int quality)
{
    return encodeThroughLibjpeg(patternImage(width, height, seed), quality, true, 0);
}

QByteArray cameraLikeJpeg(const cv::Mat& image, int quality, int restartInterval, bool phone)
{
    return encodeThroughLibjpeg(image, quality, false, restartInterval, phone);
}

// A plain byte search, which can also match inside a thumbnail or other payload; use mainScanPos()
// for the main picture's scan. Gives -1 when nothing matches.
int markerPos(const QByteArray& data, quint8 marker, int from)
{
    const char pattern[2] = {char(0xFF), char(marker)};
    return data.indexOf(QByteArray(pattern, 2), from);
}

namespace {

// The first of `markers` among the marker segments of the stream at `soiPos`,
// each segment stepped over by its length (and so an Exif thumbnail too).
int segmentPos(const QByteArray& data, int soiPos, std::initializer_list<quint8> markers)
{
    int pos = soiPos + 2;
    while (pos + 4 <= data.size() && quint8(data[pos]) == 0xFF) {
        const quint8 marker = quint8(data[pos + 1]);
        for (quint8 wanted : markers) {
            if (marker == wanted)
                return pos;
        }
        // The big-endian length includes its own two bytes but not the marker. A segment at 2 with
        // length 256 therefore puts the next one at 2 + 2 + 256 = 260.
        const int length = (quint8(data[pos + 2]) << 8) | quint8(data[pos + 3]);
        pos += 2 + length;
    }
    return -1;
}

int frameHeaderPos(const QByteArray& data, int soiPos)
{
    // The markers of baseline, extended sequential and progressive frames.
    return segmentPos(data, soiPos, {0xC0, 0xC1, 0xC2});
}

} // namespace

int mainScanPos(const QByteArray& data, int soiPos)
{
    return segmentPos(data, soiPos, {0xDA});
}

// Wipes the tables and the frame header but keeps the start marker, the scan and the total length,
// so offsets in the photo still hold. Without a scan the position is -1, the loop doesn't run and
// the copy is unchanged.
QByteArray zeroedInFrontOfScan(const QByteArray& photo)
{
    QByteArray damaged = photo;
    const int scan = mainScanPos(photo);
    for (int i = 2; i < scan; ++i)
        damaged[i] = 0;
    return damaged;
}

void setFrameSize(QByteArray& data, int width, int height, int soiPos)
{
    const int sof = frameHeaderPos(data, soiPos);
    Q_ASSERT(sof >= 0);
    // Behind the marker come two length bytes and one precision byte, so the height is at 5 and
    // the width at 7, high byte first: a width of 640 is stored as 02 80. The scan is left alone
    // and no longer matches the new size.
    data[sof + 5] = char(height >> 8);
    data[sof + 6] = char(height & 0xFF);
    data[sof + 7] = char(width >> 8);
    data[sof + 8] = char(width & 0xFF);
}

void breakFrameHeader(QByteArray& data, int soiPos)
{
    const int sof = frameHeaderPos(data, soiPos);
    Q_ASSERT(sof >= 0);
    // Sets the width to zero, which the JPEG standard doesn't allow.
    data[sof + 7] = 0;
    data[sof + 8] = 0;
}

namespace {

QByteArray box(const QByteArray& type, const QByteArray& payload)
{
    // The size field includes the 8-byte box header, so a payload of 100 bytes gives 108. It is
    // written high byte first, and `type` must be four characters for the size to be right.
    const quint32 size = quint32(payload.size() + 8);
    QByteArray result;
    result.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    return result + type + payload;
}

} // namespace

// Imitates only the box layout of a HEIC file. With a four-character brand and an empty
// metaPayload, ftyp takes 24 bytes and meta 20, so the mdat payload starts at 44 + 8 = 52.
QByteArray heicLike(const QByteArray& mdatPayload, const QByteArray& brand,
                    const QByteArray& metaPayload)
{
    QByteArray ftypPayload = brand + QByteArray("\0\0\0\0", 4) + "mif1" + brand;
    return box("ftyp", ftypPayload) + box("meta", QByteArray(12, '\0') + metaPayload)
           + box("mdat", mdatPayload);
}

QByteArray markerFreeBytes(int count, int seed)
{
    QByteArray bytes(count, '\0');
    quint32 state = 2463534242u + quint32(seed);
    for (int i = 0; i < count; ++i) {
        // A xorshift generator: the same seed gives the same bytes, so tests can be repeated.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = char(state & 0x7F); // never FF, so no marker pair can form
    }
    return bytes;
}

// Places the streams between stretches of filler behind a TIFF header. The header points to offset
// 8, where filler or a stream lies instead of a directory, so the JPEGs can be found only by
// searching. The first one starts at 8 + filler.
QByteArray rawLike(const QList<QByteArray>& jpegs, int filler)
{
    QByteArray data("II*\0\x08\0\0\0", 8);
    int seed = 1;
    for (const QByteArray& stream : jpegs) {
        data.append(markerFreeBytes(filler, seed++));
        data.append(stream);
    }
    data.append(markerFreeBytes(filler, seed));
    return data;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A partial write counts as a failure too.
    const bool ok = file.write(bytes) == bytes.size();
    file.close();
    return ok;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString corpusDir()
{
    const QString dir = QStringLiteral(QUILLON_CORPUS_DIR);
    // An empty string tells the caller that the folder named at build time does not exist here.
    return QDir(dir).exists() ? QDir(dir).absolutePath() : QString();
}

QByteArray cameraSizedJpeg(int seed)
{
    cv::Mat image = patternImage(6000, 4000, seed);
    cv::Mat noise(image.size(), CV_8UC3);
    // The noise target is unsigned, so negative values become 0 and the noise only brightens
    // pixels. It makes the picture compress less well, giving a larger file. The values come from
    // OpenCV's default generator, not from `seed`.
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    image += noise;
    return withExifThumbnail(encode(image, ".jpg", 92), jpeg(160, 120, seed, 80));
}

} // namespace Fixtures
