// The window's conveniences: the menu of a photo row, "Open Folder" after
// files were written, the hint in the empty list and the zoom keys.
#include "fixtures.h"
#include "image_export.h"
#include "modal_answerer.h"
#include "photo_list_widget.h"
#include "preview_view.h"
#include "quillon_photo_repair.h"
#include "window_fixture.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Fixtures;

namespace {

// Takes the URLs the program asks the desktop to open: no file manager starts.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Kept in the order of arrival, so a test can check the first and second folder opened, or
    // that none was.
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this by its name at run time, so it must stay a slot taking one QUrl,
    // and a new name must also go into init().
    void open(const QUrl& url) { opened << url; }
};

// Returns the texts in menu order without the separators, so one comparison with kRowCommands
// covers missing, extra and misplaced commands alike.
QStringList commandTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    return texts;
}

// Pixels in `area` of `shot` that differ clearly from `background`.
int inkIn(const QImage& shot, const QRect& area, const QColor& background)
{
    int ink = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
    // both loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The three channel differences are added up: a grey 20 levels off in each channel
            // gives 60 and does not count, 21 levels give 63 and do. Faint smoothing at the edges
            // of letters is left out this way.
            if (qAbs(c.red() - background.red()) + qAbs(c.green() - background.green())
                    + qAbs(c.blue() - background.blue()) > 60)
                ++ink;
        }
    }
    return ink;
}

const QStringList kRowCommands{"Repair", "Advanced Repair", "Compare", "Remove", "Open Containing Folder"};

} // namespace

class TestWindowConveniences : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void rowMenuFollowsTheWindow_data();
    void rowMenuFollowsTheWindow();
    void rowMenuRunsTheWindowsCommands();
    void rightClickAndMenuKeyOpenIt();
    void openFolderAfterWriting_data();
    void openFolderAfterWriting();
    void emptyListSaysWhatToDrop();
    void zoomKeys_data();
    void zoomKeys();

private:
    QString file(const QString& name, const QByteArray& bytes);
    void load(const QStringList& paths);
    void giveResult(int row, int width = 64, int height = 48);
    QAction* command(QMenu* menu, const QString& text);
    void activate();

    // Lives through all tests of the class, so each test puts its photos into subfolders of its
    // own.
    QTemporaryDir dir;
    // Owned by this class: init() opens a fresh one for each test and data row, cleanup() deletes
    // it.
    QuillonPhotoRepair* window = nullptr;
    // Outlives every window; it is registered only between init() and cleanup().
    UrlCatcher catcher;
};

void TestWindowConveniences::initTestCase()
{
    QVERIFY(dir.isValid());
}

void TestWindowConveniences::init()
{
    useFreshSettings();
    // From here on, file URLs opened through QDesktopServices reach the catcher instead of the
    // desktop. The catcher is shared by the tests, so what an earlier one opened is cleared before
    // the new window exists.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    catcher.opened.clear();
    QVERIFY(reopenWindow(window));
}

void TestWindowConveniences::cleanup()
{
    QDesktopServices::unsetUrlHandler("file");
    // Reset before the delete, so that the window is not destroyed while it believes a batch or
    // command is running. Even the "fresh" row of rowMenuFollowsTheWindow ends with isRepairing
    // set, because that test flips the flag last.
    window->isRepairing = false; // states some rows set by hand
    window->commandRunning = false;
    delete window;
    // No stale pointer may reach reopenWindow() in the next init().
    window = nullptr;
}

QString TestWindowConveniences::file(const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    // The name may hold folders, as in "a/one.png"; they are made first, since writing a file does
    // not create them.
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeFile(path, bytes);
    return path;
}

void TestWindowConveniences::load(const QStringList& paths)
{
    window->addFiles(paths);
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
}

// Stands in for a finished repair by filling the entry directly. The window is not told, so
// callers refresh it themselves, with updateButtonStates() or updatePreview(), where its controls
// or preview matter.
void TestWindowConveniences::giveResult(int row, int width, int height)
{
    window->entries[row].repairedImage = patternImage(width, height, row);
    window->entries[row].isRepaired = true;
}

// Finds an action by its exact text, or returns null. Callers use the result unchecked, so a
// renamed command has to be changed in the tests too.
QAction* TestWindowConveniences::command(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

void TestWindowConveniences::activate()
{
    // Window shortcuts work only in the active window, so tests that send keys wait until the
    // desktop has really activated it.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

void TestWindowConveniences::rowMenuFollowsTheWindow_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("repair");
    QTest::addColumn<bool>("advanced");
    QTest::addColumn<bool>("compare");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<bool>("openFolder");

    QTest::newRow("not repaired yet") << "fresh" << true << true << false << true << true;
    QTest::newRow("repaired") << "repaired" << true << true << true << true << true;
    // While a batch or a save runs, the commands that change the list or start a repair are off.
    // Compare and Open Containing Folder only look at things, so they stay on.
    QTest::newRow("batch running") << "batch" << false << false << true << false << true;
    QTest::newRow("save running") << "command" << false << false << true << false << true;
    QTest::newRow("folder gone") << "gone" << true << true << false << true << false;
}

void TestWindowConveniences::rowMenuFollowsTheWindow()
{
    QFETCH(QString, state);
    QFETCH(bool, repair);
    QFETCH(bool, advanced);
    QFETCH(bool, compare);
    QFETCH(bool, remove);
    QFETCH(bool, openFolder);

    load({file("a/one.png", encode(patternImage(24, 16), ".png")),
          file("b/two.png", encode(patternImage(24, 16, 1), ".png"))});
    // Row 0 is made current so that rowMenu(1) has to move both the current row and the selection;
    // with row 1 already current the checks below would prove nothing.
    window->photoList->setCurrentRow(0);
    // Without a result there is nothing to compare, which is why the "fresh" and "gone" rows
    // expect Compare to be off.
    if (state != "fresh" && state != "gone")
        giveResult(1);
    if (state == "batch")
        window->isRepairing = true;
    if (state == "command")
        window->commandRunning = true;
    // The path is swapped only after loading, to a folder that was never made. The entry itself
    // stays in the list, so only Open Containing Folder is lost.
    if (state == "gone")
        window->entries[1].filePath = dir.filePath("gone/two.png");
    // The flags and entries were set behind the window's back, so its controls have to be brought
    // up to date by hand.
    window->updateButtonStates();

    std::unique_ptr<QMenu> menu(window->rowMenu(1));
    QVERIFY(menu != nullptr);
    QCOMPARE(commandTexts(menu.get()), kRowCommands);
    // The clicked row is the one the commands work on.
    QCOMPARE(window->photoList->currentRow(), 1);
    // A list widget keeps its current row and its selection separately, so both are checked.
    QCOMPARE(window->photoList->selectedItems(), QList<QListWidgetItem*>{window->photoList->item(1)});

    QCOMPARE(command(menu.get(), "Repair")->isEnabled(), repair);
    QCOMPARE(command(menu.get(), "Advanced Repair")->isEnabled(), advanced);
    QCOMPARE(command(menu.get(), "Compare")->isEnabled(), compare);
    QCOMPARE(command(menu.get(), "Remove")->isEnabled(), remove);
    QCOMPARE(command(menu.get(), "Open Containing Folder")->isEnabled(), openFolder);
    // ... exactly as the window's own controls are.
    QCOMPARE(window->repairSelectedButton->isEnabled(), repair);
    QCOMPARE(window->advancedRepairButton->isEnabled(), advanced);
    QCOMPARE(window->compareButton->isEnabled(), compare);
    QCOMPARE(window->removeAction->isEnabled(), remove);

    // They follow the window while the menu is open.
    const bool wasBusy = window->isRepairing || window->commandRunning;
    // Turns busy into idle and the other way round. For "batch", wasBusy is true, the flag drops
    // and the commands must come on; for "fresh", wasBusy is false, the flag rises and they must
    // go off. Compare and Open Containing Folder do not depend on it and are left out.
    window->isRepairing = !wasBusy;
    window->commandRunning = false;
    window->updateButtonStates();
    QCOMPARE(command(menu.get(), "Repair")->isEnabled(), wasBusy);
    QCOMPARE(command(menu.get(), "Remove")->isEnabled(), wasBusy);
    QCOMPARE(command(menu.get(), "Advanced Repair")->isEnabled(), wasBusy);
}

void TestWindowConveniences::rowMenuRunsTheWindowsCommands()
{
    const QString folderA = dir.filePath("cmd-a");
    const QString folderB = dir.filePath("cmd-b");
    load({file("cmd-a/one.jpg", jpeg(64, 48, 1)), file("cmd-b/two.jpg", jpeg(64, 48, 2)),
          file("cmd-b/three.jpg", jpeg(64, 48, 3))});
    ModalAnswerer answerer;

    // A row inside the selection keeps it; Advanced Repair then takes that
    // row (its sample picker opens beside it), not the first selected one.
    window->photoList->item(0)->setSelected(true);
    // Rows 0 and 2 lie in different folders, so the folder the sample picker opens in tells which
    // row was taken: cmd-b means row 2, cmd-a would mean the first selected one.
    window->photoList->item(2)->setSelected(true);
    std::unique_ptr<QMenu> menu(window->rowMenu(2));
    QCOMPARE(window->photoList->selectedItems().size(), 2);
    QCOMPARE(window->photoList->currentRow(), 2);
    answerer.cancel();
    command(menu.get(), "Advanced Repair")->trigger();
    QTRY_VERIFY(answerer.done());
    QCOMPARE(answerer.dialogCaptions, QStringList{"Select sample JPEG image from same camera"});
    QCOMPARE(answerer.dialogFolders, QStringList{QDir(folderB).absolutePath()});
    // Advanced Repair also narrows the selection to the row it works on.
    QCOMPARE(window->photoList->selectedItems(), QList<QListWidgetItem*>{window->photoList->item(2)});

    // Repair: the clicked row, which became the selection, and no other.
    menu.reset(window->rowMenu(0));
    answerer.box();
    command(menu.get(), "Repair")->trigger();
    // The batch has to be under way as soon as the trigger returns; otherwise the wait below could
    // pass before anything had started.
    QVERIFY(window->isRepairing);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isRepairing, 60000);
    QTRY_VERIFY(answerer.done());
    // A picture or a summary text counts as a try, so the check tells which rows were worked on,
    // whether or not the repair succeeded.
    const auto tried = [this](int row) {
        return !window->entries.at(row).repairedImage.empty() || !window->entries.at(row).summary.isEmpty();
    };
    QVERIFY(tried(0));
    QVERIFY(!tried(1));
    QVERIFY(!tried(2));

    // Compare flips the preview to the damaged file and back.
    menu.reset(window->rowMenu(0));
    QAction* compare = command(menu.get(), "Compare");
    QVERIFY(compare->isEnabled());
    QVERIFY(!compare->isChecked());
    compare->trigger();
    QVERIFY(window->compareButton->isChecked());
    QCOMPARE(window->previewCaption->text(), QString("Damaged file as it is"));
    menu.reset(window->rowMenu(0));
    // Looked up again, because the pointer came from the menu that reset() has just deleted.
    compare = command(menu.get(), "Compare");
    QVERIFY(compare->isChecked());
    compare->trigger();
    QVERIFY(!window->compareButton->isChecked());
    QCOMPARE(window->previewCaption->text(), QString("Repaired result"));

    // Open Containing Folder asks the desktop to open the photo's folder.
    menu.reset(window->rowMenu(1));
    command(menu.get(), "Open Containing Folder")->trigger();
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(QDir(folderB).absolutePath())});
    menu.reset(window->rowMenu(0));
    command(menu.get(), "Open Containing Folder")->trigger();
    // value(1) gives an empty URL when nothing more was opened, so the comparison fails cleanly
    // where at(1) would stop the program.
    QCOMPARE(catcher.opened.value(1), QUrl::fromLocalFile(QDir(folderA).absolutePath()));

    // Remove takes the clicked row out of the list, nothing else.
    menu.reset(window->rowMenu(1));
    command(menu.get(), "Remove")->trigger();
    QCOMPARE(window->photoEntries().size(), 2);
    QCOMPARE(QFileInfo(window->photoEntries().at(0).filePath).fileName(), QString("one.jpg"));
    QCOMPARE(QFileInfo(window->photoEntries().at(1).filePath).fileName(), QString("three.jpg"));
    QVERIFY(QFile::exists(dir.filePath("cmd-b/two.jpg"))); // from the list, never from the disk
    // No dialog came up beyond those answered above; Remove in particular asks nothing.
    QVERIFY(answerer.unexpected.isEmpty());
}

void TestWindowConveniences::rightClickAndMenuKeyOpenIt()
{
    load({file("click/one.png", encode(patternImage(24, 16), ".png")),
          file("click/two.png", encode(patternImage(24, 16, 1), ".png"))});
    activate();
    QWidget* viewport = window->photoList->viewport();
    // visualItemRect() counts in viewport coordinates, so the event goes to the viewport and not
    // to the list around it.
    const QPoint onRow = window->photoList->visualItemRect(window->photoList->item(1)).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, onRow, viewport->mapToGlobal(onRow));
    QApplication::sendEvent(viewport, &click);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QCOMPARE(commandTexts(menu), kRowCommands);
    QCOMPARE(window->photoList->currentRow(), 1);
    menu->close();
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);

    // The menu key opens the current row's menu.
    window->photoList->setCurrentRow(0);
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), window->photoList->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(window->photoList, &key);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
    QCOMPARE(window->photoList->selectedItems(), QList<QListWidgetItem*>{window->photoList->item(0)});
    QApplication::activePopupWidget()->close();
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);

    // Below the rows there is no row to work on: no menu.
    const QPoint below(5, viewport->height() - 5);
    // Makes sure the point is really empty: with more or taller rows it could hit one, and a menu
    // would then be right.
    QVERIFY(window->photoList->itemAt(below) == nullptr);
    QContextMenuEvent empty(QContextMenuEvent::Mouse, below, viewport->mapToGlobal(below));
    QApplication::sendEvent(viewport, &empty); // a menu would be open when this returns
    QVERIFY(QApplication::activePopupWidget() == nullptr);
}

void TestWindowConveniences::openFolderAfterWriting_data()
{
    QTest::addColumn<QString>("commandName");
    QTest::addColumn<bool>("fileThere"); // the output's name is taken, and the user keeps that file
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("offered");

    QTest::newRow("Save Repaired") << "save" << false << "Save Complete" << true;
    QTest::newRow("Save Thumbnails") << "thumbnails" << false << "Save Complete" << true;
    QTest::newRow("Batch Export") << "export" << false << "Export Complete" << true;
    // The user keeps the file already there, so nothing is written. The closing box still comes,
    // but without the button, as there is no new file to show.
    QTest::newRow("nothing written") << "save" << true << "Save Complete" << false;
}

void TestWindowConveniences::openFolderAfterWriting()
{
    QFETCH(QString, commandName);
    QFETCH(bool, fileThere);
    QFETCH(QString, title);
    QFETCH(bool, offered);

    const QString photo = file("out/photo.png", encode(patternImage(24, 16), ".png"));
    load({photo});
    giveResult(0);
    // The flag becomes 0 or 1 in the name, giving "written-save-0" and "written-save-1", so the
    // two save rows do not share a folder.
    const QString folder = dir.filePath(QString("written-%1-%2").arg(commandName).arg(fileThere));
    QDir().mkpath(folder);
    if (fileThere)
        writeFile(QDir(folder).filePath(repairedFileName(photo, "jpg")), "the user's own file");

    ModalAnswerer answerer;
    // Answers are queued in the order the dialogs appear: the export's own dialog, accepted as it
    // stands, then the folder, the question about the existing file, and the closing box.
    if (commandName == "export")
        answerer.custom([](QWidget* widget) { qobject_cast<QDialog*>(widget)->accept(); });
    answerer.folder(folder);
    if (fileThere)
        answerer.box(QMessageBox::No);
    bool hadOpenFolder = false;
    // Captures hadOpenFolder by reference and runs only once the box appears, so the variable is
    // read after answerer.done().
    answerer.custom([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        QAbstractButton* open = nullptr;
        // The button is searched for by its text, since a button added to the box has no standard
        // code to ask for.
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == "Open Folder")
                open = button;
        }
        // When the button is absent, OK is clicked instead: the box must be closed either way for
        // the command to end.
        hadOpenFolder = open != nullptr;
        (open != nullptr ? open : box->button(QMessageBox::Ok))->click();
    });
    if (commandName == "save")
        window->onSave();
    else if (commandName == "thumbnails")
        window->onSaveThumbnail();
    else
        window->onBatchExport();
    QTRY_VERIFY(answerer.done());
    QVERIFY2(answerer.unexpected.isEmpty(), qPrintable(answerer.unexpected.join(", ")));
    QCOMPARE(answerer.boxes.last().title, title);
    QCOMPARE(hadOpenFolder, offered);
    QCOMPARE(catcher.opened, offered ? QList<QUrl>{QUrl::fromLocalFile(QDir(folder).absolutePath())} : QList<QUrl>());
    // Holds for every data row: the one file is either the one just written or the user's own.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
}

void TestWindowConveniences::emptyListSaysWhatToDrop()
{
    auto* list = qobject_cast<PhotoListWidget*>(window->photoList);
    QVERIFY(list != nullptr);
    QCOMPARE(list->emptyHint(), QString("Drop photos or folders here"));
    QWidget* viewport = list->viewport();
    // A band across the middle, below where a row would be drawn.
    const QRect band(0, viewport->height() / 2 - 12, viewport->width(), 24);
    // Takes a new picture at each call, so the same check serves before loading, after it and
    // after clearing. The background colour is read from the bottom left corner, away from the
    // rows and the hint.
    const auto ink = [&] {
        const QImage shot = viewport->grab().toImage();
        return inkIn(shot, band, shot.pixelColor(1, shot.height() - 2));
    };
    QVERIFY2(ink() > 20, "the empty list shows its hint");

    load({file("hint/one.png", encode(patternImage(24, 16), ".png"))});
    // Guards the next check: a row reaching into the band would be counted as ink, and a count of
    // 0 would say nothing about the hint.
    QVERIFY(!list->visualItemRect(list->item(0)).intersects(band));
    QCOMPARE(ink(), 0);

    window->onClearAll();
    QCOMPARE(list->count(), 0);
    QVERIFY2(ink() > 20, "the hint is back once the list is empty again");
}

void TestWindowConveniences::zoomKeys_data()
{
    QTest::addColumn<bool>("startAtActualSize");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("fitted");
    QTest::addColumn<double>("zoom");     // against the full picture
    QTest::addColumn<bool>("timesFitted"); // `zoom` is a multiple of the fitted zoom

    // Key and modifiers travel through the data table as plain int and are turned back into Qt's
    // types at the key click.
    const int ctrl = Qt::ControlModifier;
    // One step in is a factor of 1.25 on the fitted zoom: a picture fitted at 0.4 is expected at
    // 0.5.
    QTest::newRow("Ctrl++ zooms in") << false << int(Qt::Key_Plus) << ctrl << false << 1.25 << true;
    QTest::newRow("Ctrl+= zooms in") << false << int(Qt::Key_Equal) << ctrl << false << 1.25 << true;
    QTest::newRow("Ctrl++ on the keypad") << false << int(Qt::Key_Plus) << int(ctrl | Qt::KeypadModifier) << false
                                          << 1.25 << true;
    // One step out from 100 % is 1 / 1.25 = 0.8. As the fitted zoom is below 0.6, the step does
    // not run into that lower limit.
    QTest::newRow("Ctrl+- zooms out") << true << int(Qt::Key_Minus) << ctrl << false << 0.8 << false;
    // The fitted zoom is the floor: a step out from there changes nothing, and the view still
    // counts as fitted.
    QTest::newRow("Ctrl+- stops at fitted") << false << int(Qt::Key_Minus) << ctrl << true << 1.0 << true;
    QTest::newRow("Ctrl+0 fits") << true << int(Qt::Key_0) << ctrl << true << 1.0 << true;
    QTest::newRow("Ctrl+1 shows 100 %") << false << int(Qt::Key_1) << ctrl << false << 1.0 << false;
    // Typed into the list's search, the same keys zoom nothing.
    QTest::newRow("typed +") << false << int(Qt::Key_Plus) << 0 << true << 1.0 << true;
    QTest::newRow("typed -") << true << int(Qt::Key_Minus) << 0 << false << 1.0 << false;
    QTest::newRow("typed 0") << true << int(Qt::Key_0) << 0 << false << 1.0 << false;
    QTest::newRow("typed 1") << false << int(Qt::Key_1) << 0 << true << 1.0 << true;
}

void TestWindowConveniences::zoomKeys()
{
    QFETCH(bool, startAtActualSize);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, fitted);
    QFETCH(double, zoom);
    QFETCH(bool, timesFitted);

    // Checked before anything is loaded, while the pane holds no picture.
    QVERIFY(!window->zoomInAction->isEnabled()); // a text, nothing to zoom
    load({file("zoom/one.png", encode(patternImage(24, 16), ".png"))});
    // The photo on disk has only 24 x 16 pixels; the result of 1600 x 1200 is what makes the
    // fitted zoom small enough to tell the steps apart.
    giveResult(0, 1600, 1200);
    activate();
    window->photoList->setFocus();
    window->photoList->setCurrentRow(0);
    // Called directly, because setCurrentRow() signals nothing when row 0 is current already, and
    // the result was put in without the window knowing.
    window->updatePreview(0);
    PreviewView* view = window->previewView;
    QVERIFY(view->hasPicture());
    QVERIFY(view->isFitting());
    for (QAction* action : {window->zoomInAction, window->zoomOutAction, window->fitToPaneAction,
                            window->actualSizeAction})
        QVERIFY(action->isEnabled());
    const double fit = view->zoom();
    // The limit keeps the outcomes distinct: below 0.6, one step in stays under 0.75, clear of
    // both 0.8 and 100 %.
    QVERIFY2(fit < 0.6, qPrintable(QString::number(fit))); // the picture is larger than the pane
    if (startAtActualSize)
        view->showActualSize();

    // The key goes to the list, which has the focus, so the zoom has to work from there, and plain
    // characters must remain the list's own.
    QTest::keyClick(window->photoList, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(view->isFitting(), fitted);
    // With a fitted zoom of 0.4, "Ctrl++" expects 0.4 * 1.25 = 0.5, while "Ctrl+1" expects 1.0
    // whatever the pane's size.
    const double expected = timesFitted ? fit * zoom : zoom;
    QVERIFY2(qAbs(view->zoom() - expected) < 1e-6,
             qPrintable(QString("%1 instead of %2").arg(view->zoom()).arg(expected)));
    QCOMPARE(window->photoList->currentRow(), 0);
}

QTEST_MAIN(TestWindowConveniences)
#include "test_window_conveniences.moc"
