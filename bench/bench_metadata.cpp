// What carrying a photo's metadata over costs per 24-megapixel camera photo:
// reading it from the file (whole-file parse, and block by block when the
// start is lost), and writing it into the encoded output of each format.
//   quillon-bench-metadata [ROUNDS]
#include "fixtures.h"
#include "image_export.h"
#include "metadata_reading.h"
#include "metadata_writing.h"

#include <QElapsedTimer>

#include <cstdio>
#include <functional>

using namespace Fixtures;

namespace {

double millisecondsPerRound(int rounds, const std::function<void()>& work)
{
    work(); // warm up
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < rounds; ++i)
        work();
    return double(clock.nsecsElapsed()) / 1e6 / rounds;
}

} // namespace

int main(int argc, char* argv[])
{
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 10;
    // A camera's Exif block (orientation, pixel size, thumbnail) in front of the photo's own.
    const QByteArray camera = cameraSizedJpeg(1);
    const QByteArray photo = camera.left(2) + cameraExifApp1(jpeg(160, 120, 2), 6000, 4000, 1) + camera.mid(2);
    QByteArray lostStart = photo;
    lostStart[0] = 0;
    lostStart[1] = 0;
    std::printf("photo: %.1f MB, %d rounds\n", photo.size() / 1e6, rounds);

    PhotoMetadata metadata;
    std::printf("read, whole file:         %8.2f ms\n",
                millisecondsPerRound(rounds, [&] { metadata = readPhotoMetadata(photo); }));
    std::printf("read, start lost:         %8.2f ms\n",
                millisecondsPerRound(rounds, [&] { readPhotoMetadata(lostStart); }));
    std::printf("Exif block carried: %d bytes\n", int(metadata.exif.size()));

    const cv::Mat picture = decodeImage(photo);
    for (const char* format : {"jpg", "png", "tiff"}) {
        QByteArray encoded;
        encodeImage(picture, format, 95, encoded);
        const double encodeMs = millisecondsPerRound(1, [&] { encodeImage(picture, format, 95, encoded); });
        const double writeMs = millisecondsPerRound(rounds, [&] {
            QByteArray bytes = encoded;
            embedMetadata(bytes, format, metadata, 1, QSize(picture.cols, picture.rows));
        });
        std::printf("write into %-4s (%5.1f MB): %8.2f ms (the encode itself: %.0f ms)\n", format,
                    encoded.size() / 1e6, writeMs, encodeMs);
    }
    return 0;
}
