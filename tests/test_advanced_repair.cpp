#include "fixtures.h"
#include "modal_answerer.h"
#include "quillon_photo_repair.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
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
        qApp->installEventFilter(this);
    }
    ~RunObserver() override { qApp->removeEventFilter(this); }

    bool sawRun = false;
    bool buttonWasOff = false;

protected:
    bool eventFilter(QObject*, QEvent*) override
    {
        if (!sawRun && status->text() == runningText) {
            sawRun = true;
            buttonWasOff = !button->isEnabled();
            button->click();
        }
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
    void init();
    void cleanup();
    void busyComesFirst();
    void noSelection();
    void unsupportedFormats_data();
    void unsupportedFormats();
    void cancelledSampleDialogChangesNothing();
    void jpegSuccessAndMarkers();
    void jpegFailureChangesNothing();
    void heicSuccess();
    void heicFailureFallsBackToPreview();
    void severelyCorruptedYesRunsIt();

private:
    QString file(const QString& name, const QByteArray& bytes);
    // Loads `path` alone and selects it.
    void loadAndSelect(const QString& path);

    QTemporaryDir dir;
    QuillonPhotoRepair* window = nullptr;
};

void TestAdvancedRepair::init()
{
    useFreshSettings();
    window = new QuillonPhotoRepair;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void TestAdvancedRepair::cleanup()
{
    delete window;
    window = nullptr;
}

QString TestAdvancedRepair::file(const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    writeFile(path, bytes);
    return path;
}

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

void TestAdvancedRepair::noSelection()
{
    window->addFiles({file("unselected.jpg", jpeg(32, 24))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    ModalAnswerer answerer;
    answerer.box();
    window->onAdvancedRepair();
    QCOMPARE(answerer.boxes[0].title, QString("No Selection"));
    QCOMPARE(answerer.boxes[0].text, QString("Please select a photo first."));
}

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
    const QByteArray original = cameraJpeg(640, 480, 2);
    loadAndSelect(file("IMG_2.jpg", zeroedInFrontOfScan(original)));
    const QString sample = file("IMG_1.jpg", cameraJpeg(640, 480, 1));
    QListWidgetItem* item = window->photoList->item(0);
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
    QVERIFY(qAbs(double(shown.width()) / shown.height() - 4.0 / 3.0) < 0.01);
    QCOMPARE(window->statusLabel->text(), QString("Ready"));
    QCOMPARE(window->progressBar->value(), 0);
    QVERIFY(window->advancedRepairButton->isEnabled());
    QVERIFY(!QApplication::overrideCursor());

    // Marked already, with a later batch marker: both markers stay.
    item->setText(item->text() + " (Repaired)");
    const QString marked = item->text();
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
    answerer.custom([&](QWidget* widget) {
        ModalAnswerer::typeAndAccept(qobject_cast<QFileDialog*>(widget), sample);
        QFile::remove(sample);
    });
    answerer.box().box();
    window->onAdvancedRepair();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes.size(), 2);
    QCOMPARE(answerer.boxes[0].title, QString("Failed"));
    QCOMPARE(answerer.boxes[0].text, QString("Could not repair the HEIC file.\nExtracting preview only."));
    QCOMPARE(answerer.boxes[1].title, QString("Partial Recovery"));
    QCOMPARE(answerer.boxes[1].text, QString("Extracted preview image from HEIC file."));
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
    window->addFiles({file("fine.png", encode(patternImage(8, 8), ".png")),
                      file("DSC_4.jpg", zeroedInFrontOfScan(original))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    ModalAnswerer answerer;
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

QTEST_MAIN(TestAdvancedRepair)
#include "test_advanced_repair.moc"
