// Damage inside the picture data: takes healthy JPEGs (the real-photo corpus
// by default, or the folders named), makes damaged copies with fixed seeds
// (bytes overwritten, a sector or a block lost, foreign data inserted, two
// stretches zeroed, progressive and restart-marker files damaged or cut), and
// prints per kind of damage: the median share of the picture that is right
// (16 x 16 blocks within a mean absolute difference of 8 of the healthy
// photo's decode), the median share the report claims, how many reports lie
// within 0.1 of the truth, how many results are below a plain libjpeg-turbo
// decode of the same damaged file, and the repair's processor time against
// that plain decode.
//
//   quillon-bench-jpeg-damage [--seeds N] [--large N] [--details] [--write DIR] [FOLDER...]
//   quillon-bench-jpeg-damage --repair FILE   (what the repair makes of one file)
#include "fixtures.h"
#include "jpeg_repair.h"
#include "jpeg_stream.h"
#include "jpeg_transcode.h"
#include "picture_compare.h"
#include "jpeg_turbo_decode.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <time.h>

using namespace Fixtures;

namespace {

// One test picture in three encodings: bytes is the file as found or made, and loadPhotos derives
// progressive and restarts from it. healthy is the plain decode of bytes, yet damaged copies of
// the other two are measured against it as well, so the three have to decode to the same picture
// for the shares to mean anything.
struct Photo
{
    QString name;
    QByteArray bytes;
    QByteArray progressive;
    QByteArray restarts;
    cv::Mat healthy;
};

// The CPU time of this whole process: a repair may do part of its work on a
// thread of its own, and that counts as much as the rest (one repair or
// decode runs at a time here).
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // Seconds and nanoseconds joined into milliseconds: 2 s and 500,000,000 ns give 2500. Callers
    // take the difference of two readings.
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The yardstick in both senses: it gives the healthy reference picture, and its time is what the
// repair's time is divided by. The decoder's warnings are dropped here, so loadPhotos asks for
// them separately.
cv::Mat plainDecode(const QByteArray& bytes)
{
    RepairContext context;
    return decodeWithTurbo(bytes.constData(), bytes.size(), 1, context).image;
}

// The entropyPos and entropyEnd it fills in are used by the callers as offsets from the first byte
// of the photo.
JpegStream mainStream(const QByteArray& photo)
{
    JpegStream stream;
    readJpegStream(photo.constData(), photo.size(), 0, true, stream);
    return stream;
}

// A place in the middle 80 % of the main scan's data (the first scan's of a
// progressive file, the whole file's data for a cut).
qint64 placeInScan(const QByteArray& photo, quint32 seed, qint64 length)
{
    const JpegStream s = mainStream(photo);
    // Taking the length off first keeps the whole damaged run inside the data. With data of
    // 100,000 bytes starting at 600 and a length of 4096, scan is 95,904 and the place falls
    // between 10,190 and 86,912, so the run ends by 91,008. The floor of 1 covers data shorter
    // than the run.
    const qint64 scan = qMax<qint64>(1, s.entropyEnd - s.entropyPos - length);
    return s.entropyPos + scan / 10 + qint64(QRandomGenerator(seed).bounded(quint32(qMax<qint64>(1, scan * 8 / 10))));
}

QByteArray randomBytes(int count, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(count, '\0');
    for (int i = 0; i < count; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

// Changes a run of neighbouring bytes and keeps the file's length. The new values are not
// filtered, so a 0xFF among them can look like the start of a marker to a decoder.
QByteArray overwritten(const QByteArray& photo, quint32 seed, int count)
{
    QByteArray bytes = photo;
    const qint64 at = placeInScan(photo, seed, count);
    // A seed of its own, so that the values do not repeat the sequence the place was drawn from.
    QRandomGenerator random(seed * 7 + 1);
    for (int i = 0; i < count; ++i) {
        // Drawn again until it differs from the healthy byte. Otherwise about one copy in 256 with
        // a single overwritten byte would be no damage at all.
        char value;
        do
            value = char(random.bounded(256));
        while (value == bytes[int(at + i)]);
        bytes[int(at + i)] = value;
    }
    return bytes;
}

QByteArray zeroedAt(QByteArray bytes, qint64 at, int count)
{
    // Stops at the end of the file, so a stretch that reaches past it is shortened and the length
    // stays as it was.
    for (int i = 0; i < count && at + i < bytes.size(); ++i)
        bytes[int(at + i)] = 0;
    return bytes;
}

// Sector-aligned, as a card or a disk loses them.
qint64 alignedPlace(const QByteArray& photo, quint32 seed, int count)
{
    // Rounding down, as from 10,190 to 9728, can move the place up to 511 bytes towards the
    // header. The lower bound keeps the header and the first data byte out of reach.
    return qMax<qint64>(mainStream(photo).entropyPos + 1, placeInScan(photo, seed, count) / 512 * 512);
}

// One row of the table. The name also goes into the file names of --write, so it must be usable
// there. make has to give the same copy for the same seed; an empty result means there is nothing
// to test and main leaves it out.
struct Kind
{
    const char* name;
    std::function<QByteArray(const Photo&, const Photo& other, quint32 seed)> make;
};

QVector<Kind> kinds()
{
    return {
        {"1 byte overwritten", [](const Photo& p, const Photo&, quint32 s) { return overwritten(p.bytes, s, 1); }},
        {"10 bytes overwritten", [](const Photo& p, const Photo&, quint32 s) { return overwritten(p.bytes, s, 10); }},
        {"100 bytes overwritten", [](const Photo& p, const Photo&, quint32 s) { return overwritten(p.bytes, s, 100); }},
        {"512-byte sector lost",
         [](const Photo& p, const Photo&, quint32 s) {
             QByteArray b = p.bytes;
             // The place is worked out on the full copy before remove shortens it. What follows
             // moves forward, so the decoder meets it at the wrong position in the picture.
             return b.remove(int(alignedPlace(b, s, 512)), 512);
         }},
        {"4 KB lost",
         [](const Photo& p, const Photo&, quint32 s) {
             QByteArray b = p.bytes;
             return b.remove(int(alignedPlace(b, s, 4096)), 4096);
         }},
        {"4 KB of another file inserted",
         [](const Photo& p, const Photo& other, quint32 s) {
             QByteArray b = p.bytes;
             // Even seeds: another photo's picture data; odd: anything.
             const JpegStream o = mainStream(other.bytes);
             // The slice ends 6144 bytes into the other scan, so asking for more than 8192 keeps
             // it clear of that scan's end.
             const QByteArray foreign = (s % 2 == 0 && o.entropyEnd - o.entropyPos > 8192)
                                            ? other.bytes.mid(int(o.entropyPos + 2048), 4096)
                                            : randomBytes(4096, s);
             // Nothing is taken out: the photo's own data continues 4096 bytes later.
             return b.insert(int(alignedPlace(b, s, 4096)), foreign);
         }},
        {"two 4 KB stretches zeroed",
         [](const Photo& p, const Photo&, quint32 s) {
             const JpegStream st = mainStream(p.bytes);
             const qint64 length = st.entropyEnd - st.entropyPos;
             QRandomGenerator random(s);
             // The first stretch starts between 10 % and 40 % of the data, the second between 50 %
             // and 80 %. With 100,000 bytes the first ends before 44,100 and the second begins
             // near 50,000 at the earliest. In scans below about 46 KB the two can touch.
             const qint64 a = st.entropyPos + length / 10 + random.bounded(quint32(qMax<qint64>(1, length * 3 / 10)));
             const qint64 b = st.entropyPos + length / 2 + random.bounded(quint32(qMax<qint64>(1, length * 3 / 10)));
             return zeroedAt(zeroedAt(p.bytes, a / 512 * 512, 4096), b / 512 * 512, 4096);
         }},
        {"progressive, cut at 60 %",
         [](const Photo& p, const Photo&, quint32) { return p.progressive.left(int(p.progressive.size() * 0.6)); }},
        {"progressive, 4 KB zeroed",
         [](const Photo& p, const Photo&, quint32 s) {
             // Placed by file size, from 20 % to 80 %, because mainStream covers just the first
             // scan of a progressive file. The zeros can thus hit later scans and the tables
             // between them.
             const qint64 at = qint64(p.progressive.size() * (0.2 + 0.6 * QRandomGenerator(s).generateDouble()));
             return zeroedAt(p.progressive, at / 512 * 512, 4096);
         }},
        {"restart markers, 4 KB zeroed",
         [](const Photo& p, const Photo&, quint32 s) {
             // Restart markers let a decoder start afresh after the gap, but those inside the
             // zeroed stretch are lost too.
             return zeroedAt(p.restarts, alignedPlace(p.restarts, s, 4096), 4096);
         }},
    };
}

// Takes a copy because it sorts. An even count averages the middle two: 1, 2, 3, 10 gives 2.5.
double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Sorted names keep each photo's index the same from run to run. main builds its seeds from that
// index, so adding or removing a file changes the damage done to those after it.
QVector<Photo> loadPhotos(const QStringList& folders, int large)
{
    QVector<Photo> photos;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& name : dir.entryList({"*.jpg", "*.JPG", "*.jpeg"}, QDir::Files, QDir::Name)) {
            Photo p;
            p.name = name;
            p.bytes = readFile(dir.filePath(name));
            p.healthy = plainDecode(p.bytes);
            RepairContext context;
            // A second decode for the warnings: libjpeg-turbo often still gives a picture from
            // damaged data and merely warns, so a picture alone does not prove the file healthy.
            const TurboDecode check = decodeWithTurbo(p.bytes.constData(), p.bytes.size(), 1, context);
            const JpegStream s = mainStream(p.bytes);
            // Healthy photos only, with picture data enough to damage.
            if (p.healthy.empty() || check.warnings > 0 || s.entropyEnd - s.entropyPos < 24 * 1024)
                continue;
            p.progressive = progressiveJpeg(p.bytes);
            p.restarts = jpegWithRestarts(p.bytes, 1);
            photos.append(p);
        }
    }
    for (int i = 0; i < large && !photos.isEmpty(); ++i) {
        // A reference into photos: the append at the end of the round may move the elements, so it
        // must not be used after that.
        const Photo& base = photos[i % photos.size()];
        cv::Mat scaled;
        cv::resize(base.healthy, scaled, cv::Size(3008, 2000), 0, 0, cv::INTER_CUBIC);
        // Signed 16-bit, because the noise goes below zero as well. Converting back clamps: 254 +
        // 5 becomes 255, 2 - 6 becomes 0.
        cv::Mat noise(scaled.size(), CV_16SC3);
        // A fixed state per picture gives the same noise in each run.
        cv::theRNG().state = 1000 + i;
        cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
        cv::Mat noisy;
        scaled.convertTo(noisy, CV_16SC3);
        noisy += noise;
        noisy.convertTo(scaled, CV_8UC3);
        Photo p;
        p.name = QStringLiteral("large-%1 (%2)").arg(i).arg(base.name);
        p.bytes = cameraLikeJpeg(scaled, 92, 0, i % 2 == 1);
        // Decoded from the new file, not taken from scaled, so that the loss from encoding is not
        // counted against the repair.
        p.healthy = plainDecode(p.bytes);
        p.progressive = progressiveJpeg(p.bytes);
        p.restarts = jpegWithRestarts(p.bytes, 1);
        photos.append(p);
    }
    return photos;
}

} // namespace

int main(int argc, char** argv)
{
    int seeds = 4, large = 0;
    bool details = false;
    QString writeDir;
    QStringList folders;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == "--seeds" && i + 1 < argc)
            seeds = QString::fromLocal8Bit(argv[++i]).toInt();
        else if (arg == "--large" && i + 1 < argc)
            large = QString::fromLocal8Bit(argv[++i]).toInt();
        else if (arg == "--details")
            details = true;
        else if (arg == "--write" && i + 1 < argc)
            writeDir = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--repair" && i + 1 < argc) {
            // What the repair makes of one file: its recovery and claimed share.
            QFile file(QString::fromLocal8Bit(argv[++i]));
            RepairContext context;
            // A file that cannot be opened prints the values of an empty result, and the exit code
            // is still 0.
            const RepairResult r = file.open(QIODevice::ReadOnly) ? repairJpegBytes(file.readAll(), context) : RepairResult();
            std::printf("%s: %s %.3f\n", argv[i], qPrintable(recoveryName(r.recovery)), r.recoveredFraction);
            return 0;
        }
        else
            folders << arg;
    }
    if (folders.isEmpty() && !corpusDir().isEmpty())
        folders << corpusDir() + "/jpeg";
    const QVector<Photo> photos = loadPhotos(folders, large);
    if (photos.isEmpty()) {
        std::fprintf(stderr, "no healthy photos found\n");
        return 1;
    }
    if (!writeDir.isEmpty())
        QDir().mkpath(writeDir);
    std::printf("%d photos, %d seeds each\n\n", photos.size(), seeds);

    // Intact photos: bit-exact, and the repair's cost against a plain decode.
    int exact = 0;
    QVector<double> intactRatios;
    for (const Photo& p : photos) {
        for (const QByteArray& bytes : {p.bytes, p.progressive, p.restarts}) {
            double t0 = cpuMs();
            const cv::Mat plain = plainDecode(bytes);
            const double plainMs = cpuMs() - t0;
            RepairContext context;
            t0 = cpuMs();
            const RepairResult r = repairJpegBytes(bytes, context);
            // The floor of 0.01 ms avoids a division by zero.
            intactRatios << (cpuMs() - t0) / qMax(0.01, plainMs);
            cv::Mat image = r.image;
            if (image.channels() == 1)
                cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
            // The sizes are compared first because cv::norm throws on a mismatch. A largest
            // difference of 0 means that no sample differs.
            if (image.size() == plain.size() && cv::norm(image, plain, cv::NORM_INF) == 0 && r.recoveredFraction == 1.0)
                ++exact;
        }
    }
    std::printf("intact (baseline, progressive, restarts): %d of %d bit-exact with share 1; time x plain decode: "
                "median %.2f, max %.2f\n\n",
                exact, int(intactRatios.size()), median(intactRatios),
                *std::max_element(intactRatios.begin(), intactRatios.end()));

    std::printf("%-32s %5s %8s %8s %8s %9s %8s %7s %7s %7s\n", "damage", "files", "right", "plain", "claimed",
                "claim+-.1", "below", ">=0.99", "x time", "max x");
    int allFiles = 0, allHonest = 0, allBelow = 0;
    for (const Kind& kind : kinds()) {
        QVector<double> right, plainRight, claimed, ratios;
        int honest = 0, below = 0, nearlyAll = 0, files = 0;
        for (int pi = 0; pi < photos.size(); ++pi) {
            const Photo& p = photos[pi];
            const Photo& other = photos[(pi + 1) % photos.size()];
            for (int s = 0; s < seeds; ++s) {
                // The first photo gets 1, 7920, 15839 and so on, the second starts at 104,730. The
                // kind is not part of it, so a new kind leaves the damage of the others unchanged.
                // Odd and even alternate with s, which the inserted-data kind relies on.
                const quint32 seed = quint32(1 + s * 7919 + pi * 104729);
                const QByteArray damaged = kind.make(p, other, seed);
                if (damaged.isEmpty())
                    continue;
                double t0 = cpuMs();
                const cv::Mat plain = plainDecode(damaged);
                const double plainMs = cpuMs() - t0;
                RepairContext context;
                t0 = cpuMs();
                const RepairResult r = repairJpegBytes(damaged, context);
                const double repairMs = cpuMs() - t0;
                const double share = shareRight(r.image, p.healthy);
                const double plainShare = shareRight(plain, p.healthy);
                // A failed repair claims nothing, whatever its fraction says.
                const double claim = r.ok() ? r.recoveredFraction : 0.0;
                ++files;
                right << share;
                plainRight << plainShare;
                claimed << claim;
                ratios << repairMs / qMax(0.05, plainMs);
                // Claiming too little counts against the report as much as claiming too much: 0.95
                // or 0.65 for a true 0.80 both miss.
                honest += std::abs(claim - share) <= 0.1 ? 1 : 0;
                // A slack of 0.005 ignores tiny differences: 0.700 against 0.703 is not below.
                below += share < plainShare - 0.005 ? 1 : 0;
                nearlyAll += share >= 0.99 ? 1 : 0;
                if (details && (share < 0.9 || std::abs(claim - share) > 0.1 || share < plainShare - 0.005))
                    std::printf("    %s / %s seed %u: right %.3f plain %.3f claimed %.3f (%s) %dx%d\n", kind.name, qPrintable(p.name),
                                seed, share, plainShare, claim, qPrintable(recoveryName(r.recovery)), r.image.cols, r.image.rows);
                // The file name carries the run number s, while --details prints the seed computed
                // from it.
                if (!writeDir.isEmpty())
                    writeFile(QStringLiteral("%1/%2 - %3 - %4.jpg").arg(writeDir, QString::fromLatin1(kind.name), p.name).arg(s),
                              damaged);
            }
        }
        allFiles += files;
        allHonest += honest;
        allBelow += below;
        std::printf("%-32s %5d %8.3f %8.3f %8.3f %9d %8d %7d %7.2f %7.2f\n", kind.name, files, median(right),
                    median(plainRight), median(claimed), honest, below, nearlyAll, median(ratios),
                    ratios.isEmpty() ? 0.0 : *std::max_element(ratios.begin(), ratios.end()));
        // Shows each row as soon as it is done, even when the output goes to a pipe or a file.
        std::fflush(stdout);
    }
    std::printf("\nreported share within 0.1 of the truth: %d of %d; below a plain decode: %d\n", allHonest, allFiles,
                allBelow);
    return 0;
}
