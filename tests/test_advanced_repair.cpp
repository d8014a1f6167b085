/*
 * Drives the window's Advanced Repair command from the outside: each test writes its files into a
 * temporary folder, loads them into a new window, and queues answers for the dialogs to come. The
 * answers must be queued before the command starts, in the order the dialogs will open, because
 * ModalAnswerer meets each dialog as it appears. The tests then wait until the queue is empty and
 * check the logged boxes against the window's labels, row texts and photo entries. A further group
 * first runs the automatic repair, to see when its result is kept, replaced or brought back.
 */
#include "fixtures.h"
#include "modal_answerer.h"
#include "quillon_photo_repair.h"
#include "window_fixture.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QStatusBar>
#include <QtTest>

using namespace Fixtures;

namespace {

// Watches every event while a command runs; the first one handled while the
// status shows `runningText` records the button's state and clicks it.
class RunObserver : public QObject
{
public:
    RunObserver(QLabel* status, QPushButton* button, const QString& runningText)
        : status(status), button(button), runningText(runningText)
    {
        // Installed on the application rather than on one widget, so the filter sees events bound
        // for any object of the GUI thread, whichever comes first once the status changes.
        qApp->installEventFilter(this);
    }
    ~RunObserver() override { qApp->removeEventFilter(this); }

    bool sawRun = false;
    bool buttonWasOff = false;

protected:
    bool eventFilter(QObject*, QEvent*) override
    {
        if (!sawRun && status->text() == runningText) {
            // Set before the click, because clicking can itself send events that come back through
            // this filter; the flag keeps it to one click.
            sawRun = true;
            buttonWasOff = !button->isEnabled();
            // QAbstractButton::click() does nothing on a disabled button, so with the button off
            // this starts no second run. If it did start one, the test's count of one message box
            // would no longer hold.
            button->click();
        }
        // False lets the event go on to its receiver: the observer only watches.
        return false;
    }

private:
    QLabel* status;
    QPushButton* button;
    QString runningText;
};

} // namespace

class TestAdvancedRepair : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around every test function and every data row, so no window
    // state passes from one to the next.
    void init();
    void cleanup();
    void busyComesFirst();
    void noSelection();
    void samplePickerStartsBesideThePhoto();
    void unsupportedFormats_data();
    void unsupportedFormats();
    void cancelledSampleDialogChangesNothing();
    void jpegSuccessAndMarkers();
    void jpegFailureChangesNothing();
    void heicSuccess();
    void heicFailureFallsBackToPreview();
    void severelyCorruptedYesRunsIt();
    void aGoodResultIsNotReplaced_data();
    void aGoodResultIsNotReplaced();
    void revertRestoresTheAutomaticResult();

private:
    // Repairs every row as "Repair All" does, its summary answered.
    void repairAll();
    // Clicks the button of the open message box that reads `text`.
    static ModalAnswerer::Handler clickButton(const QString& text);
    QString file(const QString& name, const QByteArray& bytes);
    // Loads `path` alone and selects it.
    void loadAndSelect(const QString& path);

    // Lives as long as the test object, so all tests write into the same folder. Names are kept
    // distinct, or the same name is written anew before use.
    QTemporaryDir dir;
    QuillonPhotoRepair* window = nullptr;
};

void TestAdvancedRepair::init()
{
    useFreshSettings();
    QVERIFY(reopenWindow(window));
}

// Runs after a failed test as well, so the window goes away even when a check returned early.
void TestAdvancedRepair::cleanup()
{
    delete window;
    window = nullptr;
}

// The name may hold a subfolder, such as "photos/lost.jpg", but the caller has to create that
// folder first.
QString TestAdvancedRepair::file(const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    writeFile(path, bytes);
    return path;
}

// Takes row 0, so it counts on a list that was empty before. Selecting an item this way does not
// make it the current row; a test that needs a current row sets it as well.
void TestAdvancedRepair::loadAndSelect(const QString& path)
{
    window->addFiles({path});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    window->photoList->item(0)->setSelected(true);
}

void TestAdvancedRepair::busyComesFirst()
{
    window->addFiles({file("busy.jpg", jpeg(32, 24))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    // Set by hand to stand for a repair under way. No row is selected either, so getting the
    // "Busy" box and no other shows that this check comes before the one for a selection.
    window->isRepairing = true;
    ModalAnswerer answerer;
    answerer.box();
    window->onAdvancedRepair();
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("Busy"));
    QCOMPARE(answerer.boxes[0].text, QString("Please wait for current repair to finish."));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Warning);
    window->isRepairing = false;
}

// The sample picker opens beside the damaged photo, then where the last
// sample was found.
void TestAdvancedRepair::samplePickerStartsBesideThePhoto()
{
    QVERIFY(QDir(dir.path()).mkpath("photos") && QDir(dir.path()).mkpath("samples"));
    loadAndSelect(file("photos/lost.jpg", markerFreeBytes(4000)));
    ModalAnswerer answerer;
    // The sample is cut to its first 9 bytes, so the rebuild has nothing to work with and the run
    // ends in one message box, which box() answers. Only the folders where the picker opened
    // matter here.
    answerer.file(file("samples/tiny-sample.jpg", jpeg(32, 24).left(9))).box();
    window->onAdvancedRepair();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.dialogFolders.first(), QDir(dir.filePath("photos")).absolutePath());

    // The same answerer serves the second run and its log keeps growing, which is why the first
    // picker is read with first() and this one with last(). A cancelled file dialog logs its
    // folder too.
    answerer.cancel();
    window->onAdvancedRepair();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.dialogFolders.last(), QDir(dir.filePath("samples")).absolutePath());
}

void TestAdvancedRepair::noSelection()
{
    // The list does hold a photo, so the message is about the missing selection and not about an
    // empty list.
    window->addFiles({file("unselected.jpg", jpeg(32, 24))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    ModalAnswerer answerer;
    answerer.box();
    window->onAdvancedRepair();
    QCOMPARE(answerer.boxes[0].title, QString("No Selection"));
    QCOMPARE(answerer.boxes[0].text, QString("Please select a photo first."));
}

// The "shown" column is the exact end of the message after "Detected format: ". It is empty for a
// file whose name and bytes give no format away, and the message then ends after the space.
void TestAdvancedRepair::unsupportedFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("png") << "a.png" << encode(patternImage(8, 8), ".png") << "PNG";
    QTest::newRow("tiff") << "a.tif" << encode(patternImage(8, 8), ".tiff") << "TIFF";
    QTest::newRow("raw") << "a.nef" << markerFreeBytes(100) << "RAW";
    // A TIFF-based RAW file is RAW here as in its row, not TIFF.
    QTest::newRow("TIFF-based raw") << "canon.cr2" << encode(patternImage(8, 8), ".tiff") << "RAW";
    QTest::newRow("no suffix") << "noname" << markerFreeBytes(100) << "";
}

void TestAdvancedRepair::unsupportedFormats()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    loadAndSelect(file(name, bytes));
    // Planted values: they differ from "Ready" and 0, so the checks at the end prove that the
    // command put both back rather than finding them so.
    window->statusLabel->setText("something else");
    window->progressBar->setValue(40);
    ModalAnswerer answerer;
    answerer.box();
    window->onAdvancedRepair();
    QCOMPARE(answerer.boxes[0].title, QString("Format Not Supported"));
    QCOMPARE(answerer.boxes[0].text,
             "Advanced repair is supported for JPEG and HEIC files only.\n\nDetected format: " + shown);
    QCOMPARE(window->statusLabel->text(), QString("Ready"));
    QCOMPARE(window->progressBar->value(), 0);
}

void TestAdvancedRepair::cancelledSampleDialogChangesNothing()
{
    loadAndSelect(file("keep.jpg", jpeg(32, 24)));
    // Planted as in the unsupported formats test, but for the opposite reason: a cancelled picker
    // must leave both exactly as they were.
    window->statusLabel->setText("as before");
    window->progressBar->setValue(30);
    ModalAnswerer answerer;
    answerer.cancel();
    window->onAdvancedRepair();
    QCOMPARE(answerer.dialogCaptions, QStringList{"Select sample JPEG image from same camera"});
    QCOMPARE(window->statusLabel->text(), QString("as before"));
    QCOMPARE(window->progressBar->value(), 30);
    QVERIFY(answerer.boxes.isEmpty());
    QVERIFY(!window->photoEntries().at(0).isRepaired);
}

void TestAdvancedRepair::jpegSuccessAndMarkers()
{
    // The damaged photo and the sample have the same size but differ in their last argument, so
    // the sample can lend its structure without being the same picture.
    const QByteArray original = cameraJpeg(640, 480, 2);
    loadAndSelect(file("IMG_2.jpg", zeroedInFrontOfScan(original)));
    const QString sample = file("IMG_1.jpg", cameraJpeg(640, 480, 1));
    QListWidgetItem* item = window->photoList->item(0);
    // Markers of earlier runs are added by hand, to check that a successful run clears them
    // instead of adding its own behind them: "X (Thumbnail) (Repaired)" has to become "X (Advanced
    // OK)".
    item->setText(item->text() + " (Thumbnail) (Repaired)");
    const QString plainText = item->text().remove(" (Thumbnail) (Repaired)");

    // While it runs, the command cannot be started again: a click during its
    // round of event handling goes nowhere.
    RunObserver observer(window->statusLabel, window->advancedRepairButton, "Advanced JPEG repair in progress...");
    ModalAnswerer answerer;
    answerer.file(sample);
    answerer.box();
    window->onAdvancedRepair();
    QTRY_VERIFY(answerer.done());
    // Only file dialogs log their filters, so the first entry belongs to the sample picker.
    QCOMPARE(answerer.dialogFilters.first(), QString("JPEG (*.jpg *.jpeg)"));
    QVERIFY(observer.sawRun);
    QVERIFY(observer.buttonWasOff);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("Success"));
    QCOMPARE(answerer.boxes[0].text, QString("Advanced repair completed successfully!"));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Information);

    const PhotoEntry& entry = window->photoEntries().at(0);
    QVERIFY(entry.isRepaired);
    QCOMPARE(entry.repairedImage.cols, 640);
    // The row's text follows the result: "(no preview)" goes.
    QCOMPARE(item->text(), QString(plainText).remove("\n(no preview)") + " (Advanced OK)");
    QCOMPARE(item->foreground().color(), QColor(Qt::darkGreen));
    const QPixmap shown = window->previewLabel->pixmap(Qt::ReturnByValue);
    // The preview may be scaled to fit the label, so its shape is checked instead of its size. The
    // tolerance leaves room for whole-pixel rounding: 250 x 187 gives 1.337 against 1.333, still
    // within 0.01.
    QVERIFY(qAbs(double(shown.width()) / shown.height() - 4.0 / 3.0) < 0.01);
    QCOMPARE(window->statusLabel->text(), QString("Ready"));
    QCOMPARE(window->progressBar->value(), 0);
    QVERIFY(window->advancedRepairButton->isEnabled());
    // An override cursor left on the application's stack would outlast the run, so none may
    // remain.
    QVERIFY(!QApplication::overrideCursor());

    // Marked already, with a later batch marker: both markers stay.
    item->setText(item->text() + " (Repaired)");
    const QString marked = item->text();
    // The queue was emptied by the first run and is filled again for a second one on the same row,
    // which now ends in " (Advanced OK) (Repaired)".
    answerer.file(sample).box();
    window->onAdvancedRepair();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(item->text(), marked);
}

void TestAdvancedRepair::jpegFailureChangesNothing()
{
    loadAndSelect(file("lost.jpg", markerFreeBytes(4000)));
    const QString text = window->photoList->item(0)->text();
    ModalAnswerer answerer;
    // Neither side offers anything to build on: the photo is 4000 bytes without markers, and the
    // sample stops after 9 bytes.
    answerer.file(file("tiny-sample.jpg", jpeg(32, 24).left(9))).box();
    window->onAdvancedRepair();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QString("Failed"));
    QCOMPARE(answerer.boxes[0].text, QString("Could not repair with the sample image."));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Warning);
    QVERIFY(!window->photoEntries().at(0).isRepaired);
    QCOMPARE(window->photoList->item(0)->text(), text);
    QCOMPARE(window->statusLabel->text(), QString("Ready"));
}

void TestAdvancedRepair::heicSuccess()
{
    loadAndSelect(file("phone.heif", heicLike(jpeg(320, 240, 2))));
    ModalAnswerer answerer;
    QString statusBehindTheBox;
    // A custom handler takes the place of box() because the status has to be read while the
    // message is still open. It must then press OK itself, or the box would stay open and the
    // command would go on waiting.
    answerer.file(file("sample.heic", heicLike(jpeg(320, 240, 1)))).custom([&](QWidget* widget) {
        statusBehindTheBox = window->statusLabel->text();
        qobject_cast<QMessageBox*>(widget)->button(QMessageBox::Ok)->click();
    });
    window->onAdvancedRepair();
    QTRY_VERIFY(answerer.done());
    // The run is over when its message shows: nothing "in progress" behind it.
    QCOMPARE(statusBehindTheBox, QString("Ready"));
    QCOMPARE(answerer.dialogCaptions.first(), QString("Select sample HEIC image from same camera"));
    QCOMPARE(answerer.dialogFilters.first(), QString("HEIC (*.heic *.heif)"));
    QCOMPARE(answerer.boxes[0].text, QString("HEIC repair completed successfully!"));
    QVERIFY(window->photoList->item(0)->text().endsWith(" (HEIC Repaired)"));
    QCOMPARE(window->photoEntries().at(0).repairedImage.cols, 320);
}

void TestAdvancedRepair::heicFailureFallsBackToPreview()
{
    loadAndSelect(file("fallback.heic", heicLike(jpeg(320, 240, 3))));
    const QString text = window->photoList->item(0)->text();
    // The sample disappears between the dialog and the repair: it cannot be read.
    const QString sample = file("vanishing.heic", heicLike(jpeg(64, 48)));
    ModalAnswerer answerer;
    // The order inside the handler matters: the dialog accepts the path while the file still
    // exists, and the file is gone by the time control returns to the command. This handler
    // replaces file(), so the picker's caption, filter and folder are not logged.
    answerer.custom([&](QWidget* widget) {
        ModalAnswerer::typeAndAccept(qobject_cast<QFileDialog*>(widget), sample);
        QFile::remove(sample);
    });
    // Two boxes follow the picker: the failure first, then the news of the extracted preview.
    answerer.box().box();
    window->onAdvancedRepair();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes.size(), 2);
    QCOMPARE(answerer.boxes[0].title, QString("Failed"));
    QCOMPARE(answerer.boxes[0].text, QString("Could not repair the HEIC file.\nExtracting preview only."));
    QCOMPARE(answerer.boxes[1].title, QString("Partial Recovery"));
    QCOMPARE(answerer.boxes[1].text, QString("Extracted preview image from HEIC file."));
    // A preview counts as a result, so the entry is marked repaired although the row text stays as
    // it was. The width of 320 shows that the picture came from the damaged file, as the sample's
    // JPEG was 64 wide.
    QVERIFY(window->photoEntries().at(0).isRepaired);
    QCOMPARE(window->photoEntries().at(0).repairedImage.cols, 320);
    QCOMPARE(window->photoList->item(0)->text(), text);
    QCOMPARE(window->statusLabel->text(), QString("Ready"));
}

void TestAdvancedRepair::severelyCorruptedYesRunsIt()
{
    // A camera whose Huffman tables are its own: with its header zeroed only
    // a sample of the same camera brings the picture back.
    const QByteArray thumbnail = jpeg(160, 120, 9, 80);
    const QByteArray original = withExifThumbnail(jpegWithOwnTables(640, 480, 4), thumbnail);
    // The healthy PNG takes row 0 and the damaged photo row 1, so the later check of the current
    // row proves that the command moved to the damaged file instead of staying at the top.
    window->addFiles({file("fine.png", encode(patternImage(8, 8), ".png")),
                      file("DSC_4.jpg", zeroedInFrontOfScan(original))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    ModalAnswerer answerer;
    // Yes to the question leads straight to the sample picker, and the last box reports the
    // outcome. All three are queued before the click on Repair All.
    answerer.box(QMessageBox::Yes)
        .file(file("DSC_3.jpg", withExifThumbnail(jpegWithOwnTables(640, 480, 3), thumbnail)))
        .box();
    QTest::mouseClick(window->repairAllButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(answerer.done(), 30000);
    QCOMPARE(answerer.boxes[0].title, QString("Severely Corrupted File"));
    QCOMPARE(answerer.boxes[1].title, QString("Success"));
    QCOMPARE(window->photoList->currentRow(), 1);
    QCOMPARE(window->photoEntries().at(1).repairedImage.cols, 640);
    QVERIFY(window->photoList->item(1)->text().endsWith(" (Advanced OK)"));
}

// Waits for two things, since answering the summary does not by itself mean the batch has ended:
// the queue must be empty and isRepairing must be false again. Callers can then start the advanced
// repair without meeting the "Busy" box.
void TestAdvancedRepair::repairAll()
{
    ModalAnswerer answerer;
    answerer.box();
    QTest::mouseClick(window->repairAllButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(answerer.done() && !window->isRepairing, 30000);
}

// Finds a button by its label, for choices such as "Use Rebuilt Picture" that box() could not name
// by a standard button. The text is captured by value because the handler runs after this function
// has returned, and it must match the whole label.
ModalAnswerer::Handler TestAdvancedRepair::clickButton(const QString& text)
{
    return [text](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        QVERIFY(box != nullptr);
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        QFAIL(qPrintable("no button " + text));
    };
}

// A photo the automatic repair got right keeps its result: a sample of
// another camera is refused naming what differs, a rebuild that is worse is
// turned down, and one that is no better is the user's choice.
void TestAdvancedRepair::aGoodResultIsNotReplaced_data()
{
    QTest::addColumn<QByteArray>("photo");
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("button");

    // The photo keeps the first 60 percent of its bytes: of 10000 bytes, 6000 remain. The
    // automatic repair still gets a picture from that, which the test requires before it tries the
    // sample.
    const QByteArray cut = jpeg(640, 480, 2);
    QTest::newRow("another camera's sample") << cut.left(cut.size() * 6 / 10) << jpegWithOwnTables(640, 480, 1)
                                             << "Sample Not Used" << "other Huffman tables" << "OK";
    // A broken frame the automatic repair rebuilds at the size the Exif block
    // records; a taller sample's frame holds the same data at another size.
    const QByteArray main = jpeg(640, 480, 2);
    // The Exif segment goes in right after the two bytes of the start marker. The frame header is
    // broken only afterwards, in the assembled file, so the recorded size of 640 x 480 survives in
    // the Exif block.
    QByteArray brokenFrame = main.left(2) + cameraExifApp1(jpeg(160, 120, 9, 80), 640, 480) + main.mid(2);
    breakFrameHeader(brokenFrame);
    QTest::newRow("a worse rebuild") << brokenFrame << jpeg(640, 960, 1) << "Current Result Kept"
                                     << "not better than the current result" << "OK";
    QTest::newRow("a sample that rebuilds nothing") << cameraLikeJpeg(patternImage(640, 480, 2), 92)
                                                    << cameraLikeJpeg(patternImage(640, 480, 1), 92, 4)
                                                    << "Current Result Kept" << "could not rebuild this photo" << "OK";
    // An undamaged photo with a sample of the same kind: the rebuild works but gains nothing, so
    // the window asks, and this row answers by keeping what is there.
    QTest::newRow("no better: the user keeps it") << cameraJpeg(640, 480, 2) << cameraJpeg(640, 480, 1)
                                                  << "Keep the Current Result?" << "is no better"
                                                  << "Keep Current Result";
}

void TestAdvancedRepair::aGoodResultIsNotReplaced()
{
    QFETCH(QByteArray, photo);
    QFETCH(QByteArray, sample);
    QFETCH(QString, title);
    QFETCH(QString, says);
    QFETCH(QString, button);
    loadAndSelect(file(QString("good-%1.jpg").arg(QTest::currentDataTag()), photo));
    window->photoList->setCurrentRow(0);
    repairAll();
    // A copy, not a reference, because the entry in the window may change during the run and is
    // compared with this state afterwards.
    const PhotoEntry before = window->photoEntries().at(0);
    QVERIFY(before.isRepaired);
    // Copying a cv::Mat shares its pixels, so clone() is needed for a picture that later work on
    // the entry cannot alter.
    const cv::Mat automatic = before.repairedImage.pixels().clone();
    const QString text = window->photoList->item(0)->text();

    ModalAnswerer answerer;
    answerer.file(file(QString("sample-%1.jpg").arg(QTest::currentDataTag()), sample)).custom(clickButton(button));
    window->onAdvancedRepair();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, title);
    QVERIFY2(answerer.boxes[0].text.contains(says), qPrintable(answerer.boxes[0].text));

    const PhotoEntry& after = window->photoEntries().at(0);
    QVERIFY(after.isRepaired);
    // NORM_INF is the largest difference of any single value, so 0.0 means that no pixel changed
    // at all.
    QCOMPARE(cv::norm(after.repairedImage.pixels(), automatic, cv::NORM_INF), 0.0);
    QCOMPARE(recoveryName(after.summary.recovery), recoveryName(before.summary.recovery));
    QCOMPARE(window->photoList->item(0)->text(), text);
    // Nothing was replaced, so there is nothing to go back to.
    QVERIFY(!window->revertAction->isEnabled());
    QCOMPARE(window->previewCaption->text(), QString("Repaired result"));
}

// A rebuilt picture the user takes can be reverted: the automatic result,
// its row text and its measures come back.
void TestAdvancedRepair::revertRestoresTheAutomaticResult()
{
    loadAndSelect(file("DSC_5.jpg", cameraJpeg(640, 480, 5)));
    repairAll();
    const PhotoEntry automatic = window->photoEntries().at(0);
    const cv::Mat automaticPixels = automatic.repairedImage.pixels().clone();
    QListWidgetItem* item = window->photoList->item(0);
    const QString automaticText = item->text();
    // The automatic repair finds this photo intact, so a rebuild cannot be better and the window
    // has to ask; that question is the first of the two boxes counted below.
    QVERIFY(automaticText.endsWith(" (Intact)"));
    QVERIFY(!window->revertAction->isEnabled());

    ModalAnswerer answerer;
    // Three answers for three dialogs: the sample picker, the choice between the results, and the
    // success message. Only the last two are message boxes, hence a count of 2.
    answerer.file(file("DSC_6.jpg", cameraJpeg(640, 480, 6))).custom(clickButton("Use Rebuilt Picture")).box();
    window->onAdvancedRepair();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes.size(), 2);
    QCOMPARE(answerer.boxes[1].title, QString("Success"));
    QCOMPARE(answerer.boxes[1].text, QString("Advanced repair completed successfully!"));
    QVERIFY(item->text().endsWith(" (Advanced OK)"));
    QCOMPARE(recoveryName(window->photoEntries().at(0).summary.recovery), QString("sample-spliced"));
    QVERIFY(window->revertAction->isEnabled());

    // QAction::trigger() does nothing on a disabled action, so the check just above also makes
    // sure that this call has an effect.
    window->revertAction->trigger();
    const PhotoEntry& reverted = window->photoEntries().at(0);
    QVERIFY(reverted.isRepaired);
    QCOMPARE(recoveryName(reverted.summary.recovery), recoveryName(automatic.summary.recovery));
    QCOMPARE(cv::norm(reverted.repairedImage.pixels(), automaticPixels, cv::NORM_INF), 0.0);
    QCOMPARE(item->text(), automaticText);
    // Reverting goes one way: once the automatic result is back, the action is off again.
    QVERIFY(!window->revertAction->isEnabled());
    QVERIFY(window->statusBar()->currentMessage().contains("automatic result is back"));
}

// Creates the QApplication that widgets need before the test object, then runs the private slots
// in the order they are declared, calling each _data slot first to fill the table for its test.
QTEST_MAIN(TestAdvancedRepair)
#include "test_advanced_repair.moc"
