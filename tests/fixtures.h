#pragma once

// Builders for the damaged and healthy files the tests repair. Every fixture
// is made here: the program's own encoders write a small image, the helpers
// write the bytes of the container or the damage around it.

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

namespace Fixtures {

// A w x h BGR image with gradients and a little texture, different per seed,
// so that its JPEG is of a realistic size.
cv::Mat patternImage(int width, int height, int seed = 0, int type = CV_8UC3);

// The image encoded as `ext` (".jpg", ".png", ...) by the program's encoders.
QByteArray encode(const cv::Mat& image, const char* ext, int quality = 90);
// A progressive JPEG of the image.
QByteArray encodeProgressive(const cv::Mat& image, int quality = 90);

// Pictures read back as the program reads them (DecodeAsStored, DecodeColour;
// image_decoding.h); empty when they do not decode. The file's Exif
// orientation is not applied, except by readImageUpright (as a viewer shows it).
cv::Mat decodeImage(const QByteArray& bytes, int flags = -1);
cv::Mat decodeImageUpright(const QByteArray& bytes);
cv::Mat readImage(const QString& path, int flags = -1);
cv::Mat readImageUpright(const QString& path);
QByteArray jpeg(int width, int height, int seed = 0, int quality = 90);

// A JPEG of exactly `totalBytes` bytes (a comment segment pads it), decodable.
QByteArray jpegOfExactSize(int totalBytes, int width = 64, int height = 48, int seed = 0);

// An Exif APP1 segment (FF E1, length, "Exif\0\0", a TIFF header) holding
// `thumbnail`; with an Orientation entry (1-8) when `orientation` is not 0.
QByteArray exifApp1(const QByteArray& thumbnail, int orientation = 0);

// An Exif APP1 segment as cameras write it: orientation and the picture's
// pixel dimensions (PixelXDimension, PixelYDimension) recorded, then `thumbnail`.
QByteArray cameraExifApp1(const QByteArray& thumbnail, int width, int height, int orientation = 1);

// `jpeg` with an Exif APP1 segment recording the camera's make and model
// (tags 0x010F, 0x0110) right after its SOI.
QByteArray withCameraName(const QByteArray& jpeg, const QByteArray& make, const QByteArray& model);

// `mainJpeg` with an Exif APP1 segment holding `thumbnail` right after its SOI,
// as cameras write them.
QByteArray withExifThumbnail(const QByteArray& mainJpeg, const QByteArray& thumbnail, int orientation = 0);

// A 24-megapixel camera-sized JPEG for benchmarks: smooth gradients with
// sensor-like noise (several MB, as a camera's), with a 160 x 120 Exif thumbnail.
QByteArray cameraSizedJpeg(int seed);

// A camera-like JPEG: a main image with a 160 x 120 Exif thumbnail.
// With an Exif Orientation entry when `orientation` is 1-8.
QByteArray cameraJpeg(int width, int height, int seed = 0, int orientation = 0);

// A camera JPEG whose main picture's data is lost: the file ends where its
// main scan would start, so only the Exif thumbnail can come out of it.
QByteArray thumbnailOnlyJpeg(int width, int height, int seed = 0);

// A JPEG coded with Huffman tables of its own (the standard ones with their
// symbols reordered), as some cameras write them: the same tables for every
// seed, so that two such files are a camera and its sample.
QByteArray jpegWithOwnTables(int width, int height, int seed = 0, int quality = 90);

// `image` written as cameras write it: 4:2:2 (`phone`: 4:2:0, as phones
// write it), the standard Huffman tables, a restart marker every
// `restartInterval` MCUs (0: none).
QByteArray cameraLikeJpeg(const cv::Mat& image, int quality = 92, int restartInterval = 0, bool phone = false);

// Position of the first marker `marker` (0xC0 for SOF0, 0xDA for SOS, ...) that
// lies at or after `from`; -1 when there is none.
int markerPos(const QByteArray& data, quint8 marker, int from = 0);

// The SOS of the stream whose SOI is at `soiPos`, found by walking its marker
// segments (so an embedded thumbnail's SOS is stepped over); -1 when none.
int mainScanPos(const QByteArray& data, int soiPos = 0);

// `photo` with everything between its SOI and its main image's scan
// overwritten with zeros, the Exif block and its thumbnail included.
QByteArray zeroedInFrontOfScan(const QByteArray& photo);

// Breaks the frame header of the JPEG stream whose SOI is at `soiPos`: its
// width becomes 0, so that stream no longer decodes.
void breakFrameHeader(QByteArray& data, int soiPos = 0);

// Sets the frame size of the stream whose SOI is at `soiPos`.
void setFrameSize(QByteArray& data, int width, int height, int soiPos = 0);

// ISO-media-like bytes: an ftyp box with `brand`, a meta box, and an mdat box
// holding `mdatPayload`.
QByteArray heicLike(const QByteArray& mdatPayload, const QByteArray& brand = "heic",
                    const QByteArray& metaPayload = QByteArray());

// TIFF-based RAW-like bytes: a TIFF header, `filler` bytes of sensor-like data
// free of JPEG markers, then each of the given JPEG streams with filler between.
QByteArray rawLike(const QList<QByteArray>& jpegs, int filler = 4096);

// Bytes that hold no FF D8, FF D9 or FF DA pair.
QByteArray markerFreeBytes(int count, int seed = 0);

bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

// The header of a 640 x 480 JPEG (its segments up to the scan) with its
// picture data lost to junk, followed by a 160 x 120 preview stream as some
// cameras append one: only the preview can be recovered, while the frame
// header still records 640 x 480.
QByteArray lostPictureWithTrailingPreview(int seed = 6);

// A 96 x 48 picture of four coloured quarters (BGR): red, green on top,
// blue, yellow below. Each of the eight Exif orientations arranges them apart.
cv::Mat quartersImage();
// `stored` as a viewer shows it for an Exif orientation (1-8).
cv::Mat viewedUpright(const cv::Mat& stored, int orientation);
// True when the middles of the four quarters of `shown` have the colours of
// `expected`'s (any sizes); otherwise `why` says which differs.
bool sameQuarters(const cv::Mat& shown, const cv::Mat& expected, QString& why);

// Points the window's settings at an empty folder of this test process, so
// that a test starts from the defaults and never touches the user's own.
void useFreshSettings();

// The real-photo corpus folder, or an empty string when it is absent.
QString corpusDir();

} // namespace Fixtures
