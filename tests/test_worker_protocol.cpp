#include "output_commit.h"
#include "worker_protocol.h"

#include <QRandomGenerator>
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
    void largePartsTravelBesideTheMessage_data();
    void largePartsTravelBesideTheMessage();
    void placesOutsideTheFilesAreRefused();
    void picturesTravelBesideTheMessage_data();
    void picturesTravelBesideTheMessage();

private:
    static QByteArray randomBytes(int size, quint32 seed);
    static std::shared_ptr<const int> memoryFile();
    static JobReport sampleReport();
};

QByteArray TestWorkerProtocol::randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = char(generator.generate());
    return bytes;
}

std::shared_ptr<const int> TestWorkerProtocol::memoryFile()
{
    const int fd = ::memfd_create("test-reply", MFD_CLOEXEC);
    return fd < 0 ? nullptr : std::shared_ptr<const int>(new int(fd), [](const int* owned) {
        ::close(*owned);
        delete owned;
    });
}

JobReport TestWorkerProtocol::sampleReport()
{
    JobReport report;
    report.file = QStringLiteral("/photos/IMG_0001.JPG");
    report.ok = true;
    report.recovery = QStringLiteral("resynchronised");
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
    QVERIFY(!replyFile || reply);
    QVERIFY(!outputFile || output);
    const JobReport sent = sampleReport();
    const QByteArray message =
        WorkerProtocol::reportMessage(7, sent, reply ? *reply : -1, output ? *output : -1);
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
    QCOMPARE(got.outputBytes.isEmpty(), outputFile); // in the file, not copied here
    QCOMPARE(got.outputFile.size, outputFile ? qint64(sent.outputBytes.size()) : 0);

    // Written out, the output is what the worker encoded, wherever it was.
    QTemporaryDir dir;
    QFile written(dir.filePath("out.bmp"));
    QVERIFY(written.open(QIODevice::ReadWrite));
    QVERIFY(outputContents(got, QDateTime())(written.handle()));
    written.close();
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
    QVERIFY(::ftruncate(*output, 1000) == 0);
    QVERIFY(!WorkerProtocol::readReport(toOutput, got, *reply, output));

    const QByteArray toReply = WorkerProtocol::reportMessage(8, sampleReport(), *reply, -1);
    QVERIFY(WorkerProtocol::readReport(toReply, got, *reply, nullptr));
    QVERIFY(!WorkerProtocol::readReport(toReply, got, -1, nullptr));
    QVERIFY(::ftruncate(*reply, 1000) == 0);
    QVERIFY(!WorkerProtocol::readReport(toReply, got, *reply, nullptr));
}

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
    if (size.isValid()) {
        sent = cv::Mat(size.height(), size.width(), CV_8UC3);
        const QByteArray noise = randomBytes(int(sent.total() * sent.elemSize()), 5);
        std::memcpy(sent.data, noise.constData(), size_t(noise.size()));
    }
    const QByteArray message = WorkerProtocol::previewImageMessage(9, sent, reply ? *reply : -1);
    QCOMPARE(message.size() < 1000, size.width() * size.height() * 3 >= 256 * 1024 ? replyFile : !size.isValid());
    cv::Mat got;
    QVERIFY(WorkerProtocol::readPreviewImage(message, got, reply ? *reply : -1));
    QCOMPARE(got.empty(), sent.empty());
    if (!sent.empty()) {
        QVERIFY(got.size() == sent.size() && got.type() == sent.type());
        QCOMPARE(cv::norm(got, sent, cv::NORM_INF), 0.0);
    }
}

QTEST_GUILESS_MAIN(TestWorkerProtocol)
#include "test_worker_protocol.moc"
