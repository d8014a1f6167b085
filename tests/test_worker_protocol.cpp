/*
 * Sends job reports and preview pictures through WorkerProtocol and back inside one process, with
 * anonymous memory files in the role of those a worker shares. The protocol tests build a message
 * with reportMessage or previewImageMessage, hand it with the descriptors to the matching reader,
 * and expect either equal contents or a refusal. Refusals are provoked by withheld or shortened
 * files, altered enum codes and cut messages. The last test sends nothing: it holds
 * plannedStrategyName against what the format handlers themselves say.
 */
#include "format_names.h"
#include "format_table.h"
#include "output_commit.h"
#include "worker_protocol.h"

#include <QRandomGenerator>
#include <QtEndian>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

// What a worker's report carries across the process boundary: its small
// fields in the message, its large byte arrays in the memory files beside it.
class TestWorkerProtocol : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot once for each row that the slot of the same name ending in _data adds,
    // so the two must be renamed together.
    void largePartsTravelBesideTheMessage_data();
    void largePartsTravelBesideTheMessage();
    void placesOutsideTheFilesAreRefused();
    void picturesTravelBesideTheMessage_data();
    void picturesTravelBesideTheMessage();
    void everyReportFieldTravels();
    void malformedReportsAreRefused_data();
    void malformedReportsAreRefused();
    void plannedStrategyIsTheHandlers_data();
    void plannedStrategyIsTheHandlers();

private:
    static QByteArray randomBytes(int size, quint32 seed);
    static std::shared_ptr<const int> memoryFile();
    static JobReport sampleReport();
    static JobReport fullReport();
};

// The fixed seed gives the same bytes on every run. Noise makes a shifted or swapped part show up
// in a comparison, which a constant filling would hide; sampleReport uses a different seed for
// each array for the same reason.
QByteArray TestWorkerProtocol::randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = char(generator.generate());
    return bytes;
}

// The returned pointer owns the descriptor: the last copy to go closes it. Null means that the
// file could not be made, and callers also use null for a row that wants no file.
std::shared_ptr<const int> TestWorkerProtocol::memoryFile()
{
    const int fd = ::memfd_create("test-reply", MFD_CLOEXEC);
    return fd < 0 ? nullptr : std::shared_ptr<const int>(new int(fd), [](const int* owned) {
        ::close(*owned);
        // Freed after the close, which still reads the descriptor number out of this int.
        delete owned;
    });
}

JobReport TestWorkerProtocol::sampleReport()
{
    JobReport report;
    report.file = QStringLiteral("/photos/IMG_0001.JPG");
    report.ok = true;
    report.recovery = Recovery::Resynchronised;
    report.recoveredFraction = 0.75;
    report.failure = RepairFailure::ThumbnailOnly; // not what an ok report holds: that it travels is the point
    report.imageCachePath = QStringLiteral("/cache/picture-1.qpc");
    report.screenCachePath = QStringLiteral("/cache/screen-1.jpg");
    report.screenJpeg = randomBytes(5000, 1);       // small: stays in the message
    report.outputBytes = randomBytes(3 << 20, 2);   // a camera-sized output
    report.imageBytes = randomBytes(700 * 1024, 3); // a picture kept in memory
    report.thumbnailBytes = randomBytes(300 * 1024, 4);
    return report;
}

// A small report with every field of the repair's report away from its default.
JobReport TestWorkerProtocol::fullReport()
{
    JobReport report;
    report.strategy = QStringLiteral("jpeg-sample");
    report.recovery = Recovery::PartialCodestream;
    report.recoveredFraction = 0.625;
    report.approximateColours = true;
    report.recordedSize = QSize(6000, 4000);
    report.why = QStringLiteral("the stream breaks off");
    report.failure = RepairFailure::BudgetSpent;
    report.budgetSpent = true;
    report.outOfMemory = true;
    report.cancelled = true;
    // The length is given because the bytes contain zeros: without it the constructor would stop
    // at the first one and keep only "MM".
    report.metadata.exif = QByteArray("MM\0*\0\0\0\x08", 8);
    report.metadata.icc = QByteArray(128, '\x01');
    report.metadata.dateTaken = QStringLiteral("2019:05:12 14:03:27");
    report.metadata.takenOffset = QStringLiteral("+02:00");
    report.sample = SampleVerdict::NotBetter;
    report.sampleReason = QStringLiteral("the file's own picture is as good");
    report.file = QStringLiteral("/photos/IMG_0002.JPG");
    // A success flag beside a failure, a cancellation and an error text is deliberate nonsense:
    // the reader has to return each field as sent, not work one out from another.
    report.ok = true;
    report.error = QStringLiteral("kept in memory");
    return report;
}

void TestWorkerProtocol::largePartsTravelBesideTheMessage_data()
{
    QTest::addColumn<bool>("replyFile");
    QTest::addColumn<bool>("outputFile");
    QTest::newRow("through the message alone") << false << false;
    QTest::newRow("reply file") << true << false;
    QTest::newRow("reply file and output file") << true << true;
}

void TestWorkerProtocol::largePartsTravelBesideTheMessage()
{
    QFETCH(bool, replyFile);
    QFETCH(bool, outputFile);
    const auto reply = replyFile ? memoryFile() : nullptr;
    const auto output = outputFile ? memoryFile() : nullptr;
    // memoryFile also returns null on failure, so a null is accepted only where the row asked for
    // no file. Otherwise a failed creation would quietly test a different row.
    QVERIFY(!replyFile || reply);
    QVERIFY(!outputFile || output);
    const JobReport sent = sampleReport();
    // A descriptor of -1 tells the writer, and below the reader, that there is no such file.
    const QByteArray message =
        WorkerProtocol::reportMessage(7, sent, reply ? *reply : -1, output ? *output : -1);
    // The three large arrays add up to 3145728 + 716800 + 307200 = 4169728 bytes, well over the
    // limit of 1048576, so without a reply file the message must be larger than that. With one,
    // even the output has to leave the message, whether or not it has a file of its own.
    QCOMPARE(message.size() < (1 << 20), replyFile); // the large parts are not in it

    JobReport got;
    QVERIFY(WorkerProtocol::readReport(message, got, reply ? *reply : -1, output));
    QCOMPARE(got.file, sent.file);
    QCOMPARE(got.recoveredFraction, sent.recoveredFraction);
    QCOMPARE(got.failure, sent.failure);
    QCOMPARE(got.imageCachePath, sent.imageCachePath);
    QCOMPARE(got.screenCachePath, sent.screenCachePath);
    QCOMPARE(got.screenJpeg, sent.screenJpeg);
    QCOMPARE(got.imageBytes, sent.imageBytes);
    QCOMPARE(got.thumbnailBytes, sent.thumbnailBytes);
    QVERIFY(hasOutput(got));
    // Exactly one of the two places is filled: with an output file the byte array stays empty and
    // outputFile.size is 3145728, without one the array holds the bytes and the size is 0.
    QCOMPARE(got.outputBytes.isEmpty(), outputFile); // in the file, not copied here
    QCOMPARE(got.outputFile.size, outputFile ? qint64(sent.outputBytes.size()) : 0);

    // Written out, the output is what the worker encoded, wherever it was.
    QTemporaryDir dir;
    QFile written(dir.filePath("out.bmp"));
    QVERIFY(written.open(QIODevice::ReadWrite));
    QVERIFY(outputContents(got, QDateTime())(written.handle()));
    written.close();
    // The contents went in through the raw handle, behind QFile's back, so the file is closed and
    // opened again to read it from its start.
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), sent.outputBytes);
}

void TestWorkerProtocol::placesOutsideTheFilesAreRefused()
{
    const auto reply = memoryFile();
    const auto output = memoryFile();
    QVERIFY(reply && output);
    JobReport got;
    // An output placed in a file this side did not give, or one the worker
    // shrank after placing it: nothing is read past a file's end.
    const QByteArray toOutput = WorkerProtocol::reportMessage(7, sampleReport(), *reply, *output);
    QVERIFY(!WorkerProtocol::readReport(toOutput, got, *reply, nullptr));
    // The message still promises 3145728 bytes of output, but the file now ends at 1000.
    QVERIFY(::ftruncate(*output, 1000) == 0);
    QVERIFY(!WorkerProtocol::readReport(toOutput, got, *reply, output));

    const QByteArray toReply = WorkerProtocol::reportMessage(8, sampleReport(), *reply, -1);
    // Accepted while the file is whole, so the two refusals that follow can only come from the
    // missing descriptor and from the shortened file.
    QVERIFY(WorkerProtocol::readReport(toReply, got, *reply, nullptr));
    QVERIFY(!WorkerProtocol::readReport(toReply, got, -1, nullptr));
    QVERIFY(::ftruncate(*reply, 1000) == 0);
    QVERIFY(!WorkerProtocol::readReport(toReply, got, *reply, nullptr));
}

// The sizes lie on either side of the 256 KiB that the test takes as the limit for staying in the
// message: 40 x 30 x 3 is 3600 bytes, 1001 x 750 x 3 is 2252250. The last row has no picture at
// all.
void TestWorkerProtocol::picturesTravelBesideTheMessage_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("replyFile");
    QTest::newRow("small, in the message") << QSize(40, 30) << true;
    QTest::newRow("large, in the reply file") << QSize(1001, 750) << true; // rows not a multiple of 4 bytes
    QTest::newRow("large, without a reply file") << QSize(1001, 750) << false;
    QTest::newRow("none") << QSize() << true;
}

void TestWorkerProtocol::picturesTravelBesideTheMessage()
{
    QFETCH(QSize, size);
    QFETCH(bool, replyFile);
    const auto reply = replyFile ? memoryFile() : nullptr;
    cv::Mat sent;
    // A default QSize is -1 x -1 and not valid, so the matrix stays empty. No picture is a legal
    // thing to send: the reader must succeed and return an empty matrix.
    if (size.isValid()) {
        sent = cv::Mat(size.height(), size.width(), CV_8UC3);
        const QByteArray noise = randomBytes(int(sent.total() * sent.elemSize()), 5);
        // One copy is enough because a matrix that has just allocated its own data has no gaps
        // between rows.
        std::memcpy(sent.data, noise.constData(), size_t(noise.size()));
    }
    const QByteArray message = WorkerProtocol::previewImageMessage(9, sent, reply ? *reply : -1);
    // For a large picture the message is short exactly when there is a reply file; for the others,
    // exactly when there is no picture. The 3600 bytes of the small one keep its message above
    // 1000. The default size gives -1 x -1 x 3 = 3, which falls on the small side, as intended.
    QCOMPARE(message.size() < 1000, size.width() * size.height() * 3 >= 256 * 1024 ? replyFile : !size.isValid());
    cv::Mat got;
    QVERIFY(WorkerProtocol::readPreviewImage(message, got, reply ? *reply : -1));
    QCOMPARE(got.empty(), sent.empty());
    if (!sent.empty()) {
        // Checked before the norm, which throws when sizes or types differ.
        QVERIFY(got.size() == sent.size() && got.type() == sent.type());
        // NORM_INF is the largest difference of any single channel value, so 0 means that the
        // pictures are identical.
        QCOMPARE(cv::norm(got, sent, cv::NORM_INF), 0.0);
    }
}

// Relies on fullReport leaving no field at its default: a field that the writer or reader forgets
// comes back as the default and fails its comparison. A field added to the report needs a value
// there and a line here.
void TestWorkerProtocol::everyReportFieldTravels()
{
    const JobReport sent = fullReport();
    JobReport got;
    QVERIFY(WorkerProtocol::readReport(WorkerProtocol::reportMessage(3, sent), got));
    QCOMPARE(got.strategy, sent.strategy);
    QCOMPARE(recoveryName(got.recovery), QString("partial-codestream"));
    QCOMPARE(got.recoveredFraction, sent.recoveredFraction);
    QCOMPARE(got.approximateColours, true);
    QCOMPARE(got.recordedSize, sent.recordedSize);
    QCOMPARE(got.why, sent.why);
    QCOMPARE(got.failure, sent.failure);
    QCOMPARE(got.budgetSpent, true);
    QCOMPARE(got.outOfMemory, true);
    QCOMPARE(got.cancelled, true);
    QCOMPARE(got.metadata.exif, sent.metadata.exif);
    QCOMPARE(got.metadata.icc, sent.metadata.icc);
    QCOMPARE(got.metadata.dateTaken, sent.metadata.dateTaken);
    QCOMPARE(got.metadata.takenOffset, sent.metadata.takenOffset);
    QCOMPARE(sampleVerdictName(got.sample), QString("not-better"));
    QCOMPARE(got.sampleReason, sent.sampleReason);
    QCOMPARE(got.file, sent.file);
    QCOMPARE(got.ok, true);
    QCOMPARE(got.error, sent.error);
}

// A reply whose codes lie outside what this side knows (a worker of another
// build, a corrupted pipe) or that breaks off is refused, never guessed at.
void TestWorkerProtocol::malformedReportsAreRefused_data()
{
    QTest::addColumn<int>("field"); // 0: recovery, 1: failure, 2: sample verdict
    QTest::addColumn<qint32>("code");
    // Taken from Last and not written as a number, so the row stays just outside the range when
    // the enum grows.
    QTest::newRow("recovery past the last") << 0 << qint32(Recovery::Last) + 1;
    // A check against the upper end alone would let this one through.
    QTest::newRow("recovery negative") << 0 << qint32(-1);
    QTest::newRow("failure past the last") << 1 << qint32(RepairFailure::Last) + 1;
    QTest::newRow("sample verdict past the last") << 2 << qint32(SampleVerdict::Last) + 1;
    QTest::newRow("sample verdict huge") << 2 << qint32(0x7fffffff);
}

// Overwrites one enum code in a good message and expects the reader to refuse it, then does the
// same with shortened messages. The cut lengths go 0, 1, 2 up to 8, then 10, 12, 14, 16, 19 and on
// in widening steps: dense over the header, sparse over the long rest.
void TestWorkerProtocol::malformedReportsAreRefused()
{
    QFETCH(int, field);
    QFETCH(qint32, code);
    const JobReport sent = fullReport();
    const QByteArray message = WorkerProtocol::reportMessage(3, sent);

    // Where each code lies: after the message's kind and id, and the fields
    // written before it.
    QByteArray before;
    // Writes the same leading fields again just to measure them, so kind, id and the codes can be
    // 0: only their widths count. The strings must be the real ones, as their length moves all
    // that follows.
    QDataStream prefix(&before, QIODevice::WriteOnly);
    prefix.setVersion(QDataStream::Qt_5_15);
    prefix << quint32(0) << quint64(0) << sent.strategy;
    // Comes to 38 here: 4 bytes of kind, 8 of id, then 4 for the string's length and 22 for the
    // eleven UTF-16 characters of "jpeg-sample".
    const int recoveryAt = before.size();
    // Must follow the order in which the protocol writes the report; a field moved or added there
    // has to be moved or added here.
    prefix << qint32(0) << sent.recoveredFraction << sent.approximateColours << sent.recordedSize << sent.why;
    const int failureAt = before.size();
    prefix << qint32(0) << sent.budgetSpent << sent.outOfMemory << sent.cancelled << sent.metadata;
    const int sampleAt = before.size();
    const int at = field == 0 ? recoveryAt : field == 1 ? failureAt : sampleAt;
    const qint32 original[] = {qint32(sent.recovery), qint32(sent.failure), qint32(sent.sample)};
    // Proves that the offset lands on the code before anything is overwritten, so a changed layout
    // fails here and does not patch some other field. QDataStream writes big-endian by default.
    QCOMPARE(qFromBigEndian<qint32>(message.constData() + at), original[field]);

    QByteArray patched = message;
    // data() gives patched its own copy of the bytes, so message stays intact for the checks
    // below.
    qToBigEndian(code, patched.data() + at);
    JobReport got;
    // The untouched message is accepted first, which leaves the changed code as the sole reason
    // for the refusal after it.
    QVERIFY(WorkerProtocol::readReport(message, got));
    QVERIFY(!WorkerProtocol::readReport(patched, got));
    // Cut anywhere, the same reply is refused too.
    for (int cut = 0; cut < message.size(); cut += 1 + cut / 8)
        QVERIFY2(!WorkerProtocol::readReport(message.left(cut), got), qPrintable(QString::number(cut)));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestWorkerProtocol)
// The report the tool makes for a file whose repair process ended before it
// answered names the repair the process was running, without the formats'
// code: every suffix of every format, either case, and one no format claims.
void TestWorkerProtocol::plannedStrategyIsTheHandlers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("withSample");
    QStringList suffixes{QStringLiteral("txt"), QString()};
    for (const FormatHandler* handler : formatHandlers()) {
        for (const QString& suffix : handler->suffixes())
            suffixes << suffix << suffix.toUpper();
    }
    for (const QString& suffix : suffixes) {
        const QString path = QStringLiteral("/photos/IMG_0001") + (suffix.isEmpty() ? QString() : "." + suffix);
        for (bool withSample : {false, true})
            QTest::addRow("%s%s", qPrintable(path), withSample ? " with a sample" : "") << path << withSample;
    }
}

// Without a sample the name comes from repairHandlerForPath, which is used without a null check
// even for "txt" or no suffix. With one, it is the handler's tag plus "-sample" (a tag "jpeg"
// gives "jpeg-sample"), or an empty name when no handler claims the path or its handler cannot use
// a sample. The null test has to come first.
void TestWorkerProtocol::plannedStrategyIsTheHandlers()
{
    QFETCH(QString, path);
    QFETCH(bool, withSample);
    const FormatHandler* handler = handlerForPath(path);
    const QString expected = !withSample ? repairHandlerForPath(path).strategyName()
                             : handler != nullptr && handler->repairsWithSample() ? handler->tag() + "-sample"
                                                                                  : QString();
    QCOMPARE(plannedStrategyName(path, withSample), expected);
}

#include "test_worker_protocol.moc"
