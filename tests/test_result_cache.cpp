// The window's cache: its files hold pictures exactly (every depth and
// channel count; the JPEG stream itself for a clean decode of one) and
// refuse damaged contents; its folder lives in the user's cache folder, goes
// with the window, also when the process ends through exit(), and what a
// killed window left is removed by the next one.
#include "exif_orientation.h"
#include "fixtures.h"
#include "picture_compare.h"
#include "image_cache_file.h"
#include "mat_metatype.h"
#include "picture_codecs.h"
#include "repair_job.h"
#include "result_cache_folder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Fixtures;

class TestResultCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void picturesComeBackExactly_data();
    void picturesComeBackExactly();
    void jpegStreamKeptOnlyWhenItGivesThePixels_data();
    void jpegStreamKeptOnlyWhenItGivesThePixels();
    void repairKeepsWhatItDecoded_data();
    void repairKeepsWhatItDecoded();
    void damagedFilesGiveNothing_data();
    void damagedFilesGiveNothing();
    void heldFoldersStayAbandonedOnesGo();
    void goneAfterExit();
    void windowEndsLikeQuitOnSignals_data();
    void windowEndsLikeQuitOnSignals();

private:
    QString cacheRoot() const { return QDir(temp.path()).filePath("cache"); }
    QString picturesDir() const { return QDir(temp.path()).filePath("pictures"); }

    QTemporaryDir temp;
};

namespace {

// A photo-like picture: smooth pattern, some noise.
cv::Mat noisyPicture(int width, int height, int type, int seed)
{
    cv::Mat picture(height, width, type);
    cv::Mat noise(height, width, type);
    cv::theRNG().state = quint64(seed) + 1;
    const double range = CV_MAT_DEPTH(type) == CV_8U || CV_MAT_DEPTH(type) == CV_8S ? 255.0 : 65535.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * picture.channels(); ++x) {
            const double value = range * (0.5 + 0.4 * std::sin((x + seed) * 0.05) * std::cos(y * 0.07));
            switch (CV_MAT_DEPTH(type)) {
            case CV_8U: picture.ptr<uchar>(y)[x] = cv::saturate_cast<uchar>(value); break;
            case CV_8S: picture.ptr<schar>(y)[x] = cv::saturate_cast<schar>(value - 128); break;
            case CV_16U: picture.ptr<ushort>(y)[x] = cv::saturate_cast<ushort>(value); break;
            case CV_16S: picture.ptr<short>(y)[x] = cv::saturate_cast<short>(value - 32768); break;
            case CV_32F: picture.ptr<float>(y)[x] = float(value / range); break;
            default: picture.ptr<double>(y)[x] = value / range;
            }
        }
    }
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(CV_MAT_DEPTH(type) >= CV_32F ? 0.01 : range / 60));
    return picture + noise;
}

// A picture JPEG keeps small: gentle gradients, no noise.
cv::Mat smoothPicture(int width, int height)
{
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / width), uchar(y * 255 / height), uchar((x + y) % 200));
    }
    return picture;
}

// `bytes` with the big-endian number of `size` bytes at `at` set to `value`.
QByteArray withNumber(QByteArray bytes, int at, quint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char(value >> (8 * (size - 1 - i)));
    return bytes;
}

// How many top rows two pictures of one size have alike.
int rowsAlike(const cv::Mat& a, const cv::Mat& b)
{
    int rows = 0;
    while (rows < a.rows && rows < b.rows && cv::norm(a.row(rows), b.row(rows), cv::NORM_INF) == 0)
        ++rows;
    return rows;
}

cv::Mat decodedJpeg(const QByteArray& stream)
{
    DecodeLimits limits;
    limits.maxPixels = qint64(1) << 30;
    limits.maxAllocation = qint64(1) << 30;
    return decodePicture("jpeg", stream.constData(), stream.size(), PixelLayout::AsStored, limits).image;
}

} // namespace

void TestResultCache::initTestCase()
{
    // Folders of the test's own: other windows' folders are not ours to judge.
    QVERIFY(temp.isValid());
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheRoot()));
    QVERIFY(QDir().mkpath(picturesDir()));
}

void TestResultCache::picturesComeBackExactly_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("8-bit grey") << int(CV_8UC1) << 97 << 61;
    QTest::newRow("8-bit colour") << int(CV_8UC3) << 320 << 240;
    QTest::newRow("8-bit with alpha") << int(CV_8UC4) << 65 << 33;
    QTest::newRow("16-bit grey") << int(CV_16UC1) << 80 << 45;
    QTest::newRow("16-bit colour") << int(CV_16UC3) << 123 << 77;
    QTest::newRow("16-bit with alpha") << int(CV_16UC4) << 40 << 41;
    QTest::newRow("two channels") << int(CV_8UC2) << 31 << 17;
    QTest::newRow("16-bit signed") << int(CV_16SC3) << 50 << 20;
    QTest::newRow("8-bit signed") << int(CV_8SC1) << 21 << 30;
    QTest::newRow("float") << int(CV_32FC3) << 33 << 12;
    QTest::newRow("double") << int(CV_64FC1) << 9 << 7;
    QTest::newRow("one pixel") << int(CV_8UC3) << 1 << 1;
    QTest::newRow("one column") << int(CV_16UC3) << 1 << 50;
}

void TestResultCache::picturesComeBackExactly()
{
    QFETCH(int, type);
    QFETCH(int, width);
    QFETCH(int, height);
    const cv::Mat picture = noisyPicture(width, height, type, width);
    // A view into a larger picture: its rows are not contiguous.
    cv::Mat larger(height + 2, width + 3, type, cv::Scalar::all(7));
    picture.copyTo(larger(cv::Rect(1, 1, width, height)));
    const cv::Mat view = larger(cv::Rect(1, 1, width, height));

    QString error;
    const QString path = writeCachedImage(picturesDir(), view, &error);
    QVERIFY2(!path.isEmpty(), qPrintable(error));
    QCOMPARE(cachedFormOf(path), CachedForm::Packed);
    QVERIFY(identicalPixels(readCachedImage(path), picture));
    QVERIFY(QFile::remove(path));
    // In memory: packed, and as the pixels are (sent between processes).
    QVERIFY(identicalPixels(imageFromCachedBytes(compactCachedBytes(view)), picture));
    const QByteArray raw = cachedImageBytes(view);
    QCOMPARE(cachedFormOf(raw), CachedForm::Raw);
    QVERIFY(identicalPixels(imageFromCachedBytes(raw), picture));
}

void TestResultCache::jpegStreamKeptOnlyWhenItGivesThePixels_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<cv::Mat>("picture");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("form");

    const QByteArray colour = encode(noisyPicture(160, 96, CV_8UC3, 1), ".jpg", 92);
    const QByteArray grey = encode(noisyPicture(64, 48, CV_8UC1, 2), ".jpg", 85);
    const cv::Mat colourPixels = decodedJpeg(colour);
    const cv::Mat greyPixels = decodedJpeg(grey);
    cv::Mat greyAsColour;
    cv::cvtColor(greyPixels, greyAsColour, cv::COLOR_GRAY2BGR);
    cv::Mat touched = colourPixels.clone();
    touched.at<cv::Vec3b>(50, 70)[1] ^= 1;
    cv::Mat deeper;
    colourPixels.convertTo(deeper, CV_16U, 257.0);

    // A photo cut short, repaired: the rows that arrived as the decoder gives
    // them, grey below.
    const QByteArray smooth = encode(smoothPicture(320, 240), ".jpg", 90);
    const QByteArray smoothCut = smooth.left(smooth.size() / 2);
    cv::Mat repairedCut = decodedJpeg(smooth).clone();
    const int arrived = rowsAlike(decodedJpeg(smoothCut), repairedCut);
    QVERIFY(arrived > 16 && arrived < 240);
    repairedCut.rowRange(arrived, 240).setTo(cv::Scalar::all(128));
    const int jpeg = int(CachedForm::JpegStream);
    const int packed = int(CachedForm::Packed);
    const int streamThenPacked = int(CachedForm::JpegStreamThenPacked);

    QTest::newRow("colour") << colour << colourPixels << 1 << jpeg;
    QTest::newRow("grey") << grey << greyPixels << 1 << jpeg;
    QTest::newRow("grey decoded as colour") << grey << greyAsColour << 1 << jpeg;
    QTest::newRow("turned upright") << colour << applyOrientation(colourPixels, 6) << 6 << jpeg;
    QTest::newRow("mirrored") << colour << applyOrientation(colourPixels, 2) << 2 << jpeg;
    QTest::newRow("another picture's stream") << grey << colourPixels << 1 << packed;
    // The stream for every row but those that differ, which are packed.
    QTest::newRow("one sample changed") << colour << touched << 1 << streamThenPacked;
    cv::Mat filledBand = colourPixels.clone(); // what a repair filled in between parts it read
    filledBand.rowRange(40, 72).setTo(cv::Scalar(128, 128, 128));
    QTest::newRow("a band filled in") << colour << filledBand << 1 << streamThenPacked;
    QTest::newRow("a band filled in, turned") << colour << applyOrientation(filledBand, 6) << 6 << streamThenPacked;
    cv::Mat filledBands = filledBand.clone(); // and another further down
    filledBands.rowRange(90, 96).setTo(cv::Scalar(128, 128, 128));
    QTest::newRow("two bands filled in") << colour << filledBands << 1 << streamThenPacked;
    QTest::newRow("turned by another orientation") << colour << applyOrientation(colourPixels, 8) << 6 << packed;
    QTest::newRow("16-bit picture") << colour << deeper << 1 << packed;
    QTest::newRow("photo cut short") << smoothCut << repairedCut << 1 << streamThenPacked;
    QTest::newRow("photo cut short, turned") << smoothCut << applyOrientation(repairedCut, 6) << 6
                                             << streamThenPacked;
    QTest::newRow("photo cut short, mirrored") << smoothCut << applyOrientation(repairedCut, 4) << 4
                                               << streamThenPacked;
    QTest::newRow("photo cut short, turned another way") << smoothCut << applyOrientation(repairedCut, 8) << 6
                                                         << packed;
    QTest::newRow("photo cut short, another picture") << smoothCut << greyAsColour << 1 << packed;
}

void TestResultCache::jpegStreamKeptOnlyWhenItGivesThePixels()
{
    QFETCH(QByteArray, stream);
    QFETCH(cv::Mat, picture);
    QFETCH(int, orientation);
    QFETCH(int, form);
    QVERIFY(!picture.empty());
    CachedJpegSource source;
    source.stream = stream;
    source.orientation = orientation;
    const QString path = writeCachedImage(picturesDir(), picture, nullptr, source);
    QVERIFY(!path.isEmpty());
    QCOMPARE(int(cachedFormOf(path)), form);
    if (form == int(CachedForm::JpegStream)) // the stream and a small header
        QVERIFY(QFileInfo(path).size() - stream.size() <= 64);
    if (form == int(CachedForm::JpegStreamThenPacked)) // less than the rows packed
        QVERIFY(QFileInfo(path).size() < compactCachedBytes(picture).size());
    QVERIFY(identicalPixels(readCachedImage(path), picture));
    QVERIFY(QFile::remove(path));
}

void TestResultCache::repairKeepsWhatItDecoded_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("form");
    const QByteArray photo = cameraJpeg(400, 300, 3);
    QTest::newRow("whole JPEG") << photo << "jpg" << int(CachedForm::JpegStream);
    QTest::newRow("JPEG turned by its Exif") << cameraJpeg(320, 240, 4, 6) << "jpg" << int(CachedForm::JpegStream);
    QTest::newRow("junk in front of the JPEG") << markerFreeBytes(5000, 1) + photo << "jpg"
                                               << int(CachedForm::JpegStream);
    const QByteArray upright = cameraJpeg(400, 300, 5, 6);
    QTest::newRow("JPEG turned by its Exif, cut short") << upright.left(upright.size() * 2 / 3) << "jpg"
                                                        << int(CachedForm::JpegStreamThenPacked);
    QTest::newRow("JPEG cut short") << photo.left(photo.size() * 2 / 3) << "jpg"
                                    << int(CachedForm::JpegStreamThenPacked);
    // Read past the damage: the stream the repair made, but for what it filled in.
    QByteArray sectorLost = photo;
    sectorLost.remove(photo.size() / 2 / 512 * 512, 512);
    QTest::newRow("JPEG with a sector lost") << sectorLost << "jpg" << int(CachedForm::JpegStreamThenPacked);
    QTest::newRow("PNG") << encode(noisyPicture(120, 80, CV_16UC3, 5), ".png") << "png" << int(CachedForm::Packed);
}

void TestResultCache::repairKeepsWhatItDecoded()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, suffix);
    QFETCH(int, form);
    const QString photo = QDir(picturesDir()).filePath(QString("%1.%2").arg(QTest::currentDataTag(), suffix));
    QVERIFY(writeFile(photo, bytes));
    RepairJob job;
    job.path = photo;
    job.cacheDir = picturesDir();
    const JobReport report = runRepairJob(job, nullptr, {});
    QVERIFY2(report.ok, qPrintable(report.error));
    QVERIFY(!report.imageCachePath.isEmpty());
    QCOMPARE(int(cachedFormOf(report.imageCachePath)), form);
    QVERIFY(identicalPixels(readCachedImage(report.imageCachePath), report.image));
    if (form == int(CachedForm::JpegStream)) // the stream, not the pixels
        QVERIFY(QFileInfo(report.imageCachePath).size() <= bytes.size() + 64);
    if (form == int(CachedForm::JpegStreamThenPacked)) // less than the rows packed
        QVERIFY(QFileInfo(report.imageCachePath).size() < compactCachedBytes(report.image).size());
    QVERIFY(QFile::remove(report.imageCachePath));
}

void TestResultCache::damagedFilesGiveNothing_data()
{
    QTest::addColumn<QByteArray>("contents");
    const QByteArray packed = compactCachedBytes(noisyPicture(200, 100, CV_8UC3, 6));
    CachedJpegSource source;
    source.stream = encode(noisyPicture(64, 64, CV_8UC3, 7), ".jpg");
    const QByteArray stream = compactCachedBytes(decodedJpeg(source.stream), source);
    QCOMPARE(cachedFormOf(stream), CachedForm::JpegStream);
    QByteArray hugeClaim = packed;
    hugeClaim[8] = char(0x7f); // rows
    QByteArray otherForm = packed;
    otherForm[20] = char(9);
    QByteArray flipped = packed;
    flipped[packed.size() / 2] = char(flipped[packed.size() / 2] ^ 0x5a);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("header only") << packed.left(44);
    QByteArray otherPixels = stream; // a stream that decodes, but not to the pixels it stood for
    otherPixels[35] = char(otherPixels[35] ^ 1);
    QTest::newRow("stream's pixels not the kept ones") << otherPixels;
    QTest::newRow("packed cut short") << packed.left(packed.size() - 10);
    QTest::newRow("packed with bytes after it") << packed + QByteArray(5, 'x');
    QTest::newRow("packed data damaged") << flipped;
    QTest::newRow("claims a huge picture") << hugeClaim;
    QTest::newRow("unknown form") << otherForm;
    QTest::newRow("stream cut short") << stream.left(stream.size() - 300);
    QTest::newRow("raw cut short") << cachedImageBytes(noisyPicture(20, 20, CV_16UC1, 8)).left(500);

    // The top rows from a stream cut short, the rest packed.
    const QByteArray whole = encode(smoothPicture(320, 240), ".jpg", 90);
    source.stream = whole.left(whole.size() / 2);
    cv::Mat cut = decodedJpeg(whole).clone();
    cut.rowRange(rowsAlike(decodedJpeg(source.stream), cut), 240).setTo(cv::Scalar::all(128));
    const QByteArray streamThenPacked = compactCachedBytes(cut, source);
    QCOMPARE(cachedFormOf(streamThenPacked), CachedForm::JpegStreamThenPacked);
    QCOMPARE(cachedFormOf(streamThenPacked + "x"), CachedForm::JpegStreamThenPacked);
    QTest::newRow("stream and rows: rows cut short") << streamThenPacked.left(streamThenPacked.size() - 4);
    QTest::newRow("stream and rows: bytes after them") << streamThenPacked + "x";
    // Its one band of packed rows: the count at 36, the band's rows at 44 and 48.
    QTest::newRow("stream and rows: the band starts past the picture") << withNumber(streamThenPacked, 44, 240, 4);
    QTest::newRow("stream and rows: the band ends past the picture") << withNumber(streamThenPacked, 48, 241, 4);
    QTest::newRow("stream and rows: the band is every row")
        << withNumber(withNumber(streamThenPacked, 44, 0, 4), 48, 240, 4);
    QTest::newRow("stream and rows: more bands than it holds") << withNumber(streamThenPacked, 36, 2, 4);
    QTest::newRow("stream and rows: no band") << withNumber(streamThenPacked, 36, 0, 4);
    QTest::newRow("stream and rows: a huge count of bands") << withNumber(streamThenPacked, 36, 0x7fffffff, 4);
    QByteArray streamDamaged = streamThenPacked;
    const int streamMiddle = 44 + 8 + source.stream.size() / 2;
    streamDamaged[streamMiddle] = char(streamDamaged[streamMiddle] ^ 0x21);
    QTest::newRow("stream and rows: the stream damaged") << streamDamaged;
    QTest::newRow("stream and rows: the stream claims it all")
        << withNumber(streamThenPacked, 24, quint64(streamThenPacked.size()), 8);
}

void TestResultCache::damagedFilesGiveNothing()
{
    QFETCH(QByteArray, contents);
    QVERIFY(imageFromCachedBytes(contents).empty());
    const QString path = QDir(picturesDir()).filePath("damaged.qimg");
    QVERIFY(writeFile(path, contents));
    QVERIFY(readCachedImage(path).empty());
}

void TestResultCache::heldFoldersStayAbandonedOnesGo()
{
    // The folders live in the user's cache folder, on disk, not in TMPDIR.
    const QDir dir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    QVERIFY(dir.path().startsWith(cacheRoot()));
    QCOMPARE(ResultCacheFolder::parentFolder(), dir.path());
    // One that an earlier version left in the temporary folder goes too.
    const QString leftInTemp = QDir(temp.path()).filePath(ResultCacheFolder::namePrefix() + "earlier");
    QVERIFY(QDir().mkpath(leftInTemp));
    // One a killed window left (no lock held), with a picture in it.
    const QString abandoned = dir.filePath(ResultCacheFolder::namePrefix() + "killed");
    QVERIFY(QDir().mkpath(abandoned));
    QFile picture(QDir(abandoned).filePath("picture-1.qimg"));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.close();
    // One that another running window holds (its lock, taken here by another open).
    const QString held = dir.filePath(ResultCacheFolder::namePrefix() + "running");
    QVERIFY(QDir().mkpath(held));
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // Something else of the same user that is no cache folder of ours.
    const QString unrelated = dir.filePath("quillon-repair-notes");
    QVERIFY(QDir().mkpath(unrelated));

    {
        ResultCacheFolder own;
        QVERIFY(own.isValid());
        QVERIFY(own.path().startsWith(dir.filePath(ResultCacheFolder::namePrefix())));
        QCOMPARE(ResultCacheFolder::removeAbandoned(), 2); // only the killed window's and the earlier one
        QVERIFY(!QFileInfo::exists(abandoned));
        QVERIFY(!QFileInfo::exists(leftInTemp));
        QVERIFY(QFileInfo(held).isDir());
        QVERIFY(QFileInfo(own.path()).isDir());
        QVERIFY(QFileInfo(unrelated).isDir());
        QFile kept(QDir(own.path()).filePath("picture-2.qimg"));
        QVERIFY(kept.open(QIODevice::WriteOnly));
    }
    // The window's own goes with it.
    QCOMPARE(dir.entryList({ResultCacheFolder::namePrefix() + "*"}, QDir::Dirs), QStringList{ResultCacheFolder::namePrefix() + "running"});
    ::close(holder);
    QCOMPARE(ResultCacheFolder::removeAbandoned(), 1); // its window has gone now
}

void TestResultCache::goneAfterExit()
{
    // A window ends through exit() when its display connection breaks: no
    // destructor runs, the folder goes all the same.
    int report[2];
    QCOMPARE(::pipe(report), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        auto* folder = new ResultCacheFolder; // never deleted, as the window is not
        const QByteArray path = QFile::encodeName(folder->path());
        if (::write(report[1], path.constData(), size_t(path.size())) != path.size())
            ::_exit(3);
        std::exit(1);
    }
    ::close(report[1]);
    QByteArray path;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(report[0], buffer, sizeof buffer)) > 0)
        path.append(buffer, int(got));
    ::close(report[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    QVERIFY(path.contains(QFile::encodeName(ResultCacheFolder::namePrefix())));
    QVERIFY(!QFileInfo::exists(QFile::decodeName(path)));
}

namespace {

// The worker processes that `parent` started and that still run.
QList<qint64> workersOf(qint64 parent)
{
    QList<qint64> found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> words = cmdline.readAll().split('\0');
        if (words.size() > 2 && words[1] == "--worker" && words[2].toLongLong() == parent)
            found << pid.toLongLong();
    }
    return found;
}

} // namespace

void TestResultCache::windowEndsLikeQuitOnSignals_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestResultCache::windowEndsLikeQuitOnSignals()
{
    QFETCH(int, signalNumber);
    // A folder of photos named on the command line: once its previews are
    // being made (workers running), the window's event loop is running.
    const QString photos = QDir(temp.path()).filePath("photos");
    QVERIFY(QDir().mkpath(photos));
    for (int i = 0; i < 3; ++i)
        QVERIFY(writeFile(QDir(photos).filePath(QString("p%1.png").arg(i)), encode(patternImage(40, 30, i), ".png")));
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", temp.path()); // settings of its own
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(QUILLON_WINDOW_BIN), {photos});
    QVERIFY(window.waitForStarted());
    const qint64 pid = window.processId();
    QTRY_VERIFY_WITH_TIMEOUT(!workersOf(pid).isEmpty(), 60000);
    QCOMPARE(::kill(pid_t(pid), signalNumber), 0);
    QVERIFY(window.waitForFinished(60000));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 128 + signalNumber);
    QTRY_VERIFY(workersOf(pid).isEmpty());
    // None left, wherever the window's cache folder was.
    QDirIterator left(temp.path(), {ResultCacheFolder::namePrefix() + "*"}, QDir::Dirs | QDir::Hidden,
                      QDirIterator::Subdirectories);
    QVERIFY2(!left.hasNext(), qPrintable(left.hasNext() ? left.next() : QString()));
}

QTEST_GUILESS_MAIN(TestResultCache)
#include "test_result_cache.moc"
