// What the window's private cache takes for a repaired 24 MP photo, and how
// long writing and reading it take: the pixels as they are (the form the cache
// used to keep), and the compact forms it keeps now (the JPEG stream itself
// for a clean decode of one, else the pixels predicted and deflated). Every
// picture read back is compared with the repaired one. Prints figures;
// asserts nothing.
//
//   quillon-bench-result-cache [PHOTO...]   (a real photo or two makes the packed figures honest)
#include "fixtures.h"
#include "picture_compare.h"
#include "file_reading.h"
#include "image_cache_file.h"
#include "picture_codecs.h"
#include "repair_job.h"
#include "repair_strategy.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstring>

using namespace Fixtures;

namespace {

struct Case
{
    QString name;
    QString path;
};

const char* formName(CachedForm form)
{
    switch (form) {
    case CachedForm::Raw: return "raw";
    case CachedForm::Packed: return "packed";
    case CachedForm::JpegStream: return "JPEG stream";
    case CachedForm::JpegStreamThenPacked: return "stream+packed";
    case CachedForm::None: break;
    }
    return "none";
}

double perTwentyFourMp(qint64 bytes, const cv::Mat& image)
{
    return double(bytes) * 24e6 / (double(image.rows) * image.cols) / 1e6;
}

void measure(const Case& c, const QString& folder)
{
    QByteArray bytes;
    if (!readWholeFile(c.path, bytes)) {
        std::printf("%-28s cannot be read\n", qPrintable(c.name));
        return;
    }
    RepairContext context([] { return false; });
    const RepairResult result = repairFileBytes(c.path, bytes, context);
    if (!result.ok()) {
        std::printf("%-28s no picture\n", qPrintable(c.name));
        return;
    }
    const cv::Mat& image = result.image;

    // The earlier form: the pixels as they are.
    QElapsedTimer clock;
    clock.start();
    const QString rawPath = QDir(folder).filePath("raw.qimg");
    {
        QFile raw(rawPath);
        raw.open(QIODevice::WriteOnly);
        raw.write(cachedImageBytes(image));
    }
    const double rawWrite = clock.nsecsElapsed() / 1e6;
    clock.restart();
    QFile rawFile(rawPath);
    rawFile.open(QIODevice::ReadOnly);
    const bool rawSame = identicalPixels(imageFromCachedBytes(rawFile.readAll()), image);
    const double rawRead = clock.nsecsElapsed() / 1e6;
    const qint64 rawBytes = QFileInfo(rawPath).size();
    QFile::remove(rawPath);

    clock.restart();
    const QString path = writeCachedImage(folder, image, nullptr, jpegSourceOf(result, bytes));
    const double write = clock.nsecsElapsed() / 1e6;
    clock.restart();
    const cv::Mat back = readCachedImage(path);
    const double read = clock.nsecsElapsed() / 1e6;
    const qint64 kept = QFileInfo(path).size();
    // For comparison: PNG at zlib's fastest level through libspng.
    clock.restart();
    QByteArray png;
    EncodeOptions fastest;
    fastest.pngLevel = 1;
    const bool pngMade = encodePicture(QStringLiteral("png"), image, fastest, png);
    const double pngWrite = clock.nsecsElapsed() / 1e6;
    std::printf("%-28s %5.1f MP %-15s %-11s %6.1f MB %6.1f MB %6.0f ms %6.0f ms | raw %5.1f MB %4.0f ms %4.0f ms"
                " | PNG-1 %5.1f MB %5.0f ms | %s\n",
                qPrintable(c.name), image.total() / 1e6, qPrintable(recoveryName(result.recovery)), formName(cachedFormOf(path)),
                kept / 1e6, perTwentyFourMp(kept, image), write, read, perTwentyFourMp(rawBytes, image), rawWrite,
                rawRead, pngMade ? perTwentyFourMp(png.size(), image) : 0.0, pngWrite,
                identicalPixels(back, image) && rawSame ? "identical" : "DIFFERENT");
    QFile::remove(path);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    QList<Case> cases;
    const auto add = [&](const QString& name, const QByteArray& bytes, const QString& suffix) {
        const QString path = QDir(folder.path()).filePath(QString("case%1.%2").arg(cases.size()).arg(suffix));
        writeFile(path, bytes);
        cases.append({name, path});
    };
    std::fprintf(stderr, "making 24 MP photos...\n");
    const QByteArray photo = cameraSizedJpeg(1);
    add("24 MP JPEG, whole", photo, "jpg");
    add("24 MP JPEG, junk in front", markerFreeBytes(200000, 2) + photo, "jpg");
    add("24 MP JPEG, cut short", photo.left(photo.size() * 3 / 4), "jpg");
    {
        // A PNG with more noise, as a photo at high sensitivity.
        cv::Mat noisy = decodeImage(photo);
        cv::Mat noise(noisy.size(), noisy.type());
        cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
        add("24 MP PNG, noisier", encode(noisy + noise, ".png"), "png");
    }
    const QString corpus = corpusDir();
    if (!corpus.isEmpty() && QFileInfo::exists(QDir(corpus).filePath("jpeg/corrupted.jpg")))
        cases.append({"real photo, data ends early", QDir(corpus).filePath("jpeg/corrupted.jpg")});
    for (int i = 1; i < argc; ++i)
        cases.append({QFileInfo(QString::fromLocal8Bit(argv[i])).fileName(), QString::fromLocal8Bit(argv[i])});

    const QString cacheDir = QDir(folder.path()).filePath("cache");
    QDir().mkpath(cacheDir);
    std::printf("%-28s %8s %-15s %-11s %9s %9s %9s %9s | %s | %s\n", "photo", "size", "recovery", "kept as",
                "file", "per 24 MP", "write", "read", "pixels as they are: per 24 MP, write, read",
                "PNG level 1: per 24 MP, write");
    for (const Case& c : cases)
        measure(c, cacheDir);
    return 0;
}
