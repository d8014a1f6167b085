// HEIC files whose start or header is lost, and tile data overwritten: for
// each corpus phone and each damage (fixed seeds), the share of the picture
// that is right (16 x 16 blocks within a mean absolute difference of 8 of
// the healthy file's decode), the share the repair reports, and the time
// against a plain libheif decode of the healthy file. For overwritten tile
// data libheif's own decode of the same damaged file is measured beside it.
// A benchmark: it prints, it asserts nothing.
//
//   quillon-bench-heic-damage [CORPUS_DIR [ONLY]]   (ONLY: rows whose phone or damage holds it)
#include "fixtures.h"
#include "heic_damage.h"

#include "camera_profiles.h"
#include "format_table.h"
#include "sample_repair.h"

#include <libheif/heif.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <random>

namespace {

// The context reads straight from bytes without a copy, so bytes has to outlive it; freeing the
// context before returning keeps that true. The calls are chained with &&, so a failure at one
// step skips the rest and the result is an empty Mat, which shareRight scores as 0.
cv::Mat libheifDecode(const QByteArray& bytes)
{
    cv::Mat out;
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    if (heif_context_read_from_memory_without_copy(ctx, bytes.constData(), size_t(bytes.size()), nullptr).code == heif_error_Ok
        && heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok
        && heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code == heif_error_Ok) {
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        // This is just a view: rows lie stride bytes apart, which may be more than width x 3, and
        // the memory still belongs to image.
        const cv::Mat rgb(heif_image_get_primary_height(image), heif_image_get_primary_width(image), CV_8UC3,
                          const_cast<uint8_t*>(plane), size_t(stride));
        // Writes the pixels into memory that out owns while swapping the channel order, so
        // releasing image below does not touch the result.
        cv::cvtColor(rgb, out, cv::COLOR_RGB2BGR);
    }
    if (image)
        heif_image_release(image);
    if (handle)
        heif_image_handle_release(handle);
    heif_context_free(ctx);
    return out;
}

// The share of 16 x 16 blocks within a mean absolute difference of 8.
double shareRight(const cv::Mat& result, const cv::Mat& reference)
{
    // Nothing is resampled to fit: a result with other dimensions scores 0 however good its pixels
    // are.
    if (result.empty() || reference.empty() || result.size() != reference.size())
        return 0.0;
    cv::Mat result8 = result;
    // Dividing by 257 maps the 16-bit range exactly onto 8 bits (65535 / 257 = 255), so both
    // pictures are compared in the same levels.
    if (result.depth() == CV_16U)
        result.convertTo(result8, CV_8U, 1.0 / 257);
    cv::Mat diff;
    cv::absdiff(result8, reference, diff);
    cv::Mat grey;
    // The channel differences are merged with luma weights, so green counts most: a difference of
    // 20 in green alone gives about 12 and fails a block, while 20 in blue alone gives about 2 and
    // passes.
    cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
    int right = 0;
    int blocks = 0;
    // Partial blocks at the right and bottom edges are left out: in a picture 100 pixels wide the
    // last block starts at x = 80 and the final 4 columns are not scored.
    for (int y = 0; y + 16 <= grey.rows; y += 16) {
        for (int x = 0; x + 16 <= grey.cols; x += 16) {
            ++blocks;
            right += cv::mean(grey(cv::Rect(x, y, 16, 16)))[0] <= 8.0 ? 1 : 0;
        }
    }
    return blocks == 0 ? 0.0 : double(right) / blocks;
}

// Tile data: the media data from its first 2 KB on.
void mediaData(const QByteArray& b, int& from, int& to)
{
    int pos = 0, size = 0;
    HeicDamage::findBox(b, 0, b.size(), "mdat", pos, size);
    // Callers draw offsets modulo a length taken from to - from, so the box has to be longer than
    // these 2048 bytes plus the run to be written.
    from = pos + 2048;
    to = pos + size;
}

// The generator is seeded per call, so the same file, count and seed give the same damage. Places
// are drawn independently and may repeat, so count is an upper limit on the bytes changed.
QByteArray scattered(const QByteArray& intact, int count, quint32 seed)
{
    QByteArray b = intact;
    int from = 0, to = 0;
    mediaData(b, from, to);
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) {
        const int at = from + int(random() % quint32(to - from));
        // The mask lies between 1 and 255, so a hit cannot leave the byte as it was. Writing
        // through b detaches it from intact, whose data it shared until then.
        b[at] = char(b.at(at) ^ char(1 + random() % 255));
    }
    return b;
}

QByteArray run(const QByteArray& intact, int length, quint32 seed)
{
    QByteArray b = intact;
    int from = 0, to = 0;
    mediaData(b, from, to);
    std::mt19937 random(seed);
    // Taking length off the range keeps the run inside the box: with 10000 bytes and a length of
    // 4096 the largest offset is 5903, and the last byte written is at offset 9998.
    const int at = from + int(random() % quint32(to - from - length));
    for (int i = 0; i < length; ++i)
        b[at + i] = char(random());
    return b;
}

QByteArray metaHeaderZeroed(const QByteArray& intact, bool sizeOnly)
{
    QByteArray b = intact;
    int pos = 0, size = 0;
    HeicDamage::findBox(b, 0, b.size(), "meta", pos, size);
    // A box starts with a 4-byte size and then a 4-byte type, so zeroing 4 loses the length but
    // keeps the type readable, and zeroing 8 loses both. What the box holds stays in place.
    HeicDamage::zero(b, pos, sizeOnly ? 4 : 8);
    return b;
}

struct Row
{
    double right = 0;
    double reported = 0;
    double seconds = 0;
    QString recovery;
    QString strategy;
    QString why;
};

template <typename F>
Row measure(const cv::Mat& reference, F repair)
{
    QElapsedTimer timer;
    timer.start();
    const RepairResult result = repair();
    Row row;
    // Read before shareRight runs, so the scoring is not charged to the repair.
    row.seconds = timer.nsecsElapsed() / 1e9;
    row.right = shareRight(result.image, reference);
    // A failed repair reports 0, while right is still scored from whatever image came back.
    row.reported = result.ok() ? result.recoveredFraction : 0.0;
    row.recovery = result.recovery == Recovery::None ? QStringLiteral("-") : recoveryName(result.recovery);
    row.strategy = result.strategy;
    row.why = result.ok() ? QString() : result.why;
    return row;
}

QString only;

bool wanted(const char* file, const QString& damage)
{
    // The match is a case-sensitive substring, so "seed 2" picks the second seed of each overwrite
    // on both phones.
    return only.isEmpty() || QString::fromLatin1(file).contains(only) || damage.contains(only);
}

// A negative libheif means it was not measured, and the column stays blank instead of showing 0%.
void printRow(const char* file, const QString& damage, const Row& row, double baseline, double libheif = -1)
{
    std::printf("%-8s %-34s %7.1f%% %7.1f%% %8s %7.2f  %-20s %-14s %s\n", file, qPrintable(damage), row.right * 100,
                row.reported * 100, libheif < 0 ? "" : qPrintable(QString::number(libheif * 100, 'f', 1) + "%"),
                row.seconds / baseline, qPrintable(row.recovery), qPrintable(row.strategy), qPrintable(row.why.left(60)));
    std::fflush(stdout);
}

template <typename F>
void report(const char* file, const QString& damage, const cv::Mat& reference, F repair, double baseline,
            double libheif = -1)
{
    // The repair arrives as a callable, so a row that is filtered out costs no repair time.
    if (wanted(file, damage))
        printRow(file, damage, measure(reference, repair), baseline, libheif);
}

} // namespace

int main(int argc, char** argv)
{
    const QString corpus = argc > 1 ? QString::fromLocal8Bit(argv[1]) : Fixtures::corpusDir();
    only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (corpus.isEmpty()) {
        std::printf("no corpus folder\n");
        return 0;
    }
    // Learned cameras go to a folder of this run's own.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    const char* names[] = {"nokia", "iphone"};
    const QByteArray files[] = {Fixtures::readFile(QDir(corpus).filePath("heic/nokia-8.3-5g.heif")),
                                Fixtures::readFile(QDir(corpus).filePath("heic/iphone-13-pro-max.heic"))};
    const FormatHandler* heic = handlerForTag("heic");
    std::printf("right: 16x16 blocks within MAD 8 of the healthy decode; time x: to libheif's decode of the healthy file\n");
    std::printf("%-8s %-34s %8s %8s %8s %7s  %-20s %-14s %s\n", "phone", "damage", "right", "reported", "libheif",
                "time x", "recovery", "strategy", "why");
    for (int f = 0; f < 2; ++f) {
        const QByteArray& intact = files[f];
        if (intact.isEmpty()) {
            std::printf("%s absent\n", names[f]);
            continue;
        }
        QElapsedTimer timer;
        timer.start();
        const cv::Mat reference = libheifDecode(intact);
        const double baseline = timer.nsecsElapsed() / 1e9;
        const QByteArray& other = files[1 - f];
        // The inner lambda holds its own QByteArray, a cheap shared copy, and makes a new
        // RepairContext per run, so no context state passes from one row to the next.
        auto repair = [&](const QByteArray& bytes) {
            return [&, bytes] {
                RepairContext context;
                return heic->repair(bytes, context);
            };
        };
        auto withSample = [&](const QByteArray& bytes, const QByteArray& sample) {
            return [&, bytes, sample] {
                RepairContext context;
                return repairWithSample(bytes, "damaged.heic", sample, context);
            };
        };
        const QByteArray lostMeta = HeicDamage::damaged(intact, HeicDamage::ZeroMeta);
        QByteArray first4k = intact;
        HeicDamage::zero(first4k, 0, 4096);
        report(names[f], "intact", reference, (repair(intact)), baseline);
        report(names[f], "meta header zeroed", reference, (repair(metaHeaderZeroed(intact, false))), baseline);
        report(names[f], "meta size zeroed", reference, (repair(metaHeaderZeroed(intact, true))), baseline);
        report(names[f], "meta lost, same-phone sample", reference, (withSample(lostMeta, intact)), baseline);
        report(names[f], "meta lost, no sample (built-in)", reference, (repair(lostMeta)), baseline);
        report(names[f], "first 4 KB zeroed, same-phone sample", reference, (withSample(first4k, intact)),
                 baseline);
        report(names[f], "first 4 KB zeroed, built-in", reference, (repair(first4k)), baseline);
        // Learned: the healthy photo taught into this run's folder; learned
        // phones are tried before the built-in ones.
        CameraProfile profile;
        QString why;
        QString path;
        // Saving is tried only after learning succeeded, and one why serves both steps, so the
        // message below covers either failure.
        if (profileFromPhoto(intact, "photo.heic", profile, why)
            && saveCameraProfile(profile, cameraProfileFolder(), path, why)) {
            report(names[f], "first 4 KB zeroed, learned", reference, (repair(first4k)), baseline);
            // Without this the learned profile would still be in the folder for the rows that
            // follow and for the next phone.
            QFile::remove(path);
        } else {
            std::printf("%s: cannot learn: %s\n", names[f], qPrintable(why));
        }
        report(names[f], "meta lost, other phone's sample", reference, (withSample(lostMeta, other)), baseline);
        report(names[f], "first 4 KB zeroed, other's sample", reference, (withSample(first4k, other)),
                 baseline);
        struct Overwrite { const char* name; int count; bool contiguous; };
        for (const Overwrite& o : {Overwrite{"1 byte", 1, false}, Overwrite{"10 bytes", 10, false},
                                   Overwrite{"100 bytes", 100, false}, Overwrite{"100-byte run", 100, true},
                                   Overwrite{"4 KB run", 4096, true}}) {
            for (quint32 seed = 1; seed <= 3; ++seed) {
                const QString damage = QStringLiteral("%1 in tile data, seed %2").arg(o.name).arg(seed);
                // Tested here as well as in report, because the damaged copy and libheif's decode
                // of it are made before report is called.
                if (!wanted(names[f], damage))
                    continue;
                const QByteArray damaged = o.contiguous ? run(intact, o.count, seed) : scattered(intact, o.count, seed);
                const double libheif = shareRight(libheifDecode(damaged), reference);
                report(names[f], damage, reference, repair(damaged), baseline, libheif);
            }
        }
    }
    return 0;
}
