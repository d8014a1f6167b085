// Recovery of HEIC and RAW files damaged in the common ways: for each corpus
// HEIC and each damage, the share of the picture recovered, the share of the
// pixels reported as recovered that are right (against libheif's own decode
// of the intact file), the time as a ratio to that libheif decode, and the
// peak memory as a multiple of the decoded picture. Then the same for DNGs
// built from a corpus photo. A benchmark: it prints, it asserts nothing.
//
//   quillon-bench-heic-raw [CORPUS_DIR]
#include "dng_fixture.h"
#include "fixtures.h"
#include "heic_damage.h"

#include "format_table.h"
#include "sample_repair.h"

#include <libheif/heif.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include "image_decoding.h"
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Peak resident memory since the last reset, in bytes (Linux).
void resetPeakMemory()
{
    // On Linux, writing 5 here resets VmHWM to the current resident size. The temporary stream is
    // flushed and closed at the end of the statement, so the reset is done before the caller goes
    // on.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Looks up one line of the status file by its prefix; key includes the colon. A line such as
// "VmHWM:    2048 kB" gives 2048 x 1024 = 2097152 bytes, because stoll skips the leading blanks
// and stops at the unit. A key that is not found gives 0.
qint64 statusValue(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(std::strlen(key))) * 1024;
    }
    return 0;
}

struct Measured
{
    cv::Mat image;
    double seconds = 0;
    // Growth over the resident size at the start of the run, not the size of the whole process.
    qint64 peakBytes = 0;
    QString recovery;
    QString why;
    double fraction = 0;
};

// The order matters: the peak is reset first, then the starting size is read, then the clock
// starts, so neither piece of bookkeeping is timed.
template <typename F>
Measured measure(F run)
{
    Measured m;
    resetPeakMemory();
    // Taken off the peak below so that files and pictures already in memory do not count: 300 MB
    // before and a peak of 420 MB are reported as 120 MB.
    const qint64 before = statusValue("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    RepairResult result = run();
    m.seconds = timer.nsecsElapsed() / 1e9;
    m.peakBytes = statusValue("VmHWM:") - before;
    // Shares the pixels with result instead of copying them; the Mat's reference count keeps them
    // alive after result is gone.
    m.image = result.image;
    m.recovery = recoveryName(result.recovery);
    m.why = result.why;
    m.fraction = result.recoveredFraction;
    return m;
}

// libheif's own decode: RGB with the file's transformations, as BGR.
cv::Mat libheifDecode(const QByteArray& bytes)
{
    cv::Mat out;
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    // Each step needs the one before it, and && stops at the first failure, leaving out empty. The
    // context refers to the caller's bytes directly, so they have to stay alive until it is freed.
    if (heif_context_read_from_memory_without_copy(ctx, bytes.constData(), size_t(bytes.size()), nullptr).code == heif_error_Ok
        && heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok
        && heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code == heif_error_Ok) {
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        const cv::Mat rgb(heif_image_get_primary_height(image), heif_image_get_primary_width(image), CV_8UC3,
                          const_cast<uint8_t*>(plane), size_t(stride));
        // The view above points into image, so the pixels have to be converted into out's own
        // memory before the release below.
        cv::cvtColor(rgb, out, cv::COLOR_RGB2BGR);
    }
    if (image)
        heif_image_release(image);
    if (handle)
        heif_image_handle_release(handle);
    heif_context_free(ctx);
    return out;
}

// Of the pixels the result shows as picture (anything but the neutral grey
// fill), the share within 8 levels of the reference, and the share of the
// whole picture they make up.
void correctness(const cv::Mat& result, const cv::Mat& reference, double& rightOfReported, double& rightOfAll)
{
    // Set first so that the early return, for a missing picture or differing sizes, leaves both
    // shares at 0.
    rightOfReported = rightOfAll = 0;
    if (result.empty() || reference.empty() || result.size() != reference.size())
        return;
    cv::Mat result8 = result;
    if (result.depth() == CV_16U)
        result.convertTo(result8, CV_8U, 1.0 / 257);
    cv::Mat grey;
    // Equal lower and upper bounds mark just the pixels that are exactly 128 in all three
    // channels. A picture pixel with that very value is counted as fill too.
    cv::inRange(result8, cv::Scalar::all(128), cv::Scalar::all(128), grey);
    cv::Mat diff;
    cv::absdiff(result8, reference, diff);
    std::vector<cv::Mat> channels;
    cv::split(diff, channels);
    // The largest channel difference decides, which is stricter than an average: differences of 3,
    // 9 and 2 make the pixel wrong, since 9 is over 8.
    cv::Mat worst = cv::max(channels[0], cv::max(channels[1], channels[2]));
    const cv::Mat reported = grey == 0;
    // Comparisons give masks of 255 and 0, so the bitwise and keeps pixels that are both close
    // enough and not fill.
    const cv::Mat right = (worst <= 8) & reported;
    const double reportedCount = cv::countNonZero(reported);
    const double rightCount = cv::countNonZero(right);
    // With 1000 pixels, 600 of them reported and 540 of those right, this gives 90% of the
    // reported and 54% of the whole. A result that is all fill gives 0 instead of a division by
    // zero.
    rightOfReported = reportedCount > 0 ? rightCount / reportedCount : 0;
    rightOfAll = rightCount / double(reference.total());
}

void printHeader(const char* title)
{
    std::printf("\n%s\n", title);
    std::printf("%-24s %-24s %-12s %9s %9s %9s %8s %8s\n", "file", "damage", "recovery", "recovered", "right/rep",
                "right/all", "time x", "peak x");
}

void printRow(const QString& file, const QString& damage, const Measured& m, const cv::Mat& reference,
              double baselineSeconds)
{
    double rightOfReported = 0, rightOfAll = 0;
    correctness(m.image, reference, rightOfReported, rightOfAll);
    // Three bytes per pixel, the size of the 8-bit BGR decode: for 12 million pixels that is 36
    // MB, so a peak of 72 MB prints as 2.00.
    const double pictureBytes = double(reference.total()) * 3;
    std::printf("%-24s %-24s %-12s %8.1f%% %8.2f%% %8.1f%% %8.2f %8.2f%s%s\n", qPrintable(file), qPrintable(damage),
                qPrintable(m.recovery.isEmpty() ? QStringLiteral("-") : m.recovery), m.fraction * 100,
                rightOfReported * 100, rightOfAll * 100, m.seconds / baselineSeconds, m.peakBytes / pictureBytes,
                m.why.isEmpty() ? "" : "  ", qPrintable(m.why));
    std::fflush(stdout);
}

void benchHeic(const QString& corpus)
{
    // The order is relied on below: files runs parallel to this list, and the sample loop treats
    // index 2 specially.
    const QStringList names{"nokia-8.3-5g.heif", "iphone-13-pro-max.heic", "samplefilehub.heif"};
    QVector<QByteArray> files;
    for (const QString& name : names)
        files.append(Fixtures::readFile(QDir(corpus).filePath("heic/" + name)));
    const FormatHandler* heic = handlerForTag("heic");
    printHeader("HEIC recovery (time x: to libheif's own decode of the intact file; peak x: to the decoded picture)");
    for (int f = 0; f < names.size(); ++f) {
        if (files[f].isEmpty()) {
            std::printf("%-24s absent\n", qPrintable(names[f]));
            continue;
        }
        QElapsedTimer timer;
        timer.start();
        const cv::Mat reference = libheifDecode(files[f]);
        double baseline = timer.nsecsElapsed() / 1e9;
        // The best of three, for a steadier baseline.
        for (int i = 0; i < 2; ++i) {
            timer.restart();
            libheifDecode(files[f]);
            baseline = qMin(baseline, timer.nsecsElapsed() / 1e9);
        }
        for (HeicDamage::Kind kind : HeicDamage::allKinds()) {
            const QByteArray damaged = HeicDamage::damaged(files[f], kind);
            Measured m = measure([&] {
                RepairContext context;
                return heic->repair(damaged, context);
            });
            // Just the time is taken from the repeats; image, fraction and peak memory stay those
            // of the first run. The damaged kinds are run once.
            if (kind == HeicDamage::Intact) {
                // The best of three as for the baseline.
                for (int i = 0; i < 2; ++i) {
                    const Measured again = measure([&] {
                        RepairContext context;
                        return heic->repair(damaged, context);
                    });
                    m.seconds = qMin(m.seconds, again.seconds);
                }
            }
            printRow(names[f], HeicDamage::name(kind), m, reference, baseline);
        }
        const QByteArray lost = HeicDamage::damaged(files[f], HeicDamage::ZeroMeta);
        for (int s = 0; s < names.size(); ++s) {
            // Leaves out absent samples and keeps the third file apart: files 0 and 1 are each
            // tried with both of their samples, while file 2 is tried with itself alone. With all
            // three present that makes five rows.
            if (files[s].isEmpty() || (s != f && s == 2) || (f == 2 && s != f))
                continue;
            const Measured m = measure([&] {
                RepairContext context;
                return repairHeicBytesWithSample(lost, files[s], context);
            });
            printRow(names[f], s == f ? QStringLiteral("meta zeroed, same phone") : "meta zeroed, sample " + names[s].left(6),
                     m, reference, baseline);
        }
    }
}

// DNGs built from a corpus photo: its pixels as a 16-bit RGGB mosaic,
// stored uncompressed, with a full-size, a small, a damaged or no preview.
void benchRaw(const QString& corpus)
{
    // A real phone photo at half size (4 megapixels) as the sensor's picture.
    cv::Mat photo = libheifDecode(Fixtures::readFile(QDir(corpus).filePath("heic/nokia-8.3-5g.heif")));
    if (photo.empty()) {
        std::printf("\nRAW: no corpus photo\n");
        return;
    }
    cv::resize(photo, photo, cv::Size(photo.cols / 2, photo.rows / 2), 0, 0, cv::INTER_AREA);
    // Clearing the lowest bit rounds each side down to an even number, 2305 to 2304 for example,
    // because the RGGB pattern repeats every 2 x 2 pixels. The clone turns the cropped view into a
    // continuous picture of its own.
    photo = photo(cv::Rect(0, 0, photo.cols & ~1, photo.rows & ~1)).clone();
    const QByteArray fullPreview = Fixtures::encode(photo, ".jpg", 90);
    cv::Mat small;
    cv::resize(photo, small, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
    const QByteArray smallPreview = Fixtures::encode(small, ".jpg", 85);
    struct Case { const char* name; QByteArray bytes; };
    QVector<Case> cases;
    cases.append({"full-size preview", Fixtures::uncompressedDng(photo, fullPreview, photo.cols, photo.rows).bytes});
    cases.append({"small preview", Fixtures::uncompressedDng(photo, smallPreview).bytes});
    cases.append({"no preview", Fixtures::uncompressedDng(photo).bytes});
    Fixtures::DngFixture damagedPreview = Fixtures::uncompressedDng(photo, fullPreview, photo.cols, photo.rows);
    // Wipes the first 64 bytes of the embedded preview, where its JPEG header begins, and leaves
    // the sensor data whole.
    HeicDamage::zero(damagedPreview.bytes, int(damagedPreview.previewOffset), 64);
    cases.append({"preview damaged", damagedPreview.bytes});
    for (double share : {0.9, 0.6, 0.3}) {
        const Fixtures::DngFixture dng = Fixtures::uncompressedDng(photo);
        // The cut is counted from the start of the sensor data, so what precedes it survives: with
        // 1000000 bytes of it and a share of 0.6, 600000 are left. The label is picked by
        // thresholds between the shares, which avoids comparing doubles for equality.
        cases.append({share > 0.8 ? "cut at 90% of data" : share > 0.5 ? "cut at 60% of data" : "cut at 30% of data",
                      dng.bytes.left(int(dng.rawOffset + dng.rawLength * share))});
    }
    const Fixtures::DngFixture tiny = Fixtures::uncompressedDng(photo);
    cases.append({"sensor data 5% left", tiny.bytes.left(int(tiny.rawOffset + tiny.rawLength / 20))});
    const FormatHandler* dng = handlerForSuffix("dng");
    std::printf("\nRAW (DNG %dx%d from heic/nokia-8.3-5g.heif at half size; mean diff: developed vs the photo, levels)\n", photo.cols,
                photo.rows);
    std::printf("%-22s %-16s %-12s %9s %9s %9s %8s\n", "dng", "strategy", "recovery", "recovered", "mean diff", "ms",
                "peak x");
    for (const Case& c : cases) {
        // Measured has no field for the strategy, so the lambda passes it out through this
        // variable.
        QString strategy;
        const Measured m = measure([&] {
            RepairContext context;
            RepairResult result = dng->repair(c.bytes, context);
            strategy = result.strategy;
            return result;
        });
        // Stays -1 in the table when there is no image or when the recovered share comes to less
        // than one row.
        double diff = -1;
        if (!m.image.empty()) {
            cv::Mat scaled;
            // The developed picture may have another size than the photo, and absdiff needs both
            // to match.
            cv::resize(m.image, scaled, photo.size(), 0, 0, cv::INTER_AREA);
            // The recovered share is taken as rows from the top, as in a file cut short: 0.6 of
            // 1000 rows compares the first 600, so the missing part below does not raise the
            // difference.
            const int rows = int(photo.rows * m.fraction);
            if (rows > 0) {
                cv::Mat d;
                cv::absdiff(scaled.rowRange(0, rows), photo.rowRange(0, rows), d);
                diff = cv::mean(d)[0];
            }
        }
        std::printf("%-22s %-16s %-12s %8.1f%% %9.1f %9.1f %8.2f%s%s\n", c.name, qPrintable(strategy),
                    qPrintable(m.recovery.isEmpty() ? QStringLiteral("-") : m.recovery), m.fraction * 100, diff,
                    m.seconds * 1000, m.peakBytes / (double(photo.total()) * 3), m.why.isEmpty() ? "" : "  ",
                    qPrintable(m.why));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const QString corpus = argc > 1 ? QString::fromLocal8Bit(argv[1]) : Fixtures::corpusDir();
    if (corpus.isEmpty()) {
        std::printf("no corpus folder\n");
        return 0;
    }
    benchHeic(corpus);
    benchRaw(corpus);
    return 0;
}
