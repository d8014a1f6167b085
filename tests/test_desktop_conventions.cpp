// What a user of a desktop photo tool expects of the window: drag and drop,
// files named at start, shortcuts, remembered settings, nothing lost by a
// click, honest messages and a layout that fits.
#include "elided_label.h"
#include "fixtures.h"
#include "english_plurals.h"
#include "modal_answerer.h"
#include "photo_paths.h"
#include "quillon_photo_repair.h"
#include "window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QtTest>
#include "image_decoding.h"

using namespace Fixtures;

namespace {

// The caller owns the result, which has no parent. The drop test holds it in a unique_ptr that
// outlives the events, because a QDropEvent only keeps the pointer.
QMimeData* urlsMime(const QStringList& paths)
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    mime->setUrls(urls);
    return mime;
}

// Answers the boxes of a cancelled batch: the "Cancelling" box is left for
// the program to close (it may close before anyone sees it), any other gets OK.
ModalAnswerer::Handler leaveCancellingBox()
{
    // The cast gives null for a window that is not a message box, and such a window is left alone.
    // Any box other than "Cancelling" must offer an OK button, since the click goes straight to
    // it.
    return [](QWidget* widget) {
        if (widget->windowTitle() == "Cancelling")
            return;
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            box->button(QMessageBox::Ok)->click();
    };
}

// Captures the URLs the program asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Each URL is kept in the order received, so a test can check both how many were opened and
    // which ones.
    QList<QUrl> opened;
public slots:
    // This has to be a real slot: QDesktopServices::setUrlHandler() finds it by its name "open"
    // through the meta-object.
    void open(const QUrl& url) { opened << url; }
};

} // namespace

// QtTest runs the private slots in the order declared here, with init() and cleanup() around each
// test and each data row, so every row gets a window of its own. A slot ending in _data supplies
// the rows of the slot named before the suffix. The tests read and set the window's own members,
// so renaming a widget or entry field there breaks them here.
class TestDesktopConventions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dropFilesAndFolders();
    void argumentsAtStart();
    void shortcuts();
    void settingsRestoredInASecondWindow();
    void unsavedResultsQuestion_data();
    void unsavedResultsQuestion();
    void yesAndNoToAll_data();
    void yesAndNoToAll();
    void cancelSummaryAfterTheCancellingBox();
    void countedTextsReadAsEnglish_data();
    void countedTextsReadAsEnglish();
    void thumbnailSizedResult();
    void rowFollowsItsResult();
    void emptyAndUnreadableFilesSaySo_data();
    void emptyAndUnreadableFilesSaySo();
    void compareWithTheDamagedFile();
    void statusFollowsTheKeys();
    void actualSizeShowsThePhotoItself_data();
    void actualSizeShowsThePhotoItself();
    void bottomRowFitsAt1280();
    void aboutDialogDrawsWhole();

private:
    QString file(const QString& name, const QByteArray& bytes);
    // Callers that need several photos pass different seeds, so that the pictures differ and not
    // just their names.
    QString png(const QString& name, int seed = 0) { return file(name, encode(patternImage(24, 16, seed), ".png")); }
    void giveResult(int row);
    void runBatch();

    // One folder serves all the tests and goes away with this object. Files written by one test
    // are still there in the next, which is why the data-driven tests that save results put a tag
    // of their row into their file names.
    QTemporaryDir dir;
    // Set by reopenWindow() in init() and deleted in cleanup(). A test that reopens the window
    // goes on with the new one through this same pointer.
    QuillonPhotoRepair* window = nullptr;
};

void TestDesktopConventions::initTestCase()
{
    // A failure in initTestCase() makes QtTest skip all the tests, so none runs without a folder
    // to write to.
    QVERIFY(dir.isValid());
}

void TestDesktopConventions::init()
{
    // The settings come first because a new window takes up what is stored, as
    // settingsRestoredInASecondWindow() shows. In the other order a test would start with the
    // quality, format or size an earlier one left behind.
    useFreshSettings();
    QVERIFY(reopenWindow(window));
}

// QtTest calls this after a failed check too, so a failing test does not leave its window to the
// next. The pointer is cleared because init() passes it to reopenWindow(), which must not meet a
// deleted window.
void TestDesktopConventions::cleanup()
{
    delete window;
    window = nullptr;
}

QString TestDesktopConventions::file(const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    // The name may hold folders, as in "dropped/day two/scan.png". They are created first, because
    // opening a file for writing does not create its parent folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeFile(path, bytes);
    return path;
}

// Plants a finished repair without running one, so the save and question tests stay quick and do
// not depend on what a repair yields. The picture and the flag are set together, as for a row that
// was repaired. The row must exist, and it also seeds the picture, so the results of different
// rows differ.
void TestDesktopConventions::giveResult(int row)
{
    window->entries[row].repairedImage = patternImage(64, 48, row);
    window->entries[row].isRepaired = true;
}

// Queue the answers on a ModalAnswerer before calling this, because the box that ends a batch can
// open during the wait. The wait also relies on the click having set isRepairing by the time it
// returns: the macro tests the condition first, and a flag still false would end it at once.
void TestDesktopConventions::runBatch()
{
    QTest::mouseClick(window->repairAllButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isRepairing, 60000);
}

void TestDesktopConventions::dropFilesAndFolders()
{
    // This photo is in the list before the drop and is dropped again below, to show that a photo
    // already listed is not added twice.
    window->addFiles({png("already.png")});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    const QString folder = dir.filePath("dropped");
    // In plain character order IMG_10 comes before IMG_2, since '1' sorts before '2'. The list
    // expected below has IMG_2 first, so numbers inside names are compared by value, and a
    // folder's own photos come before those of its subfolders. The capital .JPG has to count as a
    // photo too.
    file("dropped/IMG_10.jpg", jpeg(32, 24));
    file("dropped/IMG_2.JPG", jpeg(32, 24, 1));
    file("dropped/notes.txt", "not a photo");
    file("dropped/day two/scan.png", encode(patternImage(8, 8), ".png"));
    const QString loose = png("loose.png", 3);
    const QString text = file("readme.txt", "text");

    // An old batch result is put here by hand, so that the "Ready" checked after the drop proves
    // the drop reset it.
    window->statusLabel->setText(QString::fromUtf8("Finished \u2013 1 successful out of 1"));
    std::unique_ptr<QMimeData> mime(urlsMime({folder, loose, text, dir.filePath("already.png")}));
    // Drag and drop events of an item view arrive at its viewport, not at the list widget itself,
    // so they are sent there.
    QWidget* target = window->photoList->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());

    // Added after what was there, folders walked in name order, each photo once.
    QStringList names;
    for (const PhotoEntry& entry : window->photoEntries())
        names << QDir(dir.path()).relativeFilePath(entry.filePath);
    QCOMPARE(names, QStringList({"already.png", "dropped/IMG_2.JPG", "dropped/IMG_10.jpg",
                                 "dropped/day two/scan.png", "loose.png"}));
    QCOMPARE(window->photoList->count(), 5);
    QVERIFY(window->photoList->item(1)->text().startsWith("IMG_2.JPG [JPEG]\n"));
    // Of what was dropped, three photos in the folder and loose.png are new, which makes 4. The
    // two left out are notes.txt, found while walking the folder, and readme.txt. The repeated
    // already.png is in neither number.
    QVERIFY(window->statusBar()->currentMessage().startsWith("Added 4 photo(s); 2 file(s) that are not photos"));
    QVERIFY(window->repairAllButton->isEnabled());
    QCOMPARE(window->statusLabel->text(), QString("Ready")); // a new list, a fresh status

    // Text without file names is refused.
    QMimeData words;
    // Plain text gives mime data without URLs, which is what the refusal depends on.
    words.setText("hello");
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &words, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &refused);
    QVERIFY(!refused.isAccepted());
}

void TestDesktopConventions::argumentsAtStart()
{
    const QString photo = png("start.png");
    const QString folder = dir.filePath("start-folder");
    file("start-folder/a.jpg", jpeg(16, 16));
    const QString dashed = png("-dashed.png", 2);
    const QStringList arguments{"quillon-photo-repair", photo, "--some-toolkit-option", folder, "--", dashed};
    // The program's own name, the unknown option and the bare "--" are dropped, and the remaining
    // paths keep their order, a folder standing as itself. Folders are only walked later, by
    // openPaths().
    QCOMPARE(pathsFromArguments(arguments), QStringList({photo, folder, dashed}));

    window->openPaths(pathsFromArguments(arguments));
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    // The loose photo, the one photo in the folder and the last path make three. Entry 1 is the
    // folder's photo, so a folder's contents take the folder's place in the order.
    QCOMPARE(window->photoEntries().size(), 3);
    QCOMPARE(window->photoEntries().at(1).filePath, dir.filePath("start-folder/a.jpg"));
    QCOMPARE(window->statusLabel->text(), QString("Ready"));

    // A path that does not exist is named in full in the status bar and leaves the list as it was,
    // hence still three entries.
    window->openPaths({dir.filePath("gone.jpg")});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    QVERIFY(window->statusBar()->currentMessage().contains("not found: " + dir.filePath("gone.jpg")));
    QCOMPARE(window->photoEntries().size(), 3);
}

void TestDesktopConventions::shortcuts()
{
    // Qt only fires a window's shortcuts while that window is active, so key presses sent before
    // the activation has happened would do nothing.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    window->addFiles({png("k0.png"), png("k1.png", 1), png("k2.png", 2)});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread

    // The menus show every shortcut.
    QHash<QString, QKeySequence> shown;
    // Collected by the menu text, ampersand included. An action that is missing or renamed gives
    // an empty key sequence from value() below, which matches none of the expected keys and so
    // fails the comparison.
    for (QAction* menu : window->menuBar()->actions()) {
        for (QAction* action : menu->menu()->actions())
            shown.insert(action->text(), action->shortcut());
    }
    QCOMPARE(shown.value("&Add Photos..."), QKeySequence("Ctrl+O"));
    QCOMPARE(shown.value("Select &All"), QKeySequence("Ctrl+A"));
    QCOMPARE(shown.value("&Remove Selected"), QKeySequence(Qt::Key_Delete));
    QCOMPARE(shown.value("&Save Repaired..."), QKeySequence("Ctrl+S"));
    QCOMPARE(shown.value("Batch &Export..."), QKeySequence("Ctrl+E"));
    QCOMPARE(shown.value("User Manual"), QKeySequence(Qt::Key_F1));
    QCOMPARE(shown.value("&Cancel Repair"), QKeySequence(Qt::Key_Escape));
    QCOMPARE(shown.value("&Compare with Damaged File"), QKeySequence(Qt::Key_C));

    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(window->photoList->selectedItems().size(), 3);
    QVERIFY(window->selectAllCheck->isChecked());

    // Only the middle row is selected, so after Delete the third photo has to move up to index 1.
    // No question comes up, because none of the rows holds a repair yet.
    window->photoList->clearSelection();
    window->photoList->item(1)->setSelected(true);
    QTest::keyClick(window, Qt::Key_Delete);
    QCOMPARE(window->photoEntries().size(), 2);
    QCOMPARE(QFileInfo(window->photoEntries().at(1).filePath).fileName(), QString("k2.png"));
    QCOMPARE(window->photoList->count(), 2);

    // After each box the window is made active again, as a user's click would.
    const auto activate = [this] {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
    };
    ModalAnswerer answerer;
    // The answers are used in this order: the file dialog of Ctrl+O is cancelled, then one box
    // each is closed for Ctrl+S and Ctrl+E.
    answerer.cancel().box().box();
    QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
    // value() gives an empty entry while nothing has been recorded, so the check can be repeated
    // until the dialog has come up. Plain indexing would read past the end of the list.
    QTRY_COMPARE(answerer.dialogCaptions.value(0), QString("Select images"));
    activate();
    window->photoList->clearSelection();
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(answerer.boxes.value(0).title, QString("No Files to Save"));
    activate();
    // With no repaired picture in either row, the previews are emptied as well, so that the export
    // is left with nothing to write and says so.
    window->entries[0].preview = CompactPicture();
    window->entries[1].preview = CompactPicture();
    QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier);
    QTRY_COMPARE(answerer.boxes.value(1).title, QString("No Files to Export"));
    QVERIFY(answerer.unexpected.isEmpty());
    activate();

    UrlCatcher catcher;
    // Catches file URLs for the length of one key press, so the manual does not open in a browser
    // during the test. The handler is taken out before the checks, because a failing QCOMPARE
    // returns at once and would leave Qt calling a catcher that no longer exists.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QTest::keyClick(window, Qt::Key_F1);
    QDesktopServices::unsetUrlHandler("file");
    QCOMPARE(catcher.opened.size(), 1);
    QVERIFY(catcher.opened.first().path().endsWith("user-manual.html"));

    // Esc stops a running batch.
    QStringList slow;
    // Four files of 12 megapixels each keep the batch busy long enough for Esc to arrive while it
    // still runs.
    const QByteArray big = jpeg(4000, 3000, 5);
    for (int i = 0; i < 4; ++i)
        slow << file(QString("esc%1.jpg").arg(i), big);
    window->addFiles(slow);
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    // Two answers, because two boxes come up: "Cancelling", which the handler leaves alone, and
    // then the summary, which gets OK.
    answerer.custom(leaveCancellingBox()).custom(leaveCancellingBox());
    QTest::mouseClick(window->repairAllButton, Qt::LeftButton);
    activate();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); // wherever the focus went
    // Checked without waiting, so the Esc key has to reach the cancel command and set this text
    // before keyClick() returns.
    QCOMPARE(window->statusLabel->text(), QString("Cancelling..."));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isRepairing, 60000);
    QTRY_COMPARE(answerer.boxes.last().title, QString("Repair Cancelled"));
}

void TestDesktopConventions::settingsRestoredInASecondWindow()
{
    const QString folder = dir.filePath("remembered");
    const QString photo = file("remembered/one.png", encode(patternImage(8, 8), ".png"));
    ModalAnswerer answerer;
    // Picking a photo in this folder is what makes the window remember it. The second window's
    // dialog is later expected to open there.
    answerer.custom([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        dialog->setDirectory(folder);
        ModalAnswerer::typeAndAccept(dialog, photo);
    });
    window->onAddFiles();
    QTRY_VERIFY(answerer.done());
    window->qualitySpin->setValue(70);
    window->exportFormatCombo->setCurrentIndex(window->exportFormatCombo->findData("png"));
    window->resize(1100, 760);
    // The resize has to reach the layout before the panes are measured. Sizes read too early would
    // still add up to the old width.
    QTRY_COMPARE(window->centralWidget()->width(), 1100);
    const int panes = window->splitter->sizes().value(0) + window->splitter->sizes().value(1);
    // QSplitter scales the sizes it is given when they do not add up to its width. Taking the
    // second pane as the rest of the measured sum keeps the first at exactly 300.
    window->splitter->setSizes({300, panes - 300});
    QTRY_COMPARE(window->splitter->sizes().value(0), 300);
    drainPostedEvents();
    // The width is read again after pending events have run, because this settled value is what
    // the second window has to restore.
    const int left = window->splitter->sizes().value(0);
    // The first window is gone after this, and the pointer stands for the second. Everything
    // checked below can therefore only come from the stored settings.
    QVERIFY(reopenWindow(window));
    QCOMPARE(window->exportFormat, QString("png"));
    QCOMPARE(window->exportFormatCombo->currentData().toString(), QString("png"));
    QCOMPARE(window->quality, 70);
    QCOMPARE(window->qualitySpin->value(), 70);
    // PNG has no quality setting, so the field is disabled, yet the 70 chosen earlier is still
    // kept and shown.
    QVERIFY(!window->qualitySpin->isEnabled());
    QCOMPARE(window->size(), QSize(1100, 760));
    QTRY_COMPARE(window->splitter->sizes().value(0), left);

    QString openedIn;
    // Only notes the folder the dialog opened in, then rejects it, so nothing is added. The path
    // is copied out for the check because the dialog is gone by then.
    answerer.custom([&](QWidget* widget) {
        openedIn = qobject_cast<QFileDialog*>(widget)->directory().absolutePath();
        static_cast<QDialog*>(widget)->reject();
    });
    window->onAddFiles();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(openedIn, QDir(folder).absolutePath());
}

void TestDesktopConventions::unsavedResultsQuestion_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("goesOn");
    // Four commands with three answers each give twelve rows. Save and Discard both let the
    // command go on, and only Cancel stops it.
    for (const char* command : {"clear", "close", "add", "remove"}) {
        QTest::newRow(qPrintable(QString("%1: Save").arg(command))) << command << int(QMessageBox::Save) << true;
        QTest::newRow(qPrintable(QString("%1: Discard").arg(command))) << command << int(QMessageBox::Discard) << true;
        QTest::newRow(qPrintable(QString("%1: Cancel").arg(command))) << command << int(QMessageBox::Cancel) << false;
    }
}

void TestDesktopConventions::unsavedResultsQuestion()
{
    QFETCH(QString, command);
    QFETCH(int, answer);
    QFETCH(bool, goesOn);
    // Drops everything but small letters from the row's name, so "clear: Save" becomes "clearave".
    // The result differs for each row, so their files do not meet in the shared folder.
    const QString tag = QString(QTest::currentDataTag()).remove(QRegularExpression("[^a-z]"));
    window->addFiles({png(tag + "-a.png"), png(tag + "-b.png", 1)});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    // Only the first photo gets a result. The question therefore names one file and speaks of
    // "it", and the second photo is there to become the first when the other is removed.
    giveResult(0);
    const QString out = dir.filePath("saved-" + tag);
    QDir().mkpath(out);
    const QString newPhoto = png(tag + "-new.png", 2);

    ModalAnswerer answerer;
    // The order of these answers is the order in which the windows open: for "add" the file dialog
    // comes before the question, and for Save the question is followed by a folder dialog and the
    // summary box.
    if (command == "add")
        answerer.file(newPhoto);
    answerer.box(QMessageBox::StandardButton(answer));
    if (answer == QMessageBox::Save)
        answerer.folder(out).box();

    bool closed = false;
    if (command == "clear") {
        window->onClearAll();
    } else if (command == "close") {
        closed = window->close();
    } else if (command == "add") {
        window->onAddFiles();
    } else {
        // Row 0 is the one with the unsaved result. Removing the other row would give no reason to
        // ask.
        window->photoList->item(0)->setSelected(true);
        window->onRemoveSelected();
    }
    QTRY_VERIFY(answerer.done());
    QVERIFY2(answerer.unexpected.isEmpty(), qPrintable(answerer.unexpected.join(", ")));

    QCOMPARE(answerer.boxes.first().title, QString("Unsaved Repairs"));
    QVERIFY(answerer.boxes.first().text.contains(tag + "-a.png"));
    QCOMPARE(answerer.boxes.first().informativeText, QString("Save it before it is dropped?")); // one picture
    // The saved name is the photo's base name with "_repaired" and the ending of the export
    // format, JPG here. For Discard and Cancel this file must not exist.
    const QString saved = QDir(out).filePath(tag + "-a_repaired.jpg");
    QCOMPARE(QFile::exists(saved), answer == QMessageBox::Save);

    // Tells whether the first photo is still in place. After a command that went on, the list is
    // empty (clear), starts with the second photo (remove) or holds the newly picked one (add),
    // because a choice in the dialog takes the place of the list, whereas a drop adds to it.
    const bool firstStays = !window->photoEntries().isEmpty()
                            && window->photoEntries().first().filePath == dir.filePath(tag + "-a.png");
    // Closing leaves the list alone, so there the return value of close() shows whether the
    // command went on.
    if (command == "close")
        QCOMPARE(closed, goesOn);
    else
        QCOMPARE(firstStays, !goesOn);
    if (!goesOn)
        QVERIFY(!window->photoEntries().first().repairedImage.empty());

    // Once saved, nothing is asked.
    if (answer == QMessageBox::Save && command == "close") {
        // The closed window still exists and is only hidden. It is shown again and closed a second
        // time, and the number of boxes has to stay the same now that the result has been saved.
        window->show();
        const int boxes = answerer.boxes.size();
        QVERIFY(window->close());
        QCOMPARE(answerer.boxes.size(), boxes);
        QVERIFY(answerer.unexpected.isEmpty());
    }
}

void TestDesktopConventions::yesAndNoToAll_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("written");
    QTest::newRow("Yes to All") << int(QMessageBox::YesToAll) << 3;
    QTest::newRow("No to All") << int(QMessageBox::NoToAll) << 0;
}

void TestDesktopConventions::yesAndNoToAll()
{
    QFETCH(int, answer);
    QFETCH(int, written);
    const QString tag = QString(QTest::currentDataTag()).remove(' ');
    window->addFiles({png(tag + "0.png"), png(tag + "1.png", 1), png(tag + "2.png", 2)});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    const QString out = dir.filePath("all-" + tag);
    QDir().mkpath(out);
    for (int row = 0; row < 3; ++row) {
        giveResult(row);
        // Puts a file in the way of each of the three results, named as the save will name them.
        // Its content "old" later tells a replaced file from one that was kept.
        writeFile(QDir(out).filePath(QString("%1%2_repaired.jpg").arg(tag).arg(row)), "old");
    }

    ModalAnswerer answerer;
    answerer.folder(out).box(QMessageBox::StandardButton(answer)).box();
    window->onSave();
    QTRY_VERIFY(answerer.done());
    QVERIFY(answerer.unexpected.isEmpty());
    QCOMPARE(answerer.boxes.size(), 2); // one question for the three files, then the summary
    QCOMPARE(answerer.boxes[0].title, QString("File Exists"));
    // The "(s)" stays in the text because EnglishPlurals is not installed in this test. Qt itself
    // only fills in the number.
    QCOMPARE(answerer.boxes[1].text, QString("Saved %1 repaired image(s) as JPG").arg(written));
    int replaced = 0;
    // Counts the files whose content has changed on disk, so the number in the summary is checked
    // against what was really written: 3 for "Yes to All", 0 for "No to All".
    for (int row = 0; row < 3; ++row)
        replaced += readFile(QDir(out).filePath(QString("%1%2_repaired.jpg").arg(tag).arg(row))) != "old" ? 1 : 0;
    QCOMPARE(replaced, written);
}

void TestDesktopConventions::cancelSummaryAfterTheCancellingBox()
{
    QStringList slow;
    const QByteArray big = jpeg(4000, 3000, 7);
    for (int i = 0; i < 6; ++i)
        slow << file(QString("cancel%1.jpg").arg(i), big);
    window->addFiles(slow);
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread

    // The summary box finds the "Cancelling" box gone.
    bool cancellingGoneFirst = false;
    // A handler for two boxes in turn. At "Cancelling" it does nothing. At the summary it sets the
    // flag, then takes it back if a "Cancelling" box is still visible. The flag starts as false,
    // so the test also fails if no summary ever appears.
    const ModalAnswerer::Handler leave = leaveCancellingBox();
    const ModalAnswerer::Handler answer = [&](QWidget* widget) {
        if (widget->windowTitle() != "Cancelling") {
            cancellingGoneFirst = true;
            for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
                if (box->windowTitle() == "Cancelling" && box->isVisible())
                    cancellingGoneFirst = false;
            }
        }
        leave(widget);
    };
    ModalAnswerer answerer;
    answerer.custom(answer).custom(answer);
    QTest::mouseClick(window->repairAllButton, Qt::LeftButton);
    // Waits for the first finished file before cancelling, so that the summary has at least one to
    // report. The bar's text then counts files, "1 of 6" for example, rather than a percentage.
    QTRY_VERIFY_WITH_TIMEOUT(window->progressBar->value() >= 1, 60000);
    QVERIFY(window->progressBar->isTextVisible());
    QVERIFY(window->progressBar->text().endsWith(" of 6"));
    QTest::mouseClick(window->cancelButton, Qt::LeftButton);
    QCOMPARE(window->findChild<QMessageBox*>()->windowTitle(), QString("Cancelling"));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isRepairing, 60000);
    QTRY_COMPARE(answerer.boxes.last().title, QString("Repair Cancelled"));
    QVERIFY(cancellingGoneFirst);
    // Files under way at the stop may end whole (one per worker): they count.
    int repaired = 0;
    for (const PhotoEntry& entry : window->photoEntries())
        repaired += entry.isRepaired ? 1 : 0;
    QVERIFY(repaired >= 1);
    // Rebuilds the expected summary from the entries, since how many files finish depends on
    // timing. With 2 finished it reads "2 intact, 4 not attempted." With all 6 finished the second
    // part is left out, so no "0 not attempted" appears.
    QString text = QString("Repair cancelled.\n%1 intact").arg(repaired);
    if (repaired < 6)
        text += QString(", %1 not attempted").arg(6 - repaired);
    QCOMPARE(answerer.boxes.last().text, text + ".");
    // Nothing reads "0%" after the batch.
    QVERIFY(!window->progressBar->isTextVisible());
}

void TestDesktopConventions::countedTextsReadAsEnglish_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one photo") << "Added %n photo(s)" << 1 << "Added 1 photo";
    QTest::newRow("three photos") << "Added %n photo(s)" << 3 << "Added 3 photos";
    QTest::newRow("no photo") << "Removed %n photo(s)" << 0 << "Removed 0 photos";
    QTest::newRow("one file was") << "%n file(s) were successfully repaired." << 1 << "1 file was successfully repaired.";
    QTest::newRow("two files were") << "%n file(s) were not attempted." << 2 << "2 files were not attempted.";
    // The "%1" has to come through untouched, because the caller fills it in with arg() after the
    // translation.
    QTest::newRow("written to") << "%n file(s) were written to:\n%1" << 1 << "1 file was written to:\n%1";
    QTest::newRow("not a photo") << "%n file(s) that are not photos left out" << 1
                                 << "1 file that is not a photo left out";
    QTest::newRow("with a second number") << "Saved %n repaired image(s) as %1" << 1 << "Saved 1 repaired image as %1";
    // A count of -1 is Qt's way of saying that the text has no number. It must then come back
    // unchanged, "%n" and "(s)" included.
    QTest::newRow("no count") << "Saved %n thumbnail(s)" << -1 << "Saved %n thumbnail(s)";
}

void TestDesktopConventions::countedTextsReadAsEnglish()
{
    QFETCH(QString, source);
    QFETCH(int, n);
    QFETCH(QString, expected);
    // As the program installs it at start.
    EnglishPlurals plurals;
    QCoreApplication::installTranslator(&plurals);
    // The context is the window's class name, the one its own tr() calls look texts up under.
    const QString text = QCoreApplication::translate("QuillonPhotoRepair", source.toUtf8().constData(), nullptr, n);
    // Taken out again before the check, because the other tests compare texts that still read
    // "(s)".
    QCoreApplication::removeTranslator(&plurals);
    QCOMPARE(text, expected);
}

void TestDesktopConventions::thumbnailSizedResult()
{
    // The second file is a sound photo. It shows that only the thumbnail-sized result is kept out
    // of the successes: 1 of 2.
    window->addFiles({file("carved.jpg", lostPictureWithTrailingPreview()), file("whole.jpg", cameraJpeg(640, 480, 1))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    window->photoList->setCurrentRow(0);
    ModalAnswerer answerer;
    answerer.box();
    runBatch();
    QTRY_VERIFY(answerer.done());

    const PhotoEntry& carved = window->photoEntries().at(0);
    QListWidgetItem* item = window->photoList->item(0);
    QVERIFY(!carved.isRepaired);
    QVERIFY(carved.repairedImage.empty());
    QCOMPARE(carved.preview.width(), 160); // the preview stream, never called the photo
    QCOMPARE(item->foreground().color(), QColor(Qt::blue));
    QVERIFY(item->text().endsWith(" (Thumbnail)"));
    QVERIFY(!item->text().contains("Repaired"));
    // The height is taken from the entry, as only the width of 160 is fixed above. The same
    // sentence has to appear in the row's tooltip and in the status bar.
    const QString named = QString("only a thumbnail-sized picture was recovered: 160x%1 of the 640x480 the photo "
                                  "records").arg(carved.preview.height());
    QVERIFY2(item->toolTip().contains(named), qPrintable(item->toolTip()));
    QVERIFY(window->statusBar()->currentMessage().contains(named));

    QCOMPARE(window->statusLabel->text(), QString::fromUtf8("Finished \u2013 1 successful out of 2"));
    QCOMPARE(answerer.boxes[0].text,
             QString("Repair completed.\n1 intact, 1 thumbnail only."));
    // Never saved as a repaired photo.
    window->photoList->item(0)->setSelected(true);
    // The answer is queued first because onSave() opens a modal box and does not return until it
    // is closed. With this row selected there is nothing to save, although whole.jpg was counted
    // as a success.
    answerer.box();
    window->onSave();
    QCOMPARE(answerer.boxes.size(), 2);
    QCOMPARE(answerer.boxes.last().title, QString("No Files to Save"));
}

void TestDesktopConventions::rowFollowsItsResult()
{
    QByteArray frontLost = jpeg(64, 48, 3);
    frontLost.prepend(markerFreeBytes(300));
    window->addFiles({file("front-lost.jpg", frontLost), file("nothing.jpg", QByteArray("\xFF\xD8", 2) + markerFreeBytes(500))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    // Junk in front: the row shows what the repair gets from the start.
    QListWidgetItem* item = window->photoList->item(0);
    // A row with a preview has two lines, the name with its format and then the size. "(no
    // preview)" would make a third.
    QCOMPARE(item->text().split('\n').size(), 2);
    // A picture of 64 x 48 fitted into 80 x 80 keeps its 4:3 shape: 80 wide and 80 * 48 / 64 = 60
    // high.
    QCOMPARE(item->icon().pixmap(80, 80).toImage().size(), QSize(80, 60));
    QListWidgetItem* nothing = window->photoList->item(1);
    QVERIFY(nothing->text().endsWith("\n(no preview)"));
    // Kept as an image for later, since QImage compares by content. After the batch the repaired
    // row has to differ from it and the failed row has to equal it.
    const QImage placeholder = nothing->icon().pixmap(80, 80).toImage();
    QVERIFY(!placeholder.isNull());

    ModalAnswerer answerer;
    answerer.box(QMessageBox::No);
    runBatch();
    QTRY_VERIFY(answerer.done());
    // Whole kilobytes, rounded down by the integer division, and the state follows the size on the
    // same line.
    QCOMPARE(item->text(), QString("front-lost.jpg [JPEG]\n%1 KB (Repaired)").arg(frontLost.size() / 1024));
    const QImage icon = item->icon().pixmap(80, 80).toImage();
    QCOMPARE(icon.width(), 80);
    QCOMPARE(icon.height(), 60); // the repaired 64 x 48 picture, fitted
    QVERIFY(icon != placeholder);

    // A row that got nothing keeps its placeholder and its "(no preview)", in red and marked failed.
    QVERIFY2(nothing->text().endsWith("\n(no preview) (Failed)"), qPrintable(nothing->text()));
    QCOMPARE(nothing->foreground().color(), QColor(Qt::red));
    QCOMPARE(nothing->icon().pixmap(80, 80).toImage(), placeholder);
}

void TestDesktopConventions::emptyAndUnreadableFilesSaySo_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "empty.jpg" << QByteArray() << "Empty File"
                           << "File: empty.jpg\n\nThis file is empty: it holds no data, so there is nothing to repair.";
    // Bytes without any JPEG start give "No Picture Found". The next row has the same kind of
    // filler behind FF D8, which is enough for the file to be treated as a damaged JPEG.
    QTest::newRow("no picture") << "words.jpg" << markerFreeBytes(2000) << "No Picture Found"
                                << "File: words.jpg\nFormat: JPEG\n\nThis file holds no picture this program can "
                                   "read: it may not be a photo, or what it held has been overwritten.";
    // The empty text means that only the title is checked for this row.
    QTest::newRow("damaged JPEG") << "damaged.jpg" << QByteArray("\xFF\xD8", 2) + markerFreeBytes(2000)
                                  << "Severely Corrupted File" << "";
}

void TestDesktopConventions::emptyAndUnreadableFilesSaySo()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, title);
    QFETCH(QString, text);
    window->addFiles({file(name, bytes)});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    ModalAnswerer answerer;
    // The box for a severely damaged file asks a question and is answered with No. The other two
    // only inform and are closed with OK.
    answerer.box(title == "Severely Corrupted File" ? QMessageBox::No : QMessageBox::Ok);
    runBatch();
    QTRY_VERIFY(answerer.done());
    // Gives a second box the chance to appear before the count, which must be exactly one for one
    // file.
    drainPostedEvents();
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, title);
    if (!text.isEmpty())
        QCOMPARE(answerer.boxes[0].text, text);
    QVERIFY(answerer.unexpected.isEmpty());
}

void TestDesktopConventions::compareWithTheDamagedFile()
{
    // Junk in front of the photo: no viewer shows it, the repair carves it out.
    window->addFiles({file("compare.jpg", markerFreeBytes(200) + jpeg(320, 240, 8))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    window->photoList->setCurrentRow(0);
    // There is nothing to compare until the row has a result, so the button is only enabled after
    // the batch.
    QVERIFY(!window->compareButton->isEnabled());
    ModalAnswerer answerer;
    answerer.box();
    runBatch();
    QTRY_VERIFY(answerer.done());
    QVERIFY(window->compareButton->isEnabled());
    QCOMPARE(window->previewCaption->text(), QString("Repaired result"));
    QVERIFY(!window->previewLabel->pixmap(Qt::ReturnByValue).isNull());

    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_C);
    QVERIFY(window->compareButton->isChecked());
    QCOMPARE(window->previewCaption->text(), QString("Damaged file as it is"));
    // Junk in front: the damaged file shows nothing on its own (read off the window's thread).
    QTRY_COMPARE(window->previewLabel->text(), QString("The damaged file shows no picture of its own"));

    QTest::mouseClick(window->compareButton, Qt::LeftButton);
    QVERIFY(!window->compareButton->isChecked());
    QCOMPARE(window->previewCaption->text(), QString("Repaired result"));
    QVERIFY(!window->previewLabel->pixmap(Qt::ReturnByValue).isNull());

    // A file that shows itself: the original and the repair side by turns.
    window->addFiles({file("fine.jpg", jpeg(320, 240, 9))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    // Row 0 is now fine.jpg, because addFiles() starts a new list here.
    window->photoList->setCurrentRow(0);
    answerer.box();
    runBatch();
    QTRY_VERIFY(answerer.done());
    window->compareButton->click();
    QCOMPARE(window->previewCaption->text(), QString("Damaged file as it is"));
    QTRY_VERIFY(!window->previewLabel->pixmap(Qt::ReturnByValue).isNull());
    // A copy of what the label shows while comparing. Its shape is tested with a tolerance of
    // 0.02, since a fitted picture has whole pixels: 500 x 374 gives 1.337 instead of 1.333.
    const QPixmap original = window->previewLabel->pixmap(Qt::ReturnByValue);
    QVERIFY(!original.isNull());
    QVERIFY(qAbs(double(original.width()) / original.height() - 4.0 / 3.0) < 0.02);

    // Zoomed in, the two pictures are shown at the same zoom, by turns.
    window->compareButton->click();
    QCOMPARE(window->previewCaption->text(), QString("Repaired result"));
    // Zooming by hand ends the fitting to the window. That state and the factor both have to
    // survive switching there and back, otherwise the same spot could not be compared in the two
    // pictures.
    window->previewView->zoomBy(2.0);
    QVERIFY(!window->previewView->isFitting());
    const double zoom = window->previewView->zoom();
    window->compareButton->click();
    QCOMPARE(window->previewCaption->text(), QString("Damaged file as it is"));
    QVERIFY(!window->previewView->isFitting());
    QVERIFY(qAbs(window->previewView->zoom() - zoom) < 1e-6);
    window->compareButton->click();
    QVERIFY(!window->previewView->isFitting());
    QVERIFY(qAbs(window->previewView->zoom() - zoom) < 1e-6);
}

void TestDesktopConventions::actualSizeShowsThePhotoItself_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("photo");
    QTest::newRow("reads as it is") << jpeg(1000, 750, 4) << QSize(1000, 750);
    // The junk keeps a plain reader from finding this photo, so its full size can only come from
    // the picture behind the 700 bytes.
    QTest::newRow("junk in front") << markerFreeBytes(700) + jpeg(800, 600, 5) << QSize(800, 600);
}

void TestDesktopConventions::actualSizeShowsThePhotoItself()
{
    // Before any repair, "100 %" shows the photo at its own size, not its
    // 120-pixel list preview enlarged.
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, photo);
    window->addFiles({file("unrepaired.jpg", bytes)});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    window->photoList->setCurrentRow(0);
    QCOMPARE(window->previewCaption->text(), QString("Preview"));
    window->previewView->showActualSize();
    // The full photo arrives some time after the request. Waiting for its exact size tells it from
    // the small preview, which has the same shape.
    QTRY_COMPARE_WITH_TIMEOUT(window->previewLabel->pixmap(Qt::ReturnByValue).size(), photo, 30000);
    QCOMPARE(window->previewView->zoom(), 1.0);
    QCOMPARE(window->zoomLabel->text(), QString("100 %"));
}

void TestDesktopConventions::statusFollowsTheKeys()
{
    window->addFiles({file("one.jpg", jpeg(64, 48, 1)), file("two.jpg", jpeg(64, 48, 2))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    ModalAnswerer answerer;
    answerer.box();
    runBatch();
    QTRY_VERIFY(answerer.done());
    window->photoList->setFocus();
    window->photoList->setCurrentRow(0);
    // The key goes to the list itself, so the row changes as it does for a user without a mouse,
    // and the status bar has to follow without a click.
    QTest::keyClick(window->photoList, Qt::Key_Down);
    QCOMPARE(window->photoList->currentRow(), 1);
    QVERIFY2(window->statusBar()->currentMessage().startsWith("two.jpg: "), qPrintable(window->statusBar()->currentMessage()));
    QTest::keyClick(window->photoList, Qt::Key_Up);
    QVERIFY2(window->statusBar()->currentMessage().startsWith("one.jpg: "), qPrintable(window->statusBar()->currentMessage()));

    // A name typed into the list goes to its search, "c" included.
    QVERIFY(window->compareButton->isEnabled());
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    window->photoList->setFocus();
    // Both letters have to reach the list while it has the focus. The "c" is also the compare
    // shortcut, so a button left unchecked shows that the list's search took the key.
    QTest::keyClicks(window->photoList, "oc");
    QVERIFY(!window->compareButton->isChecked());
}

void TestDesktopConventions::bottomRowFitsAt1280()
{
    window->resize(1280, 880);
    // A text far too long for its place, to show that the label shortens it and does not push the
    // window wider.
    window->statusLabel->setText(
        "Advanced HEIC repair in progress... Advanced HEIC repair in progress... Advanced HEIC repair in progress...");
    QTRY_COMPARE(window->width(), 1280);
    drainPostedEvents(); // the layout has taken the long text
    // Fits a 1366-pixel laptop screen with room for the window frame.
    QVERIFY2(window->minimumSizeHint().width() <= 1340, qPrintable(QString::number(window->minimumSizeHint().width())));
    QVERIFY2(window->minimumSizeHint().height() <= 720, qPrintable(QString::number(window->minimumSizeHint().height())));

    const QImage shot = window->grab().toImage();
    // The window's coordinates are compared with this image below, which needs one image pixel for
    // each unit of the window. On a scaled display the width would not be 1280.
    QCOMPARE(shot.width(), 1280);
    shot.save(QDir(QCoreApplication::applicationDirPath()).filePath("window-1280.png"));
    QList<QWidget*> controls{window->repairAllButton, window->repairSelectedButton, window->advancedRepairButton,
                             window->exportFormatCombo,  window->qualityLabel,       window->qualitySpin,
                             window->saveButton,         window->saveThumbnailsButton, window->batchExportButton,
                             window->clearButton,        window->cancelButton,       window->progressBar,
                             window->statusLabel};
    for (QWidget* control : controls) {
        // Controls sit in nested widgets, so each position is mapped to the window first. A
        // control passes only if its whole rectangle lies inside the window and it is not squeezed
        // below its own minimum.
        const QRect rect(control->mapTo(window, QPoint(0, 0)), control->size());
        QVERIFY2(control->isVisible(), qPrintable(control->objectName()));
        QVERIFY2(QRect(QPoint(0, 0), shot.size()).contains(rect), qPrintable(control->objectName()));
        QVERIFY2(control->width() >= control->minimumSizeHint().width(), qPrintable(control->objectName()));
    }
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (!button->isVisible())
            continue;
        // Every button's text is drawn whole.
        QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
    }
    QVERIFY(window->progressBar->width() >= 140);
    auto* status = static_cast<ElidedLabel*>(window->statusLabel);
    // The shown text ends in an ellipsis because it was cut, and the tooltip still holds the whole
    // of it.
    QVERIFY(status->shownText().endsWith(QChar(0x2026)));
    QCOMPARE(status->toolTip(), status->text());
}

void TestDesktopConventions::aboutDialogDrawsWhole()
{
    // Measured while the dialog is up, judged once it is closed.
    QStringList cutButtons;
    QList<int> linesDrawn;
    QStringList darkLines;
    ModalAnswerer answerer;
    answerer.custom([&](QWidget* widget) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        for (const char* name : {"licenseButton", "closeButton"}) {
            auto* button = dialog->findChild<QPushButton*>(name);
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            // The style tells how much room is left inside the button's frame. The text is cut
            // when its width in the button's own font is more than that.
            const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            if (contents.width() < button->fontMetrics().horizontalAdvance(button->text()))
                cutButtons << button->text();
        }
        const QImage shot = dialog->grab().toImage();
        shot.save(QDir(QCoreApplication::applicationDirPath()).filePath("about-dialog.png"));
        for (QFrame* line : dialog->findChildren<QFrame*>("separator")) {
            const QRect rect(line->mapTo(dialog, QPoint(0, 0)), line->size());
            int drawn = 0;
            // Walks down one column of pixels through the middle of the line, from 3 above to 3
            // below, and counts what is not white. A line drawn twice or with a shadow gives more
            // than 1, a missing one gives 0. A grey value under 200 is noted as too dark.
            for (int y = rect.top() - 3; y <= rect.bottom() + 3; ++y) {
                const QColor colour = shot.pixelColor(rect.center().x(), y);
                if (colour == QColor(Qt::white))
                    continue;
                ++drawn;
                if (qGray(colour.rgb()) < 200)
                    darkLines << colour.name();
            }
            linesDrawn << drawn;
        }
        dialog->accept();
    });
    window->showAboutDialog();
    // No waiting is needed: showAboutDialog() only returns once the handler has accepted the
    // dialog.
    QVERIFY(answerer.done());
    QVERIFY2(cutButtons.isEmpty(), qPrintable(cutButtons.join(", ")));
    QCOMPARE(linesDrawn, QList<int>({1, 1, 1})); // three separators, each one pixel
    QVERIFY2(darkLines.isEmpty(), qPrintable(darkLines.join(", ")));
}

// Creates a full QApplication, which the widgets here need. The moc file is included below because
// the classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(TestDesktopConventions)
#include "test_desktop_conventions.moc"
