// A photo's metadata read from untrusted bytes (the whole-file parse, then
// the Exif and ICC segments found by pattern), then written into small
// pictures of each format that keeps it, as a save does with what was read.
#include "fuzz_input.h"
#include "image_export.h"
#include "metadata_reading.h"
#include "metadata_writing.h"

#include <opencv2/core.hpp>

namespace {

struct Encoded
{
    const char* format;
    QByteArray bytes;
};

const QVector<Encoded>& smallPictures()
{
    static const QVector<Encoded> pictures = [] {
        QVector<Encoded> made;
        const cv::Mat image(12, 16, CV_8UC3, cv::Scalar(40, 120, 200));
        for (const char* format : {"jpg", "png", "tiff"}) {
            Encoded encoded{format, QByteArray()};
            encodeImage(image, QString::fromLatin1(format), 90, encoded.bytes);
            made.append(encoded);
        }
        return made;
    }();
    return pictures;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const PhotoMetadata metadata = readPhotoMetadata(fuzzBytes(data, size));
    if (metadata.isEmpty())
        return 0;
    metadata.takenAt();
    for (const Encoded& picture : smallPictures()) {
        QByteArray bytes = picture.bytes;
        embedMetadata(bytes, QString::fromLatin1(picture.format), metadata, 1, QSize(16, 12));
    }
    return 0;
}
