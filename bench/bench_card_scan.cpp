// Card scan benchmark: builds 128 MiB FAT32 card images with mkfs.vfat and
// mtools and runs `quillon-repair --scan` on each, then measures the reading
// speed of the search on large images with few photos.
//
//   quillon-bench-card [--keep DIR]
//
// Cards (40 photos: the real-photo corpus's files and camera-like 12
// megapixel JPEGs, a third of them deleted):
//   A  written one after another;
//   B  written into the gaps that deleted files left between live files
//      (random bytes, as videos or documents), so the first ones are in pieces;
//   C  B quick-formatted: no directory left.
// For each: photos back whole (byte-identical), pieces, outputs that are no
// photo of the card, and the time.
// Speed: a 4 GiB FAT32 image that is mostly hole with a few photos and a few
// megabytes of data, and a 1 GiB image of dense random data without a file
// system with two photos in it.
#include "fixtures.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

using namespace Fixtures;

namespace {

QString tool(const QString& name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {"/sbin", "/usr/sbin"});
    return path;
}

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MTOOLS_SKIP_CHECK", "1");
    process.setProcessEnvironment(environment);
    process.start(tool(program), arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return false;
    }
    return true;
}

QByteArray cameraPhoto(int seed)
{
    cv::theRNG().state = quint64(seed) * 104729 + 7;
    cv::Mat coarse(4000 / 48 + 2, 3000 / 48 + 2, CV_8UC3);
    cv::randu(coarse, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat image;
    cv::resize(coarse, image, cv::Size(4000, 3000), 0, 0, cv::INTER_CUBIC);
    cv::Mat noise(image.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(4));
    image += noise;
    return withExifThumbnail(cameraLikeJpeg(image, 90, seed % 2 == 0 ? 0 : 250), jpeg(160, 120, seed, 80));
}

QByteArray randomBytes(qint64 count, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(int(count), '\0');
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), int(count / 4));
    return bytes;
}

struct Photo
{
    QString name;
    QByteArray bytes;
};

struct Outcome
{
    int whole = 0;      // of the card's photos, byte-identical
    int pieces = 0;     // outputs that are not whole (repaired)
    int falseOnes = 0;  // whole outputs that are no photo of the card
    int pieced = 0;     // photos joined from more than one piece
    double seconds = 0;
};

Outcome scanCard(const QString& image, const QVector<Photo>& photos, const QString& outDir)
{
    Outcome outcome;
    QSet<QByteArray> wanted;
    for (const Photo& p : photos)
        wanted.insert(QCryptographicHash::hash(p.bytes, QCryptographicHash::Sha256));
    QDir(outDir).removeRecursively();
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(QCoreApplication::applicationDirPath() + "/quillon-repair",
                  {"--scan", image, "--output", outDir, "--json"});
    process.waitForFinished(-1);
    outcome.seconds = clock.elapsed() / 1000.0;
    QSet<QByteArray> back;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.value("whole").toBool()) {
            ++outcome.pieces;
            continue;
        }
        const QByteArray hash = QCryptographicHash::hash(readFile(o.value("output").toString()), QCryptographicHash::Sha256);
        if (!wanted.contains(hash)) {
            ++outcome.falseOnes;
            std::fprintf(stderr, "false output: %s (%d fragments)\n", qPrintable(o.value("output").toString()),
                         int(o.value("fragments").toArray().size()));
        }
        else if (!back.contains(hash)) {
            back.insert(hash);
            ++outcome.whole;
            outcome.pieced += o.value("fragments").toArray().size() > 1 ? 1 : 0;
        }
    }
    return outcome;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (tool("mkfs.vfat").isEmpty() || tool("mcopy").isEmpty()) {
        std::fprintf(stderr, "mkfs.vfat and mtools are needed (Debian: dosfstools, mtools)\n");
        return 77;
    }
    QTemporaryDir scratch;
    QString work = scratch.path();
    const QStringList args = app.arguments();
    const int keep = args.indexOf("--keep");
    if (keep > 0 && keep + 1 < args.size()) {
        work = args.at(keep + 1);
        QDir().mkpath(work);
    }

    // The 40 photos: the corpus's, then camera-like JPEGs.
    QVector<Photo> photos;
    const QString corpus = corpusDir();
    if (!corpus.isEmpty()) {
        for (const char* sub : {"jpeg", "heic", "raw"}) {
            const QDir dir(QDir(corpus).filePath(sub));
            for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
                if (name == "corrupted.jpg")
                    continue; // a damaged file: it cannot come back whole
                photos.append({name, readFile(dir.filePath(name))});
            }
        }
    }
    for (int seed = 1; photos.size() < 40; ++seed)
        photos.append({QStringLiteral("IMG_%1.JPG").arg(seed, 4, 10, QChar('0')), cameraPhoto(seed)});
    qint64 total = 0;
    for (const Photo& p : photos)
        total += p.bytes.size();
    std::printf("40 photos, %.1f MiB (%s corpus files)\n", total / 1048576.0, corpus.isEmpty() ? "no" : "with");

    const QString upload = QDir(work).filePath("upload.bin");
    auto put = [&](const QString& image, const QString& name, const QByteArray& bytes) {
        return writeFile(upload, bytes) && run("mcopy", {"-i", image, upload, "::" + name});
    };
    auto newCard = [&](const QString& image) {
        QFile file(image);
        return file.open(QIODevice::WriteOnly) && file.resize(qint64(128) << 20)
               && (file.close(), run("mkfs.vfat", {"-F", "32", "-s", "1", image}));
    };

    const QString a = QDir(work).filePath("card-a.img");
    const QString b = QDir(work).filePath("card-b.img");
    const QString c = QDir(work).filePath("card-c.img");
    bool ok = newCard(a) && run("mmd", {"-i", a, "::/DCIM"});
    for (const Photo& p : photos)
        ok = ok && put(a, "/DCIM/" + p.name, p.bytes);
    for (int i = 0; i < photos.size() && ok; i += 3)
        ok = run("mdel", {"-i", a, "::/DCIM/" + photos[i].name});

    // B: live files with gaps between them, the gaps freed, the photos
    // written into them (the table hands out the first free clusters).
    ok = ok && newCard(b) && run("mmd", {"-i", b, "::/DCIM"});
    for (int i = 0; i < 14 && ok; ++i) {
        ok = put(b, QStringLiteral("/GAP%1.BIN").arg(i), randomBytes(200 * 1024 + 97 * 1024 * (i % 5), quint32(i)))
             && put(b, QStringLiteral("/KEEP%1.MOV").arg(i), randomBytes(300 * 1024, quint32(100 + i)));
    }
    for (int i = 0; i < 14 && ok; ++i)
        ok = run("mdel", {"-i", b, QStringLiteral("::/GAP%1.BIN").arg(i)});
    // FAT32 keeps a hint where the next free cluster is; a camera fills the
    // freed gaps from the start, so the hint goes back to the first cluster.
    if (ok) {
        QFile card(b);
        ok = card.open(QIODevice::ReadWrite) && card.seek(512 + 492) && card.write("\x02\0\0\0", 4) == 4;
    }
    for (const Photo& p : photos)
        ok = ok && put(b, "/DCIM/" + p.name, p.bytes);
    for (int i = 0; i < photos.size() && ok; i += 3)
        ok = run("mdel", {"-i", b, "::/DCIM/" + photos[i].name});
    ok = ok && QFile::copy(b, c) && run("mkfs.vfat", {"-F", "32", "-s", "1", c});
    if (!ok) {
        std::fprintf(stderr, "could not build the card images\n");
        return 1;
    }

    std::printf("\n| card | photos back whole | joined from pieces | repaired pieces | false outputs | time |\n");
    std::printf("|---|---|---|---|---|---|\n");
    const QList<QPair<QString, QString>> cards = {{"A: contiguous", a}, {"B: in pieces, live files in the gaps", b},
                                                  {"C: B quick-formatted", c}};
    for (const auto& card : cards) {
        const Outcome o = scanCard(card.second, photos, QDir(work).filePath("out"));
        std::printf("| %s | %d of %d | %d | %d | %d | %.2f s |\n", qPrintable(card.first), o.whole, int(photos.size()),
                    o.pieced, o.pieces, o.falseOnes, o.seconds);
        std::fflush(stdout);
    }

    // Reading speed.
    std::printf("\n| image | size | photos back whole | time | speed |\n|---|---|---|---|---|\n");
    {
        const QString sparse = QDir(work).filePath("sparse-4g.img");
        QFile file(sparse);
        ok = file.open(QIODevice::WriteOnly) && file.resize(qint64(4) << 30);
        file.close();
        ok = ok && run("mkfs.vfat", {"-F", "32", "-s", "8", sparse});
        for (int i = 0; i < 3 && ok; ++i)
            ok = put(sparse, QStringLiteral("/IMG_%1.JPG").arg(i), photos[photos.size() - 1 - i].bytes);
        // A few megabytes of data spread over the image, as a used card leaves.
        if (ok && file.open(QIODevice::ReadWrite)) {
            for (int i = 1; i < 64; ++i) {
                file.seek(qint64(i) << 26);
                file.write(randomBytes(256 * 1024, quint32(1000 + i)));
            }
            file.close();
        }
        QVector<Photo> three(photos.end() - 3, photos.end());
        const Outcome o = ok ? scanCard(sparse, three, QDir(work).filePath("out")) : Outcome();
        std::printf("| 4 GiB FAT32, mostly hole, 16 MiB of data | 4096 MiB | %d of 3 | %.2f s | %.0f MB/s |\n", o.whole,
                    o.seconds, o.seconds > 0 ? 4096.0 * 1.048576 / o.seconds : 0.0);
        QFile::remove(sparse);
    }
    {
        const QString dense = QDir(work).filePath("dense-1g.img");
        QFile file(dense);
        ok = file.open(QIODevice::WriteOnly);
        for (int i = 0; i < 64 && ok; ++i)
            ok = file.write(randomBytes(16 << 20, quint32(2000 + i))) == (16 << 20);
        QVector<Photo> two(photos.end() - 2, photos.end());
        file.seek(qint64(300) << 20);
        file.write(two[0].bytes);
        file.seek(qint64(700) << 20);
        file.write(two[1].bytes);
        file.close();
        const Outcome o = ok ? scanCard(dense, two, QDir(work).filePath("out")) : Outcome();
        std::printf("| 1 GiB of random data, no file system | 1024 MiB | %d of 2 | %.2f s | %.0f MB/s |\n", o.whole,
                    o.seconds, o.seconds > 0 ? 1024.0 * 1.048576 / o.seconds : 0.0);
        QFile::remove(dense);
    }
    return 0;
}
