// The cost of reading and writing pictures, measured against baselines run in
// the same call, and what cut files give back:
//  - quillon-repair --version (start-up), and one small JPEG repaired by one
//    call of the tool with its worker process; 140 small damaged files in one call;
//  - an intact 24 MP JPEG repaired to BMP by the tool, against a plain read,
//    decode and write of the same file in this process;
//  - a 24 MP PNG written by the program's encoder, against libpng with the
//    settings OpenCV's encoder used (the same zlib level, every filter tried);
//  - PNG, TIFF (strips, tiles), WebP, JPEG 2000, BMP and PPM cut at 30/60/90 %:
//    the share of rows reported and the rows that match the whole file's.
// A benchmark, not a test: it asserts nothing.
//
//   quillon-bench-codecs [--runs N]
#include "fixtures.h"
#include "image_decoding.h"
#include "image_export.h"
#include "picture_codecs.h"
#include "repair_strategy.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <png.h>
#include <sys/resource.h>
#include <vector>

using namespace Fixtures;

namespace {

// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values: 1, 2, 3, 4 yields 3, and two runs yield the slower one. No values give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Wall seconds of one run of the tool.
double runTool(const QString& tool, const QStringList& arguments)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(tool, arguments);
    // -1 waits without a limit; QProcess would otherwise give up after 30 s.
    process.waitForFinished(-1);
    process.readAllStandardOutput();
    return clock.nsecsElapsed() / 1e9;
}

// CPU time of the child processes that have ended and been waited for, summed since this process
// began. It only grows, so a caller takes the difference around one run. The tool's worker
// processes count if the tool waited for them.
double childrenCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// User plus system time of all threads of this process so far, so decoding on two busy threads for
// 1 s adds about 2 s.
double ownCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// The PNG encoder as OpenCV configured libpng: zlib level from the quality,
// default strategy, libpng's adaptive choice among all five filters.
QByteArray libpngAsBefore(const cv::Mat& bgr, int level)
{
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    QByteArray out;
    // libpng hands over the file in chunks; the callback finds `out` through the I/O pointer and
    // appends to it, so `out` must stay in place until png_write_end.
    png_set_write_fn(png, &out, [](png_structp p, png_bytep data, png_size_t length) {
        static_cast<QByteArray*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), int(length));
    }, nullptr);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, png_uint_32(rgb.cols), png_uint_32(rgb.rows), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < rgb.rows; ++y)
        png_write_row(png, rgb.ptr<png_byte>(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Brings pictures to 8-bit BGR so that they can be compared row by row: 16-bit samples are divided
// by 257, so 65535 becomes 255, grey is spread over three channels and alpha is dropped. An 8-bit
// three-channel picture is returned without copying, sharing its pixels with `image`.
cv::Mat colour(const cv::Mat& image)
{
    cv::Mat eight = image, bgr;
    if (image.depth() == CV_16U)
        image.convertTo(eight, CV_8U, 1.0 / 257.0);
    if (eight.channels() == 1)
        cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR);
    else if (eight.channels() == 4)
        cv::cvtColor(eight, bgr, cv::COLOR_BGRA2BGR);
    else
        bgr = eight;
    return bgr;
}

void startUpAndSmallFiles(const QString& tool, const QTemporaryDir& dir, int runs)
{
    std::vector<double> version, small;
    const QString photo = dir.filePath("small.jpg");
    writeFile(photo, jpeg(640, 480, 1, 90));
    const QString out = dir.filePath("small-out");
    QDir().mkpath(out);
    for (int i = 0; i < runs; ++i) {
        version.push_back(runTool(tool, {"--version"}));
        // The folder is emptied between the runs, outside the clock, so each repair starts without
        // earlier output.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        small.push_back(runTool(tool, {"-o", out, photo}));
    }
    QStringList many{"-o", dir.filePath("many-out")};
    QDir().mkpath(many[1]);
    for (int i = 0; i < 140; ++i) {
        QByteArray bytes = jpeg(320, 240, i % 7, 85);
        // Even files lose their last third, odd ones get 64 bytes in front so that the JPEG data
        // no longer starts the file. That makes 70 of each, from seven distinct pictures.
        if (i % 2 == 0)
            bytes.truncate(bytes.size() * 2 / 3);
        else
            bytes = markerFreeBytes(64) + bytes;
        const QString path = dir.filePath(QString("damaged_%1.jpg").arg(i, 3, 10, QChar('0')));
        writeFile(path, bytes);
        many << path;
    }
    const double manySeconds = runTool(tool, many);
    std::printf("\n%-52s %10s %8s\n", "start-up and small files", "median s", "target");
    std::printf("%-52s %10.3f %8s\n", "quillon-repair --version", median(version), "0.030");
    std::printf("%-52s %10.3f %8s\n", "one 640x480 JPEG, one call (with its worker)", median(small), "0.100");
    std::printf("%-52s %10.3f %8s\n", "140 small damaged JPEGs, one call", manySeconds, "2.000");
}

// The baseline and the tool alternate within one loop, so a lasting change in the machine's load
// falls on both. The baseline's CPU time is this process's own, the tool's that of its children.
void largeJpegToBmp(const QString& tool, const QTemporaryDir& dir, int runs)
{
    const QString photo = dir.filePath("camera.jpg");
    writeFile(photo, cameraSizedJpeg(1));
    std::vector<double> plainWall, plainCpu, toolWall, toolCpu;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        double cpu = ownCpuSeconds();
        const QByteArray bytes = readFile(photo);
        const cv::Mat picture = decodeBytes(bytes.constData(), bytes.size(), DecodeAsStored);
        QByteArray bmp;
        encodeImage(picture, "bmp", 95, bmp);
        writeFile(dir.filePath("plain.bmp"), bmp);
        plainWall.push_back(clock.nsecsElapsed() / 1e9);
        plainCpu.push_back(ownCpuSeconds() - cpu);

        const QString out = dir.filePath("bmp-out");
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        cpu = childrenCpuSeconds();
        toolWall.push_back(runTool(tool, {"--format", "bmp", "-o", out, photo}));
        toolCpu.push_back(childrenCpuSeconds() - cpu);
    }
    std::printf("\n%-52s %10s %10s %8s\n", "intact 24 MP JPEG to BMP", "wall s", "CPU s", "ratio");
    std::printf("%-52s %10.3f %10.3f %8s\n", "plain read + decode + write (baseline)", median(plainWall),
                median(plainCpu), "1.00");
    // Ratios are taken between medians, not run by run: 0.60 s against 0.50 s prints 1.20.
    std::printf("%-52s %10.3f %10.3f %8.2f  (target <= 1.15, wall; CPU %.2f)\n", "quillon-repair --format bmp",
                median(toolWall), median(toolCpu), median(toolWall) / median(plainWall),
                median(toolCpu) / median(plainCpu));
}

// Both encoders get the same decoded pixels and the zlib level that the program derives from the
// quality, so time and size can be set side by side.
void pngWriting(int runs)
{
    const QByteArray camera = cameraSizedJpeg(2);
    const cv::Mat picture = decodeBytes(camera.constData(), camera.size(), DecodeColour);
    const int quality = 95; // the window's and the tool's default
    const int level = encodeOptionsFor("png", quality).pngLevel;
    std::vector<double> before, now;
    // These keep the last run's files, whose sizes are printed below.
    QByteArray old, fresh;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        old = libpngAsBefore(picture, level);
        before.push_back(clock.nsecsElapsed() / 1e9);
        clock.restart();
        encodeImage(picture, "png", quality, fresh);
        now.push_back(clock.nsecsElapsed() / 1e9);
    }
    std::printf("\n%-52s %10s %10s %8s\n", "24 MP PNG written (quality 95, zlib level 1)", "s", "MB", "speed-up");
    std::printf("%-52s %10.3f %10.2f %8s\n", "libpng as OpenCV set it (baseline)", median(before), old.size() / 1e6, "1.00");
    // A negative size means the program's file is smaller: 19 MB against 20 MB prints -5.0 %.
    std::printf("%-52s %10.3f %10.2f %8.2f  (target >= 2, size %+.1f %%)\n", "the program's encoder", median(now),
                fresh.size() / 1e6, median(before) / median(now), 100.0 * (fresh.size() - old.size()) / old.size());
}

// Shows whether the reported share agrees with the pixels: each format is written whole, cut,
// repaired, and compared row by row with the decoded whole file.
void cutFiles()
{
    const cv::Mat picture = patternImage(640, 480, 3);
    struct Row { const char* name; const char* suffix; EncodeOptions options; };
    EncodeOptions plain, tiled, lossless;
    tiled.tileSide = 128;
    lossless.lossless = true;
    const Row rows[] = {
        {"PNG", "png", plain}, {"TIFF strips (LZW)", "tiff", plain}, {"TIFF tiles", "tiff", tiled},
        {"WebP lossless", "webp", lossless}, {"WebP lossy", "webp", plain}, {"JPEG 2000", "jp2", plain},
        {"JPEG 2000 tiles", "jp2", tiled}, {"BMP", "bmp", plain}, {"PPM", "ppm", plain},
    };
    std::printf("\n%-20s %5s  %-20s %10s %12s\n", "cut file (640x480)", "cut", "recovery", "reported", "rows exact");
    for (const Row& row : rows) {
        QByteArray whole;
        encodePicture(QString::fromLatin1(row.suffix), picture, row.options, whole);
        // Decoded from the encoded file, not taken from `picture`, so the loss of a lossy format
        // is not counted against the repair.
        const cv::Mat expected = colour(decodeBytes(whole.constData(), whole.size(), DecodeAsStored));
        // `cut` is the share kept: 0.3 passes on the first 30 % of the bytes.
        for (double cut : {0.3, 0.6, 0.9}) {
            RepairContext context;
            const RepairResult result = repairFileBytes(QStringLiteral("cut.") + row.suffix,
                                                        whole.left(int(whole.size() * cut)), context);
            int exact = 0;
            if (result.ok()) {
                const cv::Mat got = colour(result.image);
                // A result of another size gives no exact rows. A row counts if no channel value
                // is off by more than 1.
                for (int y = 0; y < got.rows && got.size() == expected.size(); ++y)
                    exact += cv::norm(got.row(y), expected.row(y), cv::NORM_INF) <= 1.0 ? 1 : 0;
            }
            // Exact rows are a share of the picture's 480, so 240 print as 50.0 %. A failed repair
            // leaves `exact` at 0.
            std::printf("%-20s %4d%%  %-20s %9.1f%% %11.1f%%\n", row.name, int(cut * 100),
                        result.ok() ? recoveryName(result.recovery).toUtf8().constData() : "(nothing)",
                        100.0 * result.recoveredFraction, 100.0 * exact / picture.rows);
        }
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int runs = 5;
    const QStringList arguments = app.arguments();
    const int at = arguments.indexOf("--runs");
    // A value that is no number reads as 0 and is raised to 1, so there is at least one timing to
    // take the median of.
    if (at > 0 && at + 1 < arguments.size())
        runs = qMax(1, arguments[at + 1].toInt());
    const QString tool = QDir(QCoreApplication::applicationDirPath()).filePath("quillon-repair");
    // Holds the inputs and outputs of the tool runs and is deleted on return.
    QTemporaryDir dir;
    startUpAndSmallFiles(tool, dir, runs);
    largeJpegToBmp(tool, dir, runs);
    // Half the runs, rounded down, but at least one: 5 gives 2.
    pngWriting(qMax(1, runs / 2));
    cutFiles();
    return 0;
}
