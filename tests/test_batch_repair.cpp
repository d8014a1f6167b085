#include "fixtures.h"
#include "modal_answerer.h"
#include "quillon_photo_repair.h"
#include "window_fixture.h"
#include "window_settings.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QDir>
#include <QStatusBar>
#include <QtTest>

using namespace Fixtures;

class TestBatchRepair : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void repairAllMarksStoresAndSummarises();
    void summaryCountsEachOutcome();
    void busyRefusalChangesNothing();
    void repairSelectedKeepsSelectionOrder();
    void summaryCountsTheBatchOnly();
    void severelyCorruptedQuestionForFirstRecordOnly();
    void markersAreAddedOnce();
    void cancelDuringABatch();
    void cancelWhileTheLastFileRuns();
    void commandsDuringABatchSettleItFirst_data();
    void commandsDuringABatchSettleItFirst();
    void closingTheWindowDuringABatch();
    void quitStopsTheRepairInHand_data();
    void quitStopsTheRepairInHand();
    void aDecoderThatCrashesCostsOneRow_data();
    void aDecoderThatCrashesCostsOneRow();
    void repairsWhenNoCacheFolderCanBeMade();

private:
    QString file(const QString& name, const QByteArray& bytes);
    // Clicks `button` and waits for the batch's end to be handled.
    void runBatch(QPushButton* button);
    QStringList slowFiles(int count);

    QTemporaryDir dir;
    QuillonPhotoRepair* window = nullptr;
};

void TestBatchRepair::initTestCase()
{
    QVERIFY(dir.isValid());
}

void TestBatchRepair::init()
{
    useFreshSettings();
    QVERIFY(reopenWindow(window));
}

void TestBatchRepair::cleanup()
{
    qunsetenv("QUILLON_WORKER_FAULT");
    delete window;
    window = nullptr;
}

QString TestBatchRepair::file(const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    writeFile(path, bytes);
    return path;
}

void TestBatchRepair::runBatch(QPushButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isRepairing, 60000);
}

QStringList TestBatchRepair::slowFiles(int count)
{
    const QByteArray big = jpeg(4000, 3000, 5);
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << file(QString("slow%1.jpg").arg(i), big);
    return paths;
}

void TestBatchRepair::repairAllMarksStoresAndSummarises()
{
    const QByteArray thumbOnly = thumbnailOnlyJpeg(640, 480, 1);
    window->addFiles({file("good.jpg", cameraJpeg(640, 480)), file("thumb.jpg", thumbOnly),
                      file("camera.cr2", rawLike({jpeg(160, 120), jpeg(800, 600)})),
                      file("phone.heic", heicLike(jpeg(400, 300))),
                      file("scan.png", encode(patternImage(30, 20), ".png"))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    window->photoList->setCurrentRow(0);
    const QPixmap before = window->previewLabel->pixmap(Qt::ReturnByValue);
    QCOMPARE(before.width() * 3, before.height() * 4); // the list preview, in the photo's shape

    ModalAnswerer answerer;
    answerer.box(QMessageBox::Ok);
    QTest::mouseClick(window->repairAllButton, Qt::LeftButton);
    QVERIFY(window->isRepairing);
    QCOMPARE(window->statusLabel->text(), QString("Repairing..."));
    QCOMPARE(window->progressBar->maximum(), 5);
    QVERIFY(window->cancelButton->isEnabled());
    for (QPushButton* b : {window->repairAllButton, window->addButton, window->saveButton, window->clearButton})
        QVERIFY(!b->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isRepairing, 60000);

    QCOMPARE(window->statusLabel->text(), QString::fromUtf8("Finished \u2013 4 successful out of 5"));
    QCOMPARE(window->progressBar->value(), 0);
    QVERIFY(!window->cancelButton->isEnabled());
    QVERIFY(window->repairAllButton->isEnabled() && window->addButton->isEnabled());
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("Repair Complete"));
    QCOMPARE(answerer.boxes[0].text,
             QString("Repair completed.\n2 repaired, 2 intact, 1 thumbnail only."));

    const QVector<QSize> sizes{{640, 480}, {0, 0}, {800, 600}, {400, 300}, {30, 20}};
    for (int row = 0; row < sizes.size(); ++row) {
        const PhotoEntry& entry = window->photoEntries().at(row);
        QListWidgetItem* item = window->photoList->item(row);
        QCOMPARE(QSize(entry.repairedImage.cols, entry.repairedImage.rows), sizes[row]);
        QCOMPARE(entry.isRepaired, !sizes[row].isEmpty());
        if (entry.isRepaired) {
            QCOMPARE(item->foreground().color(), QColor(Qt::darkGreen));
            // Read whole as they are, or rebuilt from the preview the file holds.
            QVERIFY(item->text().endsWith(row == 0 || row == 4 ? " (Intact)" : " (Repaired)"));
        }
    }
    // The thumbnail-only photo: blue, marked, its thumbnail is the new preview.
    QListWidgetItem* thumbItem = window->photoList->item(1);
    QCOMPARE(thumbItem->foreground().color(), QColor(Qt::blue));
    QVERIFY(thumbItem->text().endsWith(" (Thumbnail)"));
    QCOMPARE(window->photoEntries().at(1).preview.size(), QSize(320, 240));

    // Each row's tooltip says how its picture was obtained, or why none was.
    const QStringList tooltips{"Read as it is", "only the embedded thumbnail could be recovered",
                               "The preview stored in the file", "The preview stored in the file", "Read as it is"};
    for (int row = 0; row < tooltips.size(); ++row)
        QCOMPARE(window->photoList->item(row)->toolTip().section('\n', 0, 0), tooltips[row]);
    QVERIFY(window->statusBar()->currentMessage().startsWith("good.jpg: Read as it is"));

    // The current row was redrawn with its repaired image.
    const QPixmap after = window->previewLabel->pixmap(Qt::ReturnByValue);
    QVERIFY(qAbs(double(after.width()) / after.height() - 4.0 / 3.0) < 0.01);
    QVERIFY(window->batchThread.isNull() || !window->batchThread->isRunning());
}

void TestBatchRepair::summaryCountsEachOutcome()
{
    // A photo that reads whole is intact, never "repaired"; one with part of
    // its picture from the file is partial.
    const QByteArray png = encode(patternImage(200, 150, 4), ".png");
    window->addFiles({file("whole.png", encode(patternImage(40, 30), ".png")),
                      file("cut.png", png.left(png.size() / 2)),
                      file("junk.jpg", markerFreeBytes(3000, 5) + jpeg(64, 48, 3)),
                      file("thumbonly.jpg", thumbnailOnlyJpeg(640, 480, 3))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000);
    ModalAnswerer answerer;
    answerer.box();
    runBatch(window->repairAllButton);
    QTRY_VERIFY(answerer.done());
    QStringList tooltips;
    for (int row = 0; row < 4; ++row)
        tooltips << window->photoList->item(row)->toolTip();
    QVERIFY2(answerer.unexpected.isEmpty(), qPrintable(answerer.unexpected.join(", ")));
    QCOMPARE(answerer.boxes.first().title, QString("Repair Complete"));
    QVERIFY2(answerer.boxes.first().text == "Repair completed.\n1 repaired, 1 intact, 1 partial, 1 thumbnail only.",
             qPrintable(answerer.boxes.first().text + " | " + tooltips.join(" | ")));
    QCOMPARE(window->statusLabel->text(), QString::fromUtf8("Finished \u2013 3 successful out of 4"));
    // Each row says its own state, in its own colour, and its tooltip says in
    // words how the picture was obtained and how big it is.
    const struct
    {
        QString marker;
        QColor colour;
        QString words;
    } rows[] = {{" (Intact)", Qt::darkGreen, "Read as it is\n40 \u00D7 30 pixels"},
                {" (Partial ", QColor(176, 96, 0), "Read the rows up to the damage; the rest is grey; "},
                {" (Repaired)", Qt::darkGreen, "Found the picture among the file's bytes\n64 \u00D7 48 pixels"},
                {" (Thumbnail)", Qt::blue, "only the embedded thumbnail could be recovered"}};
    for (int row = 0; row < 4; ++row) {
        const QListWidgetItem* item = window->photoList->item(row);
        QVERIFY2(item->text().contains(rows[row].marker), qPrintable(item->text()));
        QCOMPARE(item->text().count(" ("), 1);
        QCOMPARE(item->foreground().color(), rows[row].colour);
        QVERIFY2(item->toolTip().startsWith(rows[row].words), qPrintable(item->toolTip()));
    }
    const QString partial = window->photoList->item(1)->text();
    const int percent = partial.mid(partial.indexOf(" (Partial ") + 10).section(' ', 0, 0).toInt();
    QVERIFY2(percent > 30 && percent < 70, qPrintable(partial));
    QVERIFY(window->photoList->item(1)->toolTip().contains(QString("; %1 % of the picture came from the file").arg(percent)));
}

void TestBatchRepair::busyRefusalChangesNothing()
{
    window->addFiles(slowFiles(3));
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    ModalAnswerer answerer;
    answerer.box(QMessageBox::Ok).box(QMessageBox::Ok);
    QTest::mouseClick(window->repairAllButton, Qt::LeftButton);
    const int maximum = window->progressBar->maximum();
    window->startBatchRepair({0});
    QCOMPARE(answerer.boxes.first().title, QString("Busy"));
    QCOMPARE(answerer.boxes.first().text, QString("A repair is already in progress. Please wait or cancel it first."));
    QCOMPARE(window->progressBar->maximum(), maximum);
    QCOMPARE(window->statusLabel->text(), QString("Repairing..."));
    QVERIFY(window->cancelButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isRepairing, 60000);
    QTRY_COMPARE(answerer.boxes.last().title, QString("Repair Complete"));
}

void TestBatchRepair::repairSelectedKeepsSelectionOrder()
{
    QStringList paths;
    for (int i = 0; i < 4; ++i)
        paths << file(QString("order%1.png").arg(i), encode(patternImage(8, 8, i), ".png"));
    window->addFiles(paths);
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    window->photoList->item(2)->setSelected(true);
    window->photoList->item(0)->setSelected(true);
    ModalAnswerer answerer;
    answerer.box();
    QTest::mouseClick(window->repairSelectedButton, Qt::LeftButton);
    QCOMPARE(window->batchIndices, QVector<int>({2, 0}));
    QCOMPARE(window->progressBar->maximum(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isRepairing, 60000);
    QVERIFY(window->photoEntries().at(0).isRepaired && window->photoEntries().at(2).isRepaired);
    QVERIFY(!window->photoEntries().at(1).isRepaired && !window->photoEntries().at(3).isRepaired);
}

void TestBatchRepair::summaryCountsTheBatchOnly()
{
    window->addFiles({file("n0.png", encode(patternImage(8, 8), ".png")),
                      file("n1.png", encode(patternImage(8, 8), ".png")),
                      file("n2.png", encode(patternImage(8, 8), ".png"))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    window->photoList->item(1)->setSelected(true);
    ModalAnswerer answerer;
    answerer.box();
    runBatch(window->repairSelectedButton);
    QCOMPARE(window->statusLabel->text(), QString::fromUtf8("Finished \u2013 1 successful out of 1"));
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].text, QString("Repair completed.\n1 intact."));
}

void TestBatchRepair::severelyCorruptedQuestionForFirstRecordOnly()
{
    window->addFiles({file("fine.png", encode(patternImage(8, 8), ".png")),
                      file("lost.jpg", QByteArray("\xFF\xD8", 2) + markerFreeBytes(3000)),
                      file("fine2.png", encode(patternImage(8, 8), ".png")),
                      file("lost2.jpg", QByteArray("\xFF\xD8", 2) + markerFreeBytes(3000, 2))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    ModalAnswerer answerer;
    answerer.box(QMessageBox::No);
    runBatch(window->repairAllButton);
    QTRY_VERIFY(answerer.done());
    drainPostedEvents();
    QCOMPARE(answerer.boxes.size(), 1); // no summary after the question
    QCOMPARE(answerer.boxes[0].title, QString("Severely Corrupted File"));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Question);
    QCOMPARE(answerer.boxes[0].text,
             QString("File: lost.jpg\nFormat: JPEG\n\nThis file is severely corrupted (no image or thumbnail "
                     "recovered).\n\nPlease try Advanced Repair with a sample working image from the same "
                     "camera.\n\nNote: Advanced repair works best with JPEG and HEIC files."));
    QVERIFY(answerer.unexpected.isEmpty());
}

void TestBatchRepair::markersAreAddedOnce()
{
    window->addFiles({file("twice.png", encode(patternImage(8, 8), ".png"))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    window->batchIndices = {0};
    const cv::Mat image = patternImage(10, 10);
    window->onFileFinished(0, false, cv::Mat(), patternImage(16, 12));
    window->onFileFinished(0, false, cv::Mat(), patternImage(16, 12));
    window->onFileFinished(0, true, image, cv::Mat());
    window->onFileFinished(0, true, image, cv::Mat());
    QListWidgetItem* item = window->photoList->item(0);
    // The row shows its latest state only: a thumbnail it no longer stands on is not named.
    QCOMPARE(item->text().count(" (Thumbnail)"), 0);
    QCOMPARE(item->text().count(" (Repaired)"), 1);
    QCOMPARE(item->foreground().color(), QColor(Qt::darkGreen));
    // Stored as a copy of its own.
    QVERIFY(window->photoEntries().at(0).repairedImage.data != image.data);
    // Out-of-range positions are ignored.
    window->onFileFinished(5, true, image, cv::Mat());
    window->onFileFinished(-1, true, image, cv::Mat());
}

void TestBatchRepair::cancelDuringABatch()
{
    window->addFiles(slowFiles(5) << file("victim.jpg", jpeg(64, 48, 2)));
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    // The repair of "victim" holds until it is stopped: the batch is still
    // running when Cancel comes, however many cores share the files.
    qputenv("QUILLON_WORKER_FAULT", "hang:victim");
    window->endRepairProcesses();
    ModalAnswerer answerer;
    answerer.box().box();
    QTest::mouseClick(window->repairAllButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window->progressBar->value() >= 1, 60000);
    QTest::mouseClick(window->cancelButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isRepairing, 60000);
    QCOMPARE(answerer.boxes.first().title, QString("Cancelling"));
    QCOMPARE(answerer.boxes.first().text, QString("Cancelling repair operation. Please wait..."));
    // With a worker per core every file may be under way at the stop and end
    // whole: they count as repaired, and the batch still says it was stopped.
    int repaired = 0;
    for (const PhotoEntry& entry : window->photoEntries())
        repaired += entry.isRepaired ? 1 : 0;
    QVERIFY2(repaired >= 1, qPrintable(QString::number(repaired)));
    QVERIFY(!window->photoEntries().at(5).isRepaired);
    QCOMPARE(window->statusLabel->text(),
             QString::fromUtf8("Cancelled \u2013 %1 successful out of 6").arg(repaired));
    QTRY_COMPARE(answerer.boxes.last().title, QString("Repair Cancelled"));
    QVERIFY(answerer.boxes.last().text.startsWith(QString("Repair cancelled.\n%1 intact").arg(repaired)));
}

void TestBatchRepair::cancelWhileTheLastFileRuns()
{
    // A quick photo, then a slow one: Cancel comes while the slow one, the
    // batch's last, is under way; if it ends whole it counts, but the batch
    // was stopped and says so.
    window->addFiles({file("quick.png", encode(patternImage(30, 20), ".png")), slowFiles(1).first()});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000);
    ModalAnswerer answerer;
    answerer.box().box();
    QTest::mouseClick(window->repairAllButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window->photoEntries().at(0).isRepaired, 60000);
    QVERIFY(window->isRepairing);
    QTest::mouseClick(window->cancelButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isRepairing, 60000);
    const int repaired = window->photoEntries().at(1).isRepaired ? 2 : 1;
    QCOMPARE(window->statusLabel->text(),
             QString::fromUtf8("Cancelled \u2013 %1 successful out of 2").arg(repaired));
    QTRY_COMPARE(answerer.boxes.size(), 2);
    QCOMPARE(answerer.boxes.last().title, QString("Repair Cancelled"));
    QCOMPARE(answerer.boxes.last().text,
             repaired == 2 ? QString("Repair cancelled.\n2 intact.") : QString("Repair cancelled.\n1 intact, 1 not attempted."));
}

void TestBatchRepair::commandsDuringABatchSettleItFirst_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("answer");
    for (const char* command : {"close", "clear", "add", "remove"}) {
        QTest::newRow(qPrintable(QString("%1: Stop").arg(command))) << command << int(QMessageBox::Yes);
        QTest::newRow(qPrintable(QString("%1: Let It Finish").arg(command))) << command << int(QMessageBox::No);
        QTest::newRow(qPrintable(QString("%1: Cancel").arg(command))) << command << int(QMessageBox::Cancel);
    }
}

void TestBatchRepair::commandsDuringABatchSettleItFirst()
{
    QFETCH(QString, command);
    QFETCH(int, answer);
    // A quick photo, then slow ones: these are still under way when the
    // quick one has ended, with a worker per core too.
    const int count = 4;
    window->addFiles(QStringList{file("quick.png", encode(patternImage(30, 20), ".png"))} + slowFiles(count - 1));
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000);
    const QString newPhoto = file("new.png", encode(patternImage(8, 8), ".png"));

    // The question about unsaved pictures comes only after the batch has
    // ended, and counts every picture it made; no summary comes on top.
    int repairedWhenAsked = -1;
    bool batchEndedWhenAsked = false;
    QString statusWhenAsked;
    ModalAnswerer answerer;
    if (command == "add")
        answerer.file(newPhoto);
    answerer.box(QMessageBox::StandardButton(answer));
    if (answer == QMessageBox::Cancel) {
        answerer.box(); // the batch's own summary, once it ends
    } else {
        answerer.custom([&](QWidget* widget) {
            batchEndedWhenAsked = !window->isRepairing;
            statusWhenAsked = window->statusLabel->text();
            repairedWhenAsked = 0;
            for (const PhotoEntry& entry : window->photoEntries())
                repairedWhenAsked += entry.repairedImage.empty() ? 0 : 1;
            qobject_cast<QMessageBox*>(widget)->button(QMessageBox::Discard)->click();
        });
    }

    QTest::mouseClick(window->repairAllButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window->progressBar->value() >= 1, 60000);
    QVERIFY(window->isRepairing);
    if (command == "close") {
        QVERIFY(!window->close()); // not before the batch has ended
    } else if (command == "clear") {
        window->onClearAll();
    } else if (command == "add") {
        window->onAddFiles();
    } else {
        window->photoList->selectAll();
        window->onRemoveSelected();
    }
    QTRY_VERIFY_WITH_TIMEOUT(answerer.done() && !window->isRepairing, 60000);
    drainPostedEvents(); // nothing more opens
    QVERIFY2(answerer.unexpected.isEmpty(), qPrintable(answerer.unexpected.join(", ")));
    QCOMPARE(answerer.boxes.first().title, QString("Repair Running"));
    QCOMPARE(answerer.boxes.first().text, QString("Stop the repair?"));
    QCOMPARE(answerer.boxes.size(), 2);

    if (answer == QMessageBox::Cancel) {
        // The batch ran on and ended as any batch does; nothing was dropped.
        QCOMPARE(answerer.boxes.last().title, QString("Repair Complete"));
        QVERIFY(window->isVisible());
        QCOMPARE(window->photoEntries().size(), count);
        for (const PhotoEntry& entry : window->photoEntries())
            QVERIFY(entry.isRepaired);
        return;
    }
    QCOMPARE(answerer.boxes.last().title, QString("Unsaved Repairs"));
    QVERIFY(batchEndedWhenAsked);
    if (answer == QMessageBox::No)
        QCOMPARE(repairedWhenAsked, count);
    QVERIFY(repairedWhenAsked >= 1);
    if (repairedWhenAsked > 1) {
        QCOMPARE(answerer.boxes.last().text, QString("%1 repaired images have not been saved.").arg(repairedWhenAsked));
        QCOMPARE(answerer.boxes.last().informativeText, QString("Save them before they are dropped?"));
    }
    if (answer == QMessageBox::Yes)
        QCOMPARE(statusWhenAsked, QString::fromUtf8("Cancelled \u2013 %1 successful out of 4").arg(repairedWhenAsked));
    else
        QCOMPARE(statusWhenAsked, QString::fromUtf8("Finished \u2013 4 successful out of 4"));

    // Then the command did what it was asked.
    if (command == "close") {
        QTRY_VERIFY(!window->isVisible());
    } else if (command == "add") {
        QCOMPARE(window->photoEntries().size(), 1);
        QCOMPARE(window->photoEntries().first().filePath, newPhoto);
    } else {
        QVERIFY(window->photoEntries().isEmpty());
    }
}

void TestBatchRepair::closingTheWindowDuringABatch()
{
    window->addFiles(slowFiles(4));
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    QTest::mouseClick(window->repairAllButton, Qt::LeftButton);
    QPointer<QThread> thread = window->batchThread;
    QVERIFY(!thread.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(window->progressBar->value() >= 1, 60000);
    delete window; // stops the batch and waits for the file in progress
    window = nullptr;
    QVERIFY(thread.isNull() || !thread->isRunning());
}

void TestBatchRepair::quitStopsTheRepairInHand_data()
{
    QTest::addColumn<bool>("isolated");
    QTest::newRow("in worker processes") << true;
    QTest::newRow("in the window's process") << false;
}

// File > Quit while a file is being repaired, answered "Stop Repair": the
// repair in hand stops then (in the window's own process at its next check
// of the stop request, as a long decode does), the unsaved repairs are asked
// about, and the window closes.
void TestBatchRepair::quitStopsTheRepairInHand()
{
    QFETCH(bool, isolated);
    WindowSettings().setValue("repair/isolated", isolated);
    QVERIFY(reopenWindow(window));
    window->addFiles({file("first.jpg", jpeg(64, 48, 1)), file("victim.jpg", jpeg(64, 48, 2)),
                      file("last.jpg", jpeg(64, 48, 3))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000);
    // From here on the repair of "victim" holds until it is stopped; workers
    // started anew take the fault.
    qputenv("QUILLON_WORKER_FAULT", "hang:victim");
    window->endRepairProcesses();
    QTest::mouseClick(window->repairAllButton, Qt::LeftButton);
    QPointer<QThread> thread = window->batchThread;
    QVERIFY(!thread.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(window->progressBar->value() >= 1, 60000); // "victim" is in hand or next
    ModalAnswerer answerer;
    answerer.box(QMessageBox::Yes).box(QMessageBox::Discard); // "Stop the repair?", then the unsaved ones
    window->quitAction->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
    QTRY_VERIFY(thread.isNull() || !thread->isRunning());
    QVERIFY(!window->isRepairing);
    QVERIFY(!window->photoEntries().at(1).isRepaired);
    QVERIFY2(answerer.unexpected.isEmpty(), qPrintable(answerer.unexpected.join(", ")));
    QCOMPARE(answerer.boxes.size(), 2);
    QCOMPARE(answerer.boxes.first().title, QString("Repair Running"));
    QCOMPARE(answerer.boxes.last().title, QString("Unsaved Repairs"));
}

// The worker processes that this test process started and that still run.
static QStringList ownWorkers()
{
    QStringList found;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> words = cmdline.readAll().split('\0');
        if (words.size() > 2 && words[1] == "--worker" && words[2] == self.toLatin1())
            found << pid;
    }
    return found;
}

void TestBatchRepair::aDecoderThatCrashesCostsOneRow_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("why");
    QTest::newRow("crash") << QByteArray("crash:victim") << "the decoder crashed on this file (signal";
    QTest::newRow("killed") << QByteArray("kill:victim") << "the worker was ended by signal 9 (out of memory?)";
}

void TestBatchRepair::aDecoderThatCrashesCostsOneRow()
{
    QFETCH(QByteArray, fault);
    QFETCH(QString, why);
    // Workers started from here on crash on the file named "victim".
    qputenv("QUILLON_WORKER_FAULT", fault);
    delete window;
    window = new QuillonPhotoRepair;
    window->addFiles({file("one.jpg", jpeg(64, 48, 1)), file("victim.jpg", jpeg(64, 48, 2)),
                      file("three.png", encode(patternImage(30, 20), ".png")), file("four.jpg", jpeg(32, 24, 4))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    ModalAnswerer answerer;
    answerer.box(QMessageBox::No);
    runBatch(window->repairAllButton);
    qunsetenv("QUILLON_WORKER_FAULT");

    for (int row : {0, 2, 3}) {
        QVERIFY(window->photoEntries().at(row).isRepaired);
        QCOMPARE(window->photoList->item(row)->foreground().color(), QColor(Qt::darkGreen));
    }
    QVERIFY(!window->photoEntries().at(1).isRepaired);
    QVERIFY2(window->photoList->item(1)->toolTip().startsWith(why), qPrintable(window->photoList->item(1)->toolTip()));
    QCOMPARE(window->statusLabel->text(), QString::fromUtf8("Finished \u2013 3 successful out of 4"));
    QVERIFY(!ownWorkers().isEmpty()); // a new worker took over after the crash

    delete window; // ends its workers
    window = nullptr;
    QTRY_VERIFY(ownWorkers().isEmpty());
}

void TestBatchRepair::repairsWhenNoCacheFolderCanBeMade()
{
    // A cache folder and a temporary folder that cannot take the window's
    // cache (one below a file, one missing here; full or read-only
    // elsewhere): good repairs are kept in memory, not lost.
    const QByteArray temp = qgetenv("TMPDIR");
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    qputenv("TMPDIR", QFile::encodeName(dir.filePath("no/such/folder")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(file("not-a-folder", "x") + "/cache"));
    delete window;
    window = new QuillonPhotoRepair;
    QVERIFY2(window->resultCacheDir().isEmpty(), qPrintable(window->resultCacheDir()));
    window->addFiles({file("kept.png", encode(patternImage(30, 20, 3), ".png")),
                      file("thumbonly.jpg", thumbnailOnlyJpeg(640, 480, 2))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000);
    ModalAnswerer answerer;
    answerer.box(QMessageBox::No);
    runBatch(window->repairAllButton);
    if (temp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", temp);
    if (cache.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", cache);
    QVERIFY(window->photoEntries().at(0).isRepaired);
    QCOMPARE(window->photoEntries().at(0).repairedImage.at<cv::Vec3b>(7, 9), patternImage(30, 20, 3).at<cv::Vec3b>(7, 9));
    QCOMPARE(window->photoList->item(1)->foreground().color(), QColor(Qt::blue)); // its thumbnail came back too
}

QTEST_MAIN(TestBatchRepair)
#include "test_batch_repair.moc"
