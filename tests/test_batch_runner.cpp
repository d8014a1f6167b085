/*
 * Runs photo batches through BatchRunner on a real QThread and checks which files come back, in
 * what order the signals arrive and how failures, exceptions and stops are counted. A batch test
 * writes its files to a temporary directory, names them in PhotoEntry records and passes them to
 * runBatch with the indices to repair. runBatch moves the runner to its thread, and a SignalLog on
 * the test's thread collects what it emits. Those signals are delivered only while the test's
 * event loop spins, so runBatch returns after the log is complete and the runner deleted. The
 * failure code tests skip the thread and call the repair function directly.
 */
#include "fixtures.h"
#include "mat_metatype.h"
#include "repair_job.h"
#include "batch_runner.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <stdexcept>

using namespace Fixtures;

namespace {

// Collects the runner's signals on the test's thread, in the order they were
// emitted, through queued connections like the window's.
class SignalLog : public QObject
{
    Q_OBJECT
public:
    // Keeps sizes instead of pixels. An empty cv::Mat has 0 columns and 0 rows, so a missing
    // picture is recorded as the size 0 x 0.
    struct FileOutcome
    {
        int index;
        bool ok;
        QSize image;
        QSize thumbnail;
    };
    // One list for all three signals, so that their order relative to each other can be compared,
    // which separate lists would lose.
    QStringList events;
    QVector<FileOutcome> files;
    // Stays -1 until finished arrives. A batch in which nothing succeeded reports 0, so runBatch
    // can tell that apart from a batch still running.
    int successCount = -1;

public slots:
    void onProgress(int current) { events << QString("progress %1").arg(current); }
    void onFileFinished(int index, bool ok, cv::Mat mainResult, cv::Mat thumbnail)
    {
        events << QString("file %1").arg(index);
        files.append({index, ok, QSize(mainResult.cols, mainResult.rows),
                      QSize(thumbnail.cols, thumbnail.rows)});
    }
    void onFinished(int count)
    {
        events << QString("finished %1").arg(count);
        successCount = count;
    }
};

// A runner whose repair of one chosen file throws, as an allocation that
// fails inside a decoder would.
class ThrowingRunner : public BatchRunner
{
public:
    using BatchRunner::BatchRunner;

protected:
    // Throws on the runner's thread, from inside the call the batch makes for that one file. Other
    // paths go through the real repair, so the files around it show whether the batch carried on.
    JobReport runJob(const RepairJob& job) override
    {
        if (job.path.endsWith("throws.jpe"))
            throw std::runtime_error("the decoder ran out of room");
        return BatchRunner::runJob(job);
    }
};

using RunnerFactory = std::function<BatchRunner*(const QVector<PhotoEntry>&, const QVector<int>&)>;

PhotoEntry record(const QString& path, bool isRaw = false)
{
    PhotoEntry entry;
    entry.filePath = path;
    entry.isRaw = isRaw;
    return entry;
}

} // namespace

class TestBatchRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomesAndSignalOrder();
    void strategyBySuffix_data();
    void strategyBySuffix();
    void failuresAreCoded_data();
    void failuresAreCoded();
    void invalidIndexReportsFileBeforeProgress();
    void emptyBatchOnlyFinishes();
    void exceptionCountsOneFileAsFailed();
    void stopAfterCurrentFile_data();
    void stopAfterCurrentFile();
    void interruptionBeforeStartStopsAtOnce();

private:
    // Runs a batch over `entries`/`indices` on a real thread and waits for it.
    // `onFile`, when set, runs on the runner's thread after each fileFinished.
    void runBatch(const QVector<PhotoEntry>& entries, const QVector<int>& indices, SignalLog& log,
                  std::function<void(BatchRunner*, QThread*, int)> onFile = {},
                  bool interruptFirst = false, const RunnerFactory& makeRunner = {});
    QString file(const QString& name, const QByteArray& bytes);

    // Shared by all tests of this class, so a file name used twice means the same path.
    QTemporaryDir dir;
};

void TestBatchRunner::initTestCase()
{
    // Must come before the first batch: queued signals carry cv::Mat values from one thread to the
    // other, and Qt stores such arguments by their metatype.
    registerRepairMetaTypes();
    // A failure here keeps the test functions from running at all, since they need somewhere to
    // write their files.
    QVERIFY(dir.isValid());
    // The repair log's debug lines are written when asked for, as --verbose does.
    QLoggingCategory::setFilterRules(QStringLiteral("quillon.*.debug=true"));
}

QString TestBatchRunner::file(const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    writeFile(path, bytes);
    return path;
}

void TestBatchRunner::runBatch(const QVector<PhotoEntry>& entries, const QVector<int>& indices,
                                SignalLog& log, std::function<void(BatchRunner*, QThread*, int)> onFile,
                                bool interruptFirst, const RunnerFactory& makeRunner)
{
    QThread thread;
    auto* runner = makeRunner ? makeRunner(entries, indices) : new BatchRunner(entries, indices);
    runner->moveToThread(&thread);
    // Becomes null by itself when the runner is destroyed, which lets the last wait below observe
    // the deletion without touching a dangling pointer.
    QPointer<BatchRunner> guard(runner);
    // Queued, so the repair begins only when the thread's event loop runs, after the direct slots
    // of started. The interruptFirst case depends on this order.
    connect(&thread, &QThread::started, runner, &BatchRunner::startRepair, Qt::QueuedConnection);
    connect(runner, &BatchRunner::progress, &log, &SignalLog::onProgress, Qt::QueuedConnection);
    connect(runner, &BatchRunner::fileFinished, &log, &SignalLog::onFileFinished, Qt::QueuedConnection);
    connect(runner, &BatchRunner::finished, &log, &SignalLog::onFinished, Qt::QueuedConnection);
    // The QThread object lives in the test's thread, so this call is queued there, behind the
    // log's onFinished. It is carried out while the waits below spin the event loop.
    connect(runner, &BatchRunner::finished, &thread, &QThread::quit);
    // The runner belongs to the finished thread. QThread still handles deferred deletions as it
    // ends, so the runner is destroyed there and not on the test's thread.
    connect(&thread, &QThread::finished, runner, &QObject::deleteLater);
    if (onFile) {
        // Direct, so onFile runs inside the emission and the runner cannot move to the next file
        // before it returns. A stop requested there falls at a known file.
        connect(runner, &BatchRunner::fileFinished, runner,
                [runner, &thread, onFile](int index) { onFile(runner, &thread, index); },
                Qt::DirectConnection);
    }
    // requestInterruption has no effect on a thread that is not running, so it cannot simply be
    // called before start(). The direct slot runs during the started emission, ahead of the queued
    // startRepair.
    if (interruptFirst) // a stop that arrives after the start, before the first file
        connect(&thread, &QThread::started, &thread, [&thread] { thread.requestInterruption(); },
                Qt::DirectConnection);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 60000);
    QTRY_VERIFY(log.successCount >= 0);
    QTRY_VERIFY(guard.isNull()); // deleted once its thread ended
}

void TestBatchRunner::outcomesAndSignalOrder()
{
    const QByteArray thumbOnly = thumbnailOnlyJpeg(640, 480, 1);
    const QVector<PhotoEntry> entries{
        record(file("good.jpg", cameraJpeg(640, 480))),
        record(file("thumb.jpeg", thumbOnly)),
        record(file("preview.heic", heicLike(jpeg(320, 240)))),
        record(dir.filePath("missing.heic")),
        record(file("camera.nef", rawLike({jpeg(160, 120), jpeg(800, 600)})), true),
        record(file("plain.png", encode(patternImage(30, 20), ".png"))),
    };
    SignalLog log;
    runBatch(entries, {0, 1, 2, 3, 4, 5}, log);

    QStringList expectedEvents;
    // For a valid index progress comes first and counts from 1, while the file signal carries the
    // position from 0: the third photo gives "progress 3", then "file 2".
    for (int i = 0; i < entries.size(); ++i)
        expectedEvents << QString("progress %1").arg(i + 1) << QString("file %1").arg(i);
    // Photos 0, 2, 4 and 5 yield a main picture. Photo 1 yields just a thumbnail and photo 3 does
    // not exist, so 4 of 6 count.
    expectedEvents << "finished 4";
    QCOMPARE(log.events, expectedEvents);

    // Both tables are indexed like entries. For camera.nef, which holds streams of 160 x 120 and
    // 800 x 600, the larger one is expected.
    const QVector<QSize> images{{640, 480}, {0, 0}, {320, 240}, {0, 0}, {800, 600}, {30, 20}};
    const QVector<QSize> thumbs{{0, 0}, {320, 240}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    // The comparison of events has already proved that there are six outcomes, so indexing
    // log.files stays in range. The last check makes ok depend on the main picture alone: a
    // recovered thumbnail is still a failure.
    for (int i = 0; i < entries.size(); ++i) {
        QCOMPARE(log.files[i].image, images[i]);
        QCOMPARE(log.files[i].thumbnail, thumbs[i]);
        QCOMPARE(log.files[i].ok, !images[i].isEmpty());
    }
}

void TestBatchRunner::strategyBySuffix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isRaw");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");

    // A TIFF-like file whose only JPEG stream is shorter than 5000 bytes:
    // carving for a JPEG finds it, the RAW preview search skips it.
    const QByteArray smallStream = rawLike({jpeg(64, 48)}, 256);
    // Five of the six rows share the bytes of smallStream, so their different outcomes come from
    // the suffix and the RAW flag, not the content. The capitals here and in HEIF check that
    // letter case does not matter.
    QTest::newRow("photo.JPG takes the JPEG row") << "photo.JPG" << false << smallStream << true;
    QTest::newRow("dng marked RAW takes the RAW row") << "photo.dng" << true << smallStream << false;
    QTest::newRow("jpe takes the decode row") << "photo.jpe" << false << smallStream << false;
    QTest::newRow("jfif takes the decode row") << "photo.jfif" << false << smallStream << false;
    QTest::newRow("HEIF takes the HEIC row") << "photo.HEIF" << false << heicLike(jpeg(320, 240)) << true;
    // The HEIC row skips streams of 5000 bytes or less, where a JPEG row would not.
    QTest::newRow("heic skips a short stream") << "photo.heic" << false << smallStream << false;
}

void TestBatchRunner::strategyBySuffix()
{
    QFETCH(QString, name);
    QFETCH(bool, isRaw);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    SignalLog log;
    runBatch({record(file(name, bytes), isRaw)}, {0}, log);
    QCOMPARE(log.files.size(), 1);
    QCOMPARE(log.files[0].ok, ok);
}

void TestBatchRunner::failuresAreCoded_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("stopped");
    // Held as an int so that the data table needs no metatype for RepairFailure.
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("why");
    QTest::newRow("a picture") << "a.png" << encode(patternImage(8, 8), ".png") << false
                               << int(RepairFailure::None) << "";
    QTest::newRow("empty") << "empty.jpg" << QByteArray() << false << int(RepairFailure::EmptyFile)
                           << "the file is empty";
    QTest::newRow("no picture data") << "words.jpg" << markerFreeBytes(2000) << false
                                     << int(RepairFailure::NoPicture)
                                     << "the file holds no picture this program can read";
    // FF D8 is the marker that starts a JPEG. Those two bytes in front of the same kind of filler
    // turn NoPicture of the row above into NotRecovered.
    QTest::newRow("picture data that gives nothing")
        << "damaged.jpg" << QByteArray("\xFF\xD8", 2) + markerFreeBytes(2000) << false
        << int(RepairFailure::NotRecovered) << "no image recovered";
    // The JPEG is readable, so the code must come from the stop request and not from the content.
    QTest::newRow("stopped") << "a.jpg" << jpeg(64, 48) << true << int(RepairFailure::Cancelled) << "cancelled";
}

// Why nothing came out travels as a code beside its words, from the repair
// to what the window acts on.
void TestBatchRunner::failuresAreCoded()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, stopped);
    QFETCH(int, failure);
    QFETCH(QString, why);
    RepairJob job;
    job.path = file(name, bytes);
    // Runs on the test's own thread. The callback gives the same answer however often the repair
    // asks, so a stopped job is stopped from its first check.
    const JobReport report = runRepairJob(job, nullptr, [stopped] { return stopped; });
    QCOMPARE(int(report.failure), failure);
    QCOMPARE(report.ok, failure == int(RepairFailure::None));
    const RepairReport summary = summaryOf(report);
    QCOMPARE(int(summary.failure), failure);
    QCOMPARE(summary.why, why);
}

// Events carry the position in the batch, not the index: -1, 0 and 7 become files 0, 1 and 2. An
// invalid index reports its file before its progress, the reverse of a valid one, yet it still
// advances the count, so progress reaches 3 while one file succeeds.
void TestBatchRunner::invalidIndexReportsFileBeforeProgress()
{
    QTest::ignoreMessage(QtWarningMsg, "Invalid file index: -1");
    QTest::ignoreMessage(QtWarningMsg, "Invalid file index: 7");
    SignalLog log;
    runBatch({record(file("a.png", encode(patternImage(8, 8), ".png")))}, {-1, 0, 7}, log);
    QCOMPARE(log.events, QStringList({"file 0", "progress 1", "progress 2", "file 1", "file 2",
                                      "progress 3", "finished 1"}));
    QVERIFY(!log.files[0].ok);
    QVERIFY(log.files[0].image.isEmpty() && log.files[0].thumbnail.isEmpty());
}

// finished must come even without files, because it is what ends the thread and what runBatch
// waits for.
void TestBatchRunner::emptyBatchOnlyFinishes()
{
    SignalLog log;
    runBatch({}, {}, log);
    QCOMPARE(log.events, QStringList({"finished 0"}));
}

void TestBatchRunner::exceptionCountsOneFileAsFailed()
{
    // The repair of the second file throws: only that file fails.
    const QVector<PhotoEntry> entries{
        record(file("first.jpg", jpeg(64, 48))),
        record(file("throws.jpe", jpeg(64, 48))),
        record(file("third.png", encode(patternImage(10, 10), ".png"))),
    };
    // Expecting the message also requires it: the warning must name the file and give a reason
    // that is not empty.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Repair failed: .*throws\\.jpe.* Error: .+"));
    SignalLog log;
    runBatch(entries, {0, 1, 2}, log, {}, false,
             [](const QVector<PhotoEntry>& e, const QVector<int>& i) { return new ThrowingRunner(e, i); });
    QCOMPARE(log.files.size(), 3);
    QVERIFY(log.files[0].ok);
    QVERIFY(!log.files[1].ok);
    QVERIFY(log.files[1].image.isEmpty());
    QVERIFY(log.files[2].ok);
    QCOMPARE(log.successCount, 2);
}

void TestBatchRunner::stopAfterCurrentFile_data()
{
    QTest::addColumn<int>("stopDuring");
    QTest::addColumn<bool>("byInterruption");
    QTest::addColumn<int>("reported");
    // stopDuring is a position from 0, so 1 is the second file. That file is still reported, hence
    // 2; a stop during position 4 leaves nothing to skip, hence 5.
    QTest::newRow("flag during the 2nd of 5") << 1 << false << 2;
    QTest::newRow("interruption during the 2nd of 5") << 1 << true << 2;
    QTest::newRow("flag during the last") << 4 << false << 5;
}

void TestBatchRunner::stopAfterCurrentFile()
{
    QFETCH(int, stopDuring);
    QFETCH(bool, byInterruption);
    QFETCH(int, reported);
    QVector<PhotoEntry> entries;
    for (int i = 0; i < 5; ++i)
        entries.append(record(file(QString("f%1.png").arg(i), encode(patternImage(8, 8, i), ".png"))));

    // With five files, 1 < 4 leaves files to skip and the message is due. 4 < 4 is false, and
    // expecting a message that never comes would fail the test.
    const bool cancelledEarly = stopDuring < entries.size() - 1;
    if (cancelledEarly)
        QTest::ignoreMessage(QtDebugMsg, "Repair cancelled by user");
    SignalLog log;
    // Runs on the runner's thread, between one file and the next. The two branches are the two
    // ways to stop a batch, and both must give the same count.
    runBatch(entries, {0, 1, 2, 3, 4}, log, [=](BatchRunner* runner, QThread* thread, int index) {
        if (index != stopDuring)
            return;
        if (byInterruption)
            thread->requestInterruption();
        else
            runner->cancelRequested.storeRelaxed(1);
    });
    QCOMPARE(log.files.size(), reported);
    // Every file is a readable PNG, so the files reported and the files repaired are equal in
    // number.
    QCOMPARE(log.successCount, reported);
    QCOMPARE(log.events.last(), QString("finished %1").arg(reported));
}

// The stop is pending before the first file, so neither progress nor a file may be reported, only
// the closing count of 0.
void TestBatchRunner::interruptionBeforeStartStopsAtOnce()
{
    QTest::ignoreMessage(QtDebugMsg, "Repair cancelled by user");
    SignalLog log;
    runBatch({record(file("x.png", encode(patternImage(8, 8), ".png")))}, {0}, log, {}, true);
    QCOMPARE(log.events, QStringList({"finished 0"}));
}

// The queued signals need an event loop but no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestBatchRunner)
#include "test_batch_runner.moc"
