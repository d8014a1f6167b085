// JPEG recovery benchmark: takes folders of healthy JPEGs, makes the damaged
// copies itself, repairs each with the JPEG handler's repair and prints a
// table per kind of damage: how many came back at full size, smaller or not
// at all, the mean absolute difference to the intact photo's decode (over the
// whole picture, 0-255), and the repair's time as a ratio to one plain decode
// of the intact photo measured in the same run (processor time of the thread,
// the best of a few runs each).
//
//   quillon-bench-jpeg-recovery [--large N] [--random N] [--details] [--write DIR] [FOLDER...]
//
// Without a folder it takes the real-photo corpus's jpeg folder. --large N
// adds N camera-like photos of 8 to 12 megapixels made from the folder's
// photos (scaled up, with a little sensor noise, 4:2:2 or a phone's 4:2:0, an
// Exif block recording their size and a 160 x 120 thumbnail). --random N adds N files of
// random bytes named .jpg: any picture out of them is a false one. --details
// lists the photos that did not come back whole; --write DIR keeps every
// damaged copy there (to open them in the window or the command-line tool).
#include "exif_orientation.h"
#include "fixtures.h"
#include "image_decoding.h"
#include "jpeg_repair.h"
#include "jpeg_stream.h"

#include <QDir>
#include <QMap>
#include <QRegExp>
#include <QRandomGenerator>
#include <QStringList>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include <time.h>


using namespace Fixtures;

namespace {

struct Photo
{
    QString name;
    QByteArray bytes;
    cv::Mat stored;   // the intact photo's whole decode (as the repair gives it)
    cv::Mat oriented; // the same with its Exif orientation applied (as carving gives it)
    double decodeMs = 0;
};

struct Damage
{
    const char* name;
    std::function<QByteArray(const QByteArray&, quint32 seed)> apply;
};

QByteArray randomBytes(int count, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(count, '\0');
    for (int i = 0; i < count; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

JpegStream mainStream(const QByteArray& photo)
{
    JpegStream stream;
    readJpegStream(photo.constData(), photo.size(), 0, true, stream);
    return stream;
}

QByteArray zeroed(QByteArray bytes, qint64 from, qint64 count)
{
    for (qint64 i = from; i < from + count && i < bytes.size(); ++i)
        bytes[int(i)] = 0;
    return bytes;
}

// A run in the middle of the main scan: 2 % of its data, at least 512 bytes.
QPair<qint64, qint64> midScanRun(const QByteArray& photo)
{
    const JpegStream stream = mainStream(photo);
    const qint64 length = stream.entropyEnd - stream.entropyPos;
    const qint64 count = qMax<qint64>(512, length / 50);
    return {stream.entropyPos + length / 2, qMin(count, length / 4)};
}

QVector<Damage> damages()
{
    return {
        {"junk in front", [](const QByteArray& p, quint32 seed) { return randomBytes(4096, seed) + p; }},
        {"first two bytes lost", [](const QByteArray& p, quint32) { return zeroed(p, 0, 2); }},
        {"frame header: size zeroed",
         [](const QByteArray& p, quint32) {
             const JpegStream s = mainStream(p);
             return zeroed(p, s.framePos + 5, 4);
         }},
        {"frame header: zeroed",
         [](const QByteArray& p, quint32) {
             const JpegStream s = mainStream(p);
             return zeroed(p, s.framePos + 4, s.header.isEmpty() ? 0 : 15);
         }},
        {"cut at 60 %", [](const QByteArray& p, quint32) { return p.left(int(p.size() * 0.6)); }},
        {"everything before the scan zeroed",
         [](const QByteArray& p, quint32) { return zeroed(p, 0, mainStream(p).scanPos); }},
        {"mid-scan run zeroed",
         [](const QByteArray& p, quint32) {
             const auto run = midScanRun(p);
             return zeroed(p, run.first, run.second);
         }},
        {"mid-scan run overwritten",
         [](const QByteArray& p, quint32 seed) {
             const auto run = midScanRun(p);
             QByteArray bytes = p;
             const QByteArray noise = randomBytes(int(run.second), seed);
             bytes.replace(int(run.first), noise.size(), noise);
             return bytes;
         }},
    };
}

QByteArray largePhoto(const cv::Mat& base, const cv::Size& size, int quality, quint32 seed)
{
    cv::Mat scaled;
    cv::resize(base, scaled, size, 0, 0, cv::INTER_CUBIC);
    cv::Mat noise(scaled.size(), CV_16SC3);
    cv::theRNG().state = seed;
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
    cv::Mat noisy;
    scaled.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(scaled, CV_8UC3);
    cv::Mat small;
    cv::resize(scaled, small, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
    // A phone's 4000 x 3000 at 4:2:0 is padded to 3008 rows of MCUs.
    const QByteArray main = cameraLikeJpeg(scaled, quality, 0, size.height % 16 != 0);
    return main.left(2) + cameraExifApp1(encode(small, ".jpg", 80), size.width, size.height) + main.mid(2);
}

// Time is counted as this process's processor time, so that other programs
// running on the machine meanwhile do not count, while the work a repair
// does on a thread of its own does (one repair runs at a time here).
class CpuTimer
{
public:
    void start() { begin = now(); }
    double ms() const { return (now() - begin) * 1e3; }

private:
    static double now()
    {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
    double begin = 0;
};

bool loadPhoto(const QString& name, const QByteArray& bytes, Photo& photo)
{
    const JpegStream stream = mainStream(bytes);
    if (!stream.reachedScan() || !stream.endsWithEoi || !stream.readableScan())
        return false; // damaged already, or not one this program's recovery reads
    photo.name = name;
    photo.bytes = bytes;
    double best = 1e18;
    for (int run = 0; run < 3; ++run) {
        photo.stored = cv::Mat();
        CpuTimer timer;
        timer.start();
        photo.stored = decodeBytes(bytes.constData(), bytes.size(), DecodeAsStored);
        best = qMin(best, timer.ms());
    }
    photo.decodeMs = best;
    photo.oriented = applyOrientation(decodeBytes(bytes.constData(), bytes.size(), DecodeColour),
                                      exifBlockOrientation(bytes));
    return !photo.stored.empty();
}

double meanAbsoluteDifference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat x = a, y = b;
    if (x.channels() != y.channels()) {
        if (x.channels() == 1)
            cv::cvtColor(x, x, cv::COLOR_GRAY2BGR);
        if (y.channels() == 1)
            cv::cvtColor(y, y, cv::COLOR_GRAY2BGR);
    }
    return cv::norm(x, y, cv::NORM_L1) / double(x.total() * x.channels());
}

struct Row
{
    int files = 0, full = 0, smaller = 0, nothing = 0;
    int todayFull = 0;
    std::vector<double> todayDifferences;
    std::vector<double> differences;
    std::vector<double> ratios;
    QMap<QString, int> recoveries;
    QStringList notFull;
};

// The reference picture a result of this size is compared with; null when
// the size is not the photo's.
const cv::Mat* referenceFor(const Photo& photo, const cv::Mat& image)
{
    if (image.empty())
        return nullptr;
    if (image.size() == photo.stored.size())
        return &photo.stored;
    if (image.size() == photo.oriented.size())
        return &photo.oriented;
    return nullptr;
}

void runOne(const Photo& photo, const QByteArray& damaged, Row& row, int runs)
{
    {
        // What the standard repair alone gives, for comparison.
        RepairContext context;
        const RepairResult today = standardJpegRepair(damaged, context);
        if (const cv::Mat* reference = referenceFor(photo, today.image)) {
            ++row.todayFull;
            row.todayDifferences.push_back(meanAbsoluteDifference(today.image, *reference));
        }
    }
    RepairResult result;
    double best = 1e18;
    for (int run = 0; run < runs; ++run) {
        result = RepairResult(); // the last run's picture is let go first, as for the plain decode
        RepairContext context;
        CpuTimer timer;
        timer.start();
        result = repairJpegBytes(damaged, context);
        best = qMin(best, timer.ms());
    }
    ++row.files;
    row.ratios.push_back(best / qMax(0.001, photo.decodeMs));
    row.recoveries[result.recovery == Recovery::None ? QStringLiteral("none") : recoveryName(result.recovery)]++;
    const cv::Mat& image = result.image;
    if (image.empty()) {
        ++row.nothing;
        row.notFull << photo.name + ": nothing";
        return;
    }
    const cv::Mat* reference = referenceFor(photo, image);
    if (reference == nullptr) {
        ++row.smaller;
        row.notFull << QString("%1: %2x%3").arg(photo.name).arg(image.cols).arg(image.rows);
        return;
    }
    ++row.full;
    row.differences.push_back(meanAbsoluteDifference(image, *reference));
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

void printTable(const char* title, const QVector<QPair<QString, Row>>& rows, bool details)
{
    std::printf("\n%s\n", title);
    std::printf("%-34s %5s %5s %7s %7s %8s %8s %8s %7s %8s | %10s %9s  %s\n", "damage", "files", "full", "smaller",
                "nothing", "MAD mean", "MAD med", "MAD max", "time x", "time max", "today full", "today MAD",
                "recovery");
    for (const auto& entry : rows) {
        const Row& r = entry.second;
        QStringList recoveries;
        for (auto it = r.recoveries.begin(); it != r.recoveries.end(); ++it)
            recoveries << QString("%1 %2").arg(it.key()).arg(it.value());
        const double maxDifference =
            r.differences.empty() ? 0 : *std::max_element(r.differences.begin(), r.differences.end());
        const double maxRatio = r.ratios.empty() ? 0 : *std::max_element(r.ratios.begin(), r.ratios.end());
        std::printf("%-34s %5d %5d %7d %7d %8.2f %8.2f %8.2f %7.2f %8.2f | %10d %9.2f  %s\n", qPrintable(entry.first),
                    r.files, r.full, r.smaller, r.nothing, mean(r.differences), median(r.differences), maxDifference,
                    mean(r.ratios), maxRatio, r.todayFull, mean(r.todayDifferences), qPrintable(recoveries.join(", ")));
        if (details && !r.notFull.isEmpty())
            std::printf("%34s   not full: %s\n", "", qPrintable(r.notFull.join("; ")));
    }
}

QString writeDir;

void keepCopy(const Photo& photo, const char* damage, const QByteArray& bytes)
{
    if (writeDir.isEmpty())
        return;
    QString kind = QString::fromLatin1(damage);
    kind.replace(QRegExp("[^A-Za-z0-9]+"), "-");
    QString base = photo.name;
    base.replace(QRegExp("\\.[^.]*$"), "");
    writeFile(QDir(writeDir).filePath(base + "-" + kind + ".jpg"), bytes);
}

void benchPhotos(const char* title, const QVector<Photo>& photos, int runs, bool details)
{
    QVector<QPair<QString, Row>> rows;
    Row intact;
    for (const Photo& photo : photos) {
        keepCopy(photo, "intact", photo.bytes);
        runOne(photo, photo.bytes, intact, runs);
    }
    rows.append({"intact", intact});
    quint32 seed = 1;
    for (const Damage& damage : damages()) {
        Row row;
        for (const Photo& photo : photos) {
            const QByteArray damaged = damage.apply(photo.bytes, seed++);
            keepCopy(photo, damage.name, damaged);
            runOne(photo, damaged, row, runs);
        }
        rows.append({damage.name, row});
    }
    printTable(title, rows, details);
}

} // namespace

int main(int argc, char* argv[])
{
    initialiseDecoders(false);
    QStringList folders;
    int large = 0, random = 0;
    bool details = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == "--large" && i + 1 < argc)
            large = QString::fromLocal8Bit(argv[++i]).toInt();
        else if (arg == "--random" && i + 1 < argc)
            random = QString::fromLocal8Bit(argv[++i]).toInt();
        else if (arg == "--details")
            details = true;
        else if (arg == "--write" && i + 1 < argc)
            writeDir = QString::fromLocal8Bit(argv[++i]);
        else
            folders << arg;
    }
    if (!writeDir.isEmpty())
        QDir().mkpath(writeDir);
    if (folders.isEmpty() && !corpusDir().isEmpty())
        folders << QDir(corpusDir()).filePath("jpeg");

    QVector<Photo> photos;
    QStringList skipped;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& name : dir.entryList({"*.jpg", "*.jpeg", "*.JPG", "*.JPEG"}, QDir::Files, QDir::Name)) {
            Photo photo;
            if (loadPhoto(name, readFile(dir.filePath(name)), photo))
                photos.append(photo);
            else
                skipped << name;
        }
    }
    std::printf("JPEG recovery benchmark: %d healthy photos", int(photos.size()));
    if (!skipped.isEmpty())
        std::printf(" (skipped as not intact: %s)", qPrintable(skipped.join(", ")));
    std::printf("\n");
    if (!photos.isEmpty())
        benchPhotos("Photos from the folders (time x: repair / one plain decode of the intact photo)", photos, 3,
                    details);

    if (large > 0 && !photos.isEmpty()) {
        QVector<Photo> big;
        const cv::Size sizes[] = {{3264, 2448}, {3456, 2304}, {4000, 3000}};
        for (int i = 0; i < large; ++i) {
            const Photo& base = photos[i % photos.size()];
            const cv::Size size = sizes[i % 3];
            Photo photo;
            const QString name = QString("large-%1-%2x%3").arg(i).arg(size.width).arg(size.height);
            cv::Mat colour = base.oriented;
            if (loadPhoto(name, largePhoto(colour, size, 92 + i % 4, quint32(i + 1)), photo))
                big.append(photo);
        }
        benchPhotos("8 to 12 megapixels (made from the photos above)", big, 2, details);
    }

    if (random > 0) {
        int pictures = 0;
        for (int i = 0; i < random; ++i) {
            RepairContext context;
            const QByteArray bytes = randomBytes(65536 + (i % 8) * 131072, quint32(1000 + i));
            if (repairJpegBytes(bytes, context).ok())
                ++pictures;
        }
        std::printf("\nRandom bytes: %d of %d files gave a picture\n", pictures, random);
    }
    return 0;
}
