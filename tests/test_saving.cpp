/*
 * Drives the main window's save, thumbnail and batch-export commands from start to finish and
 * checks the files and message boxes that result. A test loads small generated photos, puts
 * repaired images straight into the window's entries, queues answers on a ModalAnswerer, calls the
 * command, waits for done() and compares what was recorded with what lies in the folder. The
 * answers have to be queued before the command runs, in the order in which its dialogs open. The
 * window is new for each test or data row, but both temporary folders last for the whole run, so
 * output goes to subfolders with names that no other test uses.
 */
#include "fixtures.h"
#include "modal_answerer.h"
#include "quillon_photo_repair.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include "image_decoding.h"

using namespace Fixtures;

// Qt Test finds the tests through the private slots: a new test has to be declared there to run at
// all. A slot ending in _data is not a test itself but supplies the rows for the slot whose name
// it extends.
class TestSaving : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void foldersAreRemembered();
    void saveRepairedInEachFormat_data();
    void saveRepairedInEachFormat();
    void selectionDecidesAndNothingToSave();
    void overwritePrompt_data();
    void overwritePrompt();
    void cancelCountsWhatWasWritten();
    void namesOfOneRun_data();
    void namesOfOneRun();
    void cancelledRunsSaySo_data();
    void cancelledRunsSaySo();
    void sixteenBitJpegIsScaled();
    void loadedPhotosAreNeverOverwritten();
    void saveThumbnails();
    void batchExportBothIntoSubfolders();
    void batchExportKeepsSameNamedPhotosApart();
    void batchExportRefusalsAndCancel();

private:
    // Loads `names` (PNG files) and gives the records at `repaired` a repaired image.
    void loadRepaired(const QStringList& names, const QList<int>& repaired, int type = CV_8UC3);
    QString outDir(const QString& name);

    // Holds the generated photo files. It is shared by the tests, so a name used twice is simply
    // written again.
    QTemporaryDir photos;
    QTemporaryDir out;
    // Owned by this class: filled through reopenWindow() and deleted in cleanup().
    QuillonPhotoRepair* window = nullptr;
};

// Runs before each test and each data row. The settings are renewed before the window is built, so
// that the window cannot start with a folder or format left by the test before.
void TestSaving::init()
{
    useFreshSettings();
    QVERIFY(reopenWindow(window));
}

// Runs after a failed test too, as a failing check only returns from the test function. The
// pointer is cleared so that the next reopenWindow() does not meet a deleted window.
void TestSaving::cleanup()
{
    delete window;
    window = nullptr;
}

// Creates the folder under the output directory if needed and returns its path. What an earlier
// call with the same name left there stays, which is why data-driven tests put the row's value
// into the name.
QString TestSaving::outDir(const QString& name)
{
    const QString path = out.filePath(name);
    QDir().mkpath(path);
    return path;
}

// The numbers in `repaired` are rows of the window's list, so they match positions in `names` only
// if the list was empty before. Call it once per window.
void TestSaving::loadRepaired(const QStringList& names, const QList<int>& repaired, int type)
{
    QStringList paths;
    for (const QString& name : names) {
        const QString path = photos.filePath(name);
        // The bytes are PNG whatever the suffix says, so "holiday.2023.heic" tests the naming and
        // not a HEIC reader. The count of paths so far varies the pattern from photo to photo.
        writeFile(path, encode(patternImage(24, 16, paths.size()), ".png"));
        paths << path;
    }
    window->addFiles(paths);
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    for (int row : repaired) {
        // 64 x 48 differs from the 24 x 16 of the file on disk, so a test can tell from the size
        // which of the two pictures was written. The row varies the pattern.
        window->entries[row].repairedImage = patternImage(64, 48, row, type);
        window->entries[row].isRepaired = true;
    }
}

// Each folder picker opens where the user last chose one for its command.
void TestSaving::foldersAreRemembered()
{
    loadRepaired({"r1.png"}, {0});
    const QString saved = outDir("saved");
    ModalAnswerer answerer;
    answerer.folder(saved).box();
    window->onSave();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes.last().title, QString("Save Complete"));

    answerer.cancel(); // Save Thumbnails asks for its folder where Save Repaired left off
    window->exportFormatCombo->setCurrentIndex(2);
    window->onSaveThumbnail();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.dialogFolders.last(), QDir(saved).absolutePath());

    // Only the window is replaced and useFreshSettings() is not called again, so the folder has to
    // be remembered outside the window object.
    QVERIFY(reopenWindow(window)); // and so does the next run of the program
    loadRepaired({"r2.png"}, {0});
    answerer.cancel();
    window->onSave();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.dialogFolders.last(), QDir(saved).absolutePath());
}

// The combo index is tied to the order of the formats in the window's list; reordering that list
// means changing these rows and the setCurrentIndex() calls in the other tests.
void TestSaving::saveRepairedInEachFormat_data()
{
    QTest::addColumn<int>("comboIndex");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("jpg") << 0 << "jpg";
    QTest::newRow("png") << 1 << "png";
    QTest::newRow("bmp") << 2 << "bmp";
    QTest::newRow("tiff") << 3 << "tiff";
}

void TestSaving::saveRepairedInEachFormat()
{
    QFETCH(int, comboIndex);
    QFETCH(QString, suffix);
    // Only rows 0 and 1 are repaired and nothing is selected, so the command takes all repaired
    // photos and passes over plain.png.
    loadRepaired({"IMG_0001.JPG", "holiday.2023.heic", "plain.png"}, {0, 1});
    window->exportFormatCombo->setCurrentIndex(comboIndex);
    const QString folder = outDir("formats-" + suffix);
    ModalAnswerer answerer;
    answerer.folder(folder).box();
    window->onSave();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.dialogCaptions.first(), QString("Select save folder"));
    QCOMPARE(answerer.boxes.last().title, QString("Save Complete"));
    QCOMPARE(answerer.boxes.last().text, QString("Saved 2 repaired image(s) as %1").arg(suffix.toUpper()));
    // Only the last suffix is cut off: "holiday.2023.heic" becomes "holiday.2023_repaired",
    // keeping the inner dot.
    QStringList expected{"IMG_0001_repaired." + suffix, "holiday.2023_repaired." + suffix};
    // Sorted to match the folder listing. Capitals come before small letters, so expected[0] is
    // the IMG_0001 file.
    expected.sort();
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
    const cv::Mat back = readImage(QDir(folder).filePath(expected[0]), DecodeAsStored);
    QCOMPARE(back.cols, 64);
    QCOMPARE(back.rows, 48);
}

void TestSaving::selectionDecidesAndNothingToSave()
{
    loadRepaired({"a.png", "b.png", "c.png"}, {0, 2});
    // Row 1 is the one photo without a repaired image. A selection limits the command to itself,
    // so the repaired rows 0 and 2 do not count and the refusal appears.
    window->photoList->item(1)->setSelected(true);
    ModalAnswerer answerer;
    answerer.box();
    window->onSave();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes.first().title, QString("No Files to Save"));
    QCOMPARE(answerer.boxes.first().text, QString("No repaired files selected or available to save.\n\n"
                                                  "Please select files that have been repaired successfully."));

    window->photoList->item(2)->setSelected(true);
    const QString folder = outDir("selected");
    answerer.folder(folder).box();
    window->onSave();
    QTRY_VERIFY(answerer.done());
    // a.png is repaired as well but not selected, so its file must be missing here.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"c_repaired.jpg"});

    answerer.cancel(); // a cancelled folder dialog ends silently
    window->onSave();
    QTRY_VERIFY(answerer.done());
    // The answerer keeps its records across runs: the refusal and the one summary make two, and
    // the cancelled run adds none.
    QCOMPARE(answerer.boxes.size(), 2);
}

// "No" skips the one file and the run still completes with a count of 0, while "Cancel" ends the
// run and gets a different text.
void TestSaving::overwritePrompt_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<QString>("summary");
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true << "Saved 1 repaired image(s) as JPG";
    QTest::newRow("No") << int(QMessageBox::No) << false << "Saved 0 repaired image(s) as JPG";
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false
                            << "Save cancelled.\n0 repaired image(s) were saved as JPG.";
}

void TestSaving::overwritePrompt()
{
    QFETCH(int, answer);
    QFETCH(bool, replaced);
    QFETCH(QString, summary);
    loadRepaired({"p.png"}, {0});
    const QString folder = outDir(QString("prompt-%1").arg(answer));
    writeFile(QDir(folder).filePath("p_repaired.jpg"), "old");
    ModalAnswerer answerer;
    // The first box answers the overwrite question, the second dismisses the summary.
    answerer.folder(folder).box(QMessageBox::StandardButton(answer)).box();
    window->onSave();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes[0].title, QString("File Exists"));
    QCOMPARE(answerer.boxes[0].text, QString("File 'p_repaired.jpg' already exists. Do you want to overwrite it?"));
    // The old content serves as a marker: anything other than "old" means the file was written
    // over.
    QCOMPARE(readFile(QDir(folder).filePath("p_repaired.jpg")) != "old", replaced);
    QCOMPARE(answerer.boxes[1].text, summary);
}

void TestSaving::cancelCountsWhatWasWritten()
{
    // b_repaired.jpg was there before: Cancel at its question ends the run
    // with what was written until then.
    loadRepaired({"a.png", "c.png", "b.png", "d.png"}, {0, 1, 2, 3});
    const QString folder = outDir("cancel");
    writeFile(QDir(folder).filePath("b_repaired.jpg"), "old");
    ModalAnswerer answerer;
    answerer.folder(folder).box(QMessageBox::Cancel).box();
    window->onSave();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes[0].text, QString("File 'b_repaired.jpg' already exists. Do you want to overwrite it?"));
    QCOMPARE(answerer.boxes[1].title, QString("Save Cancelled"));
    QCOMPARE(answerer.boxes[1].text, QString("Save cancelled.\n2 repaired image(s) were saved as JPG."));
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
             QStringList({"a_repaired.jpg", "b_repaired.jpg", "c_repaired.jpg"}));
    QCOMPARE(readFile(QDir(folder).filePath("b_repaired.jpg")), QByteArray("old"));
    // Row 2 is b.png, whose question was cancelled; a photo is marked as saved only if its own
    // file was written.
    QVERIFY(window->photoEntries().at(0).resultSaved && !window->photoEntries().at(2).resultSaved);
}

// Two rules meet in these rows. A clash with a file from before the run raises a question, while a
// clash with a name the run itself has used gets the next free number without one. The expected
// lists are in sorted order, where "-" comes before ".", so "a_repaired-2.jpg" stands ahead of
// "a_repaired.jpg".
void TestSaving::namesOfOneRun_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("photos");
    QTest::addColumn<QStringList>("before"); // files in the folder before the run
    QTest::addColumn<QStringList>("asked");  // the names asked about
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("dots in the name") << "save" << QStringList{"IMG 2019.05.12 beach.JPG", "IMG 2019.05.12 park.JPG"}
                                      << QStringList() << QStringList()
                                      << QStringList{"IMG 2019.05.12 beach_repaired.jpg", "IMG 2019.05.12 park_repaired.jpg"};
    QTest::newRow("one name, two photos") << "save" << QStringList{"IMG 2019.05.12 beach.JPG", "IMG 2019.05.12 beach.heic"}
                                          << QStringList() << QStringList()
                                          << QStringList{"IMG 2019.05.12 beach_repaired-2.jpg",
                                                         "IMG 2019.05.12 beach_repaired.jpg"};
    // Names are compared without regard to case, so the three photos count as one name and get no
    // number, -2 and -3 in list order. Otherwise they would replace each other on a file system
    // that ignores case.
    QTest::newRow("names that differ in case") << "save" << QStringList{"Trip.png", "trip.png", "TRIP.tif"}
                                               << QStringList() << QStringList()
                                               << QStringList{"TRIP_repaired-3.jpg", "Trip_repaired.jpg",
                                                              "trip_repaired-2.jpg"};
    QTest::newRow("a file from before, then the run's own") << "save" << QStringList{"a.png", "a.tif"}
                                                            << QStringList{"a_repaired.jpg"}
                                                            << QStringList{"a_repaired.jpg"}
                                                            << QStringList{"a_repaired-2.jpg", "a_repaired.jpg"};
    // a.png takes the free a_repaired.jpg. For a.tif, -2 is already on disk, so it moves on to -3
    // and the older file is neither asked about nor touched.
    QTest::newRow("a numbered name from before is passed over") << "save" << QStringList{"a.png", "a.tif"}
                                                                << QStringList{"a_repaired-2.jpg"} << QStringList()
                                                                << QStringList{"a_repaired-2.jpg", "a_repaired-3.jpg",
                                                                               "a_repaired.jpg"};
    QTest::newRow("thumbnails") << "thumbnails" << QStringList{"x.1.png", "x.1.tif"} << QStringList() << QStringList()
                                << QStringList{"x.1_thumb-2.png", "x.1_thumb.png"};
}

void TestSaving::namesOfOneRun()
{
    QFETCH(QString, command);
    QFETCH(QStringList, photos);
    QFETCH(QStringList, before);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, expected);
    QList<int> all;
    for (int row = 0; row < photos.size(); ++row)
        all << row;
    loadRepaired(photos, all);
    for (int row = 0; row < photos.size(); ++row) {
        // Without a preview there would be no thumbnail to save for this row, so a plain picture
        // stands in.
        if (window->entries[row].preview.isNull()) // a suffix whose reader takes no PNG bytes
            window->entries[row].preview = CompactPicture(QImage(16, 16, QImage::Format_RGB888));
    }
    const QString folder = outDir(QString("names-%1").arg(QTest::currentDataTag()));
    for (const QString& name : before)
        writeFile(QDir(folder).filePath(name), "old");
    ModalAnswerer answerer;
    answerer.folder(folder);
    for (int i = 0; i < asked.size(); ++i)
        answerer.box(QMessageBox::Yes);
    // One more answer for the summary that follows the questions.
    answerer.box();
    if (command == "save")
        window->onSave();
    else
        window->onSaveThumbnail();
    QTRY_VERIFY(answerer.done());
    QVERIFY2(answerer.unexpected.isEmpty(), qPrintable(answerer.unexpected.join(", ")));
    // An exact count, so a question that the row does not list fails the test.
    QCOMPARE(answerer.boxes.size(), asked.size() + 1);
    for (int i = 0; i < asked.size(); ++i)
        QCOMPARE(answerer.boxes[i].text, QString("File '%1' already exists. Do you want to overwrite it?").arg(asked[i]));
    QCOMPARE(answerer.boxes.last().title, QString("Save Complete"));
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
    // Files from before are replaced only where the user said so.
    for (const QString& name : before)
        QCOMPARE(readFile(QDir(folder).filePath(name)) == "old", !asked.contains(name));
}

void TestSaving::cancelledRunsSaySo_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text"); // %1: the files written; the export's folder follows
    QTest::newRow("save repaired") << "save" << "Save Cancelled"
                                   << "Save cancelled.\n%1 repaired image(s) were saved as JPG.";
    QTest::newRow("save thumbnails") << "thumbnails" << "Save Cancelled" << "Save cancelled.\n%1 thumbnail(s) were saved.";
    QTest::newRow("batch export") << "export" << "Export Cancelled" << "Export cancelled.\n%1 file(s) were written to:\n";
}

// The number in the message is checked against the files really on disk, since how many writes
// finish before the cancel takes effect varies from run to run.
void TestSaving::cancelledRunsSaySo()
{
    QFETCH(QString, command);
    QFETCH(QString, title);
    QFETCH(QString, text);
    const int count = 16;
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QString("big%1.png").arg(i);
    loadRepaired(names, {});
    // Pictures large enough that their writes are still under way when
    // Cancel comes.
    for (int row = 0; row < count; ++row) {
        const cv::Mat pixels = patternImage(1600, 1200, row);
        window->entries[row].repairedImage = pixels;
        window->entries[row].isRepaired = true;
        // This QImage constructor borrows the pixels without copying them. They outlive the loop
        // body because repairedImage shares the same reference-counted buffer. The row length is
        // passed explicitly, as QImage would otherwise assume rows padded to 4 bytes.
        window->entries[row].preview =
            CompactPicture(QImage(pixels.data, pixels.cols, pixels.rows, int(pixels.step), QImage::Format_RGB888));
    }
    const QString folder = outDir("cancelled-" + command);

    // Cancel as soon as the run has begun.
    QTimer canceller;
    // With interval 0 the timer fires whenever the event loop gets a turn, so it keeps looking at
    // commandRunning until the run has begun. It has to be started before the command is called.
    canceller.setInterval(0);
    connect(&canceller, &QTimer::timeout, [&] {
        if (window->commandRunning) {
            // Stopped before the click, so that Cancel is pressed just once.
            canceller.stop();
            QTest::mouseClick(window->cancelButton, Qt::LeftButton);
        }
    });
    canceller.start();
    ModalAnswerer answerer;
    // Only the export shows an options dialog ahead of the folder picker. It is accepted with its
    // defaults, which put the files straight into the folder, where the count below finds them.
    if (command == "export")
        answerer.custom([](QWidget* widget) { qobject_cast<QDialog*>(widget)->accept(); });
    answerer.folder(folder).box();
    if (command == "save")
        window->onSave();
    else if (command == "thumbnails")
        window->onSaveThumbnail();
    else
        window->onBatchExport();
    QTRY_VERIFY(answerer.done());
    QVERIFY2(answerer.unexpected.isEmpty(), qPrintable(answerer.unexpected.join(", ")));
    // A timer still active would mean that Cancel was never clicked.
    QVERIFY(!canceller.isActive());

    const int written = QDir(folder).entryList(QDir::Files).size();
    QVERIFY2(written < count, qPrintable(QString::number(written)));
    QCOMPARE(answerer.boxes.last().title, title);
    // The folder is appended after arg(), so a percent sign in the path cannot be taken for a
    // placeholder.
    QCOMPARE(answerer.boxes.last().text, text.arg(written) + (command == "export" ? folder : QString()));
}

// JPEG output here has 8 bits per channel, so 16-bit values must be scaled down.
void TestSaving::sixteenBitJpegIsScaled()
{
    loadRepaired({"deep.png"}, {0}, CV_16UC3);
    const QString folder = outDir("sixteen");
    ModalAnswerer answerer;
    answerer.folder(folder).box();
    window->onSave();
    QTRY_VERIFY(answerer.done());
    const cv::Mat back = readImage(QDir(folder).filePath("deep_repaired.jpg"), DecodeAsStored);
    QCOMPARE(back.depth(), CV_8U);
    cv::Mat expected;
    // 65535 / 257 = 255, so the full 16-bit range maps exactly onto the 8-bit one.
    window->photoEntries().at(0).repairedImage.convertTo(expected, CV_8U, 1.0 / 257.0);
    // The L1 norm sums the differences over 64 x 48 x 3 = 9216 samples; dividing gives the mean
    // error per sample. The limit of 16 leaves room for JPEG loss.
    QVERIFY(cv::norm(expected, back, cv::NORM_L1) / double(back.total() * 3) < 16.0);
}

void TestSaving::loadedPhotosAreNeverOverwritten()
{
    // The photo "x_repaired.jpg" is loaded too, and "x.png" would be saved over it.
    const QString original = photos.filePath("x_repaired.jpg");
    const QByteArray originalBytes = jpeg(20, 20);
    writeFile(original, originalBytes);
    const QString x = photos.filePath("x.png");
    writeFile(x, encode(patternImage(8, 8), ".png"));
    window->addFiles({x, original});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    // isRepaired is not set here, yet both photos are expected in the count: having a repaired
    // image is enough to be saved.
    window->entries[0].repairedImage = patternImage(32, 32);
    window->entries[1].repairedImage = patternImage(32, 32);

    ModalAnswerer answerer;
    // Saving into the photos' own folder is what makes the clash possible.
    answerer.folder(photos.path()).box();
    window->onSave();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes.size(), 1); // no overwrite prompt for a loaded photo
    QCOMPARE(answerer.boxes[0].text, QString("Saved 2 repaired image(s) as JPG"));
    QCOMPARE(readFile(original), originalBytes);
    QVERIFY(QFile::exists(photos.filePath("x_repaired_repaired.jpg")));
    QVERIFY(QFile::exists(photos.filePath("x_repaired-2.jpg"))); // x.png's, beside the loaded photo
}

void TestSaving::saveThumbnails()
{
    loadRepaired({"t1.png", "t2.png"}, {0});
    window->entries[1].preview = CompactPicture(); // repaired or not, only a preview counts
    window->entries[1].repairedImage = patternImage(8, 8);
    // Selects BMP for repaired images; the thumbnail is still expected as PNG.
    window->exportFormatCombo->setCurrentIndex(2);

    window->photoList->item(1)->setSelected(true);
    ModalAnswerer answerer;
    answerer.box();
    window->onSaveThumbnail();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes[0].title, QString("No Thumbnails to Save"));
    QCOMPARE(answerer.boxes[0].text,
             QString("No thumbnails selected or available to save.\n\nPlease select files that have thumbnails."));

    // With no selection all photos are considered again, and t2.png is passed over for lack of a
    // preview.
    window->photoList->clearSelection();
    const QString folder = outDir("thumbs");
    answerer.folder(folder).box();
    window->onSaveThumbnail();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes.last().text, QString("Saved 1 thumbnail(s)"));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"t1_thumb.png"});
    // 24 x 16 scaled by 5 gives 120 x 80. The repaired image of this photo is 64 x 48 and would
    // give 120 x 90, so the size also shows that the thumbnail comes from the photo.
    QCOMPARE(QImage(QDir(folder).filePath("t1_thumb.png")).size(), QSize(120, 80)); // the photo's shape
}

void TestSaving::batchExportBothIntoSubfolders()
{
    loadRepaired({"e1.png", "e2.png"}, {0});
    const QString folder = outDir("export-both");
    QString countLabel;
    ModalAnswerer answerer;
    answerer.custom([&](QWidget* widget) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        QCOMPARE(dialog->windowTitle(), QString("Batch Export Options"));
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (label->text().endsWith("file(s)"))
                countLabel = label->text();
        }
        // Index 2 exports repaired images and thumbnails together, and the check box sorts them
        // into subfolders. Index 0, used in the second run, exports repaired images only.
        dialog->findChild<QComboBox*>()->setCurrentIndex(2);
        dialog->findChild<QCheckBox*>()->setChecked(true);
        dialog->accept();
    });
    answerer.folder(folder).box();
    window->onBatchExport();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(countLabel, QString("Export 2 file(s)"));
    QCOMPARE(answerer.dialogCaptions.last(), QString("Select export folder"));
    QCOMPARE(answerer.boxes.last().title, QString("Export Complete"));
    // One repaired image and two thumbnails: e2.png has no repaired image but does have a preview.
    QCOMPARE(answerer.boxes.last().text, QString("Exported 3 file(s) to:\n%1").arg(folder));
    QCOMPARE(QDir(folder + "/Repaired").entryList(QDir::Files), QStringList{"e1_repaired.jpg"});
    QCOMPARE(QDir(folder + "/Thumbnails").entryList(QDir::Files), QStringList({"e1_thumb.png", "e2_thumb.png"}));

    // A second run never replaces the first one's files: its own get the
    // next free names, without a question.
    const QString repaired = folder + "/Repaired/e1_repaired.jpg";
    writeFile(repaired, "stale");
    answerer.custom([](QWidget* widget) {
        qobject_cast<QDialog*>(widget)->findChild<QComboBox*>()->setCurrentIndex(0);
        qobject_cast<QDialog*>(widget)->findChild<QCheckBox*>()->setChecked(true);
        qobject_cast<QDialog*>(widget)->accept();
    });
    answerer.folder(folder).box();
    window->onBatchExport();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes.last().text, QString("Exported 1 file(s) to:\n%1").arg(folder));
    QCOMPARE(readFile(repaired), QByteArray("stale"));
    // The width of 64 confirms that the numbered file holds the repaired image.
    QCOMPARE(readImage((folder + "/Repaired/e1_repaired-2.jpg"), DecodeColour).cols, 64);
}

void TestSaving::batchExportKeepsSameNamedPhotosApart()
{
    loadRepaired({"a.png", "a.tif"}, {0, 1});
    // PNG is lossless, which the exact pixel comparison at the end relies on.
    window->exportFormatCombo->setCurrentIndex(1);
    const QString folder = outDir("export-same-name");
    ModalAnswerer answerer;
    answerer.custom([](QWidget* widget) { qobject_cast<QDialog*>(widget)->accept(); });
    answerer.folder(folder).box();
    window->onBatchExport();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes.last().text, QString("Exported 2 file(s) to:\n%1").arg(folder));
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList({"a_repaired-2.png", "a_repaired.png"}));
    // Shows that the numbered file holds the second photo's picture, not a second copy of the
    // first. The two differ because loadRepaired() varies the pattern by row.
    QCOMPARE(readImage(QDir(folder).filePath("a_repaired-2.png"), DecodeColour).at<cv::Vec3b>(5, 5),
             window->photoEntries().at(1).repairedImage.at<cv::Vec3b>(5, 5));
}

void TestSaving::batchExportRefusalsAndCancel()
{
    loadRepaired({"r1.png"}, {});
    // Neither a repaired image nor a preview is left, so without a selection the export has
    // nothing to offer and refuses before showing its options.
    window->entries[0].preview = CompactPicture();
    ModalAnswerer answerer;
    answerer.box();
    window->onBatchExport();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes.last().title, QString("No Files to Export"));
    QCOMPARE(answerer.boxes.last().text, QString("Please select files to export."));

    // Selected, it counts even with nothing to write, and yields no file.
    window->photoList->item(0)->setSelected(true);
    const QString folder = outDir("export-nothing");
    answerer.custom([](QWidget* widget) { qobject_cast<QDialog*>(widget)->accept(); }).folder(folder).box();
    window->onBatchExport();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.boxes.last().text, QString("Exported 0 file(s) to:\n%1").arg(folder));

    answerer.cancel(); // the options dialog rejected: nothing more
    window->onBatchExport();
    QTRY_VERIFY(answerer.done());
    // The options dialog being the last one recorded shows that no folder picker opened after it
    // was rejected.
    QCOMPARE(answerer.dialogCaptions.last(), QString("Batch Export Options"));
    QVERIFY(answerer.unexpected.isEmpty());
}

// Supplies main(), which creates the application object and runs the slots. The .moc file has to
// be included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSaving)
#include "test_saving.moc"
