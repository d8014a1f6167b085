/*
 * Tests the main window by driving its widgets and reading its state, with photos made in memory
 * and written to one temporary directory that lasts for the whole run. Each test, and each data
 * row of a test, starts with fresh settings and a new window, and cleanup() deletes that window
 * afterwards. Adding files returns before the list previews are done, so tests wait until no
 * previews are pending before they check rows or the preview pane. Dialogs block the code that
 * opens them, so a polling timer is set up first and acts on the dialog from inside its event
 * loop. Two tests leave the window alone and check the picture conversions directly, comparing
 * pixels within a tolerance.
 */
#include "display_image.h"
#include "fixtures.h"
#include "main_style_sheet.h"
#include "preview_picture.h"
#include "quillon_photo_repair.h"
#include "repair_job.h"
#include "window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <opencv2/imgproc.hpp>

using namespace Fixtures;

namespace {

// Runs `handler` on the first modal dialog of type T that opens, from a timer.
template <typename T>
void whenDialogOpens(std::function<void(T*)> handler)
{
    // Must be called before the code that opens the dialog, because that code does not return
    // until the dialog closes. The timer still fires in the dialog's own event loop and looks
    // every 20 ms for a visible top-level widget of type T. The handler has to close the dialog,
    // or the test stays blocked.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, handler] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<T*>(widget);
            if (dialog != nullptr && dialog->isVisible()) {
                // Stopped before the handler runs, since the handler may process events and
                // another tick would call it a second time. The timer is deleted later, not here,
                // because this lambda belongs to a connection of the timer and is still running.
                timer->stop();
                timer->deleteLater();
                handler(dialog);
                return;
            }
        }
    });
    timer->start();
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared. The exceptions are
// initTestCase(), which runs once before them, init() and cleanup(), which run around each test
// and data row, and the slots ending in _data, which fill the table for the test of the same name.
// Helpers stay outside the slots section so that they aren't run as tests.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void initialState();
    void rowsForAMixedSelection_data();
    void rowsForAMixedSelection();
    void sizeLine_data();
    void sizeLine();
    void previewsKeepTheirShape_data();
    void previewsKeepTheirShape();
    void compactPicturesKeepThePicture_data();
    void compactPicturesKeepThePicture();
    void rawPreviewIsTheEmbeddedPhoto();
    void newSelectionReplacesTheList();
    void addPhotosDialog();
    void cancelledDialogChangesNothing();
    void previewPaneStates();
    void previewShowsEveryKindOfImage_data();
    void previewShowsEveryKindOfImage();
    void transparencyShowsOverCheckerboard_data();
    void transparencyShowsOverCheckerboard();
    void buttonStates();
    void selectAllThenClickLeavesThatRow();
    void clearAll();
    void formatAndQualityControls();
    void aboutDialog();

private:
    QString file(const QString& name, const QByteArray& bytes);
    // Looks a button up by its object name, so the strings in the tests must match the names set
    // on the widgets.
    QPushButton* button(const char* name) { return window->findChild<QPushButton*>(name); }
    // Null while the label shows text, because a QLabel holds either a text or a pixmap. Tests use
    // that to tell a picture from a message.
    QPixmap shown() const { return window->previewLabel->pixmap(Qt::ReturnByValue); }

    QTemporaryDir dir;
    QuillonPhotoRepair* window = nullptr;
};

void TestMainWindow::initTestCase()
{
    // A failure here makes Qt Test skip all the tests, which would have nowhere to write their
    // photos.
    QVERIFY(dir.isValid());
}

void TestMainWindow::init()
{
    // Settings are reset before the window opens, so that nothing an earlier test stored can
    // affect the state it starts in.
    useFreshSettings();
    QVERIFY(reopenWindow(window));
}

void TestMainWindow::cleanup()
{
    delete window;
    // Reset so that the member doesn't point at a deleted window between tests.
    window = nullptr;
}

QString TestMainWindow::file(const QString& name, const QByteArray& bytes)
{
    // The directory is shared by all tests, so a name used twice means the same path. Tests that
    // need different files at the same time give them different names.
    const QString path = dir.filePath(name);
    writeFile(path, bytes);
    return path;
}

void TestMainWindow::initialState()
{
    QCOMPARE(window->windowTitle(), QString("Quillon Photo Repair Advanced"));
    QVERIFY(!window->windowIcon().isNull());
    QCOMPARE(window->styleSheet(), mainStyleSheet());
    // The leading newline and indentation, and the trailing spaces below, are part of the expected
    // text, so reindenting the style sheet fails the test.
    QVERIFY(window->styleSheet().startsWith("\n        QMainWindow { background: #f5f6fa; }"));
    QVERIFY(window->styleSheet().endsWith("}\n    "));

    QCOMPARE(window->exportFormatCombo->currentText(), QString("JPEG (.jpg)"));
    QCOMPARE(window->exportFormatCombo->count(), 4);
    QCOMPARE(window->exportFormatCombo->itemData(3).toString(), QString("tiff"));
    QCOMPARE(window->qualitySpin->value(), 95);
    QCOMPARE(window->qualitySpin->suffix(), QString("%"));
    QVERIFY(window->qualitySpin->isEnabled() && window->qualityLabel->isEnabled());
    QVERIFY(window->addButton->isEnabled());
    QVERIFY(window->selectAllCheck->isEnabled());
    // With no photos loaded, every button that works on photos or on a running repair has to be
    // disabled. The name is passed as the failure message to show which button broke.
    for (const char* name : {"repairAllButton", "repairSelectedButton", "advancedRepairButton", "saveButton",
                             "saveThumbnailsButton", "batchExportButton", "clearButton", "cancelButton"}) {
        QVERIFY2(!button(name)->isEnabled(), name);
        QCOMPARE(button(name)->minimumHeight(), 40);
    }
    QCOMPARE(window->statusLabel->text(), QString("Ready"));
    QCOMPARE(window->previewLabel->text(), QString("Select a photo to preview"));
    QCOMPARE(window->photoList->iconSize(), QSize(80, 80));
    QCOMPARE(window->photoList->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(window->exportFormat, QString("jpg"));
    QCOMPARE(window->quality, 95);

    const QList<QAction*> menus = window->menuBar()->actions();
    QStringList menuTitles;
    for (QAction* menu : menus)
        menuTitles << menu->text();
    QCOMPARE(menuTitles, QStringList({"&File", "&Edit", "&View", "&About", "&Options", "&Help"}));
    // The menus are reached by position from here on, which relies on the title check above. The
    // trailing space is part of the expected text.
    QCOMPARE(menus[3]->menu()->actions().first()->text(), QString("&About Quillon Photo Repair Advanced "));
    // Repairs run in worker processes unless the user turns that off.
    QAction* isolation = menus[4]->menu()->actions().value(0);
    // value(0) gives null for an empty menu instead of asserting, so the pointer is checked before
    // its properties are read.
    QVERIFY(isolation != nullptr && isolation->isCheckable());
    QCOMPARE(isolation->text(), QString("Repair in Separate Processes"));
    QVERIFY(isolation->isChecked());
    const QList<QAction*> help = menus[5]->menu()->actions();
    QCOMPARE(help.size(), 2);
    QCOMPARE(help[0]->text(), QString("&Support"));
    QCOMPARE(help[1]->text(), QString("User Manual"));
    QVERIFY(!help[1]->icon().isNull());
}

void TestMainWindow::rowsForAMixedSelection_data()
{
    QTest::addColumn<int>("copies");
    // One copy is the nine paths of the test. Eight copies repeat the same nine paths, so each
    // file then fills eight rows.
    QTest::newRow("read in place") << 1;
    QTest::newRow("many: read on a pool thread") << 8; // 72 files
}

void TestMainWindow::rowsForAMixedSelection()
{
    QFETCH(int, copies);
    QByteArray throwing = jpeg(40, 30);
    // The header now claims 3.6 billion pixels, well over the 2^30 that OpenCV's decoders accept
    // by default, while the compressed data is still that of a 40 x 30 picture.
    setFrameSize(throwing, 60000, 60000);
    // The order must match the rows table below, which is read with the same index. missing.dng
    // only gets a path and is never written.
    const QStringList paths{
        file("IMG_1.JPG", jpeg(64, 48)),
        file("scan.png", encode(patternImage(30, 20), ".png")),
        file("page.tif", encode(patternImage(30, 20, 1, CV_16UC3), ".tiff")),
        file("camera.cr2", rawLike({jpeg(160, 120), jpeg(640, 480)})),
        file("phone.heic", heicLike(jpeg(400, 300))),
        file("junk.jpg", markerFreeBytes(3000)),
        file("junk-in-front.jpg", markerFreeBytes(300) + jpeg(64, 48)),
        dir.filePath("missing.dng"),
        file("huge-header.jpg", throwing),
    };
    QStringList added;
    for (int copy = 0; copy < copies; ++copy)
        added << paths;
    // The status line shows for a few seconds, which a loaded machine may
    // spend on the previews: every message shown is kept.
    QStringList messages;
    QObject listening; // disconnects when the test ends, however it ends
    // Connected before the files are added, so that a message shown during that call is caught
    // too. Empty texts are dropped because the signal also fires when a message is cleared.
    connect(window->statusBar(), &QStatusBar::messageChanged, &listening, [&messages](const QString& message) {
        if (!message.isEmpty())
            messages << message;
    });
    window->addFiles(added);
    // The wait keeps the event loop running, which lets finished previews reach the window. It
    // ends as soon as nothing is pending, so the 30 seconds are only an upper limit.
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread

    // Previews keep the photo's shape, fitted into the 120 x 120 box; a file
    // that shows nothing when read as it is shows what its repair gets.
    struct Row { const char* firstLine; bool preview; const char* format; QSize previewSize; };
    // Small photos are enlarged to the box as well: 30 x 20 grows four times to 120 x 80, and 64 x
    // 48 becomes 120 x 90.
    const Row rows[] = {
        {"IMG_1.JPG [JPEG]", true, "jpeg", {120, 90}},    {"scan.png", true, "png", {120, 80}},
        {"page.tif", true, "tiff", {120, 80}},            {"camera.cr2 [RAW]", true, "raw", {120, 90}},
        {"phone.heic [HEIC]", true, "heic", {120, 90}},   {"junk.jpg [JPEG]", false, "jpeg", {}},
        {"junk-in-front.jpg [JPEG]", true, "jpeg", {120, 90}},
        {"missing.dng [RAW]", false, "raw", {}},          {"huge-header.jpg [JPEG]", true, "jpeg", {80, 120}}, // its frame rebuilt from the scan
    };
    QCOMPARE(window->photoList->count(), added.size());
    QCOMPARE(window->photoEntries().size(), added.size());
    for (int row = 0; row < added.size(); ++row) {
        // Maps a row back to its source file when the list is repeated: row 13 of 72 is 13 % 9 =
        // 4, phone.heic.
        const int i = row % paths.size();
        const PhotoEntry& entry = window->photoEntries().at(row);
        QListWidgetItem* item = window->photoList->item(row);
        const QStringList lines = item->text().split('\n');
        QCOMPARE(lines.first(), QString(rows[i].firstLine));
        // Whole kilobytes, rounded down: the 3000 bytes of junk.jpg read "2 KB". The missing file
        // has size 0 and reads "0 KB".
        QCOMPARE(lines.at(1), QString("%1 KB").arg(QFileInfo(paths[i]).size() / 1024));
        QCOMPARE(entry.filePath, paths[i]);
        QCOMPARE(entry.format, QString(rows[i].format));
        // The negation binds before the comparison, so this compares "has a preview" with the
        // expected flag.
        QVERIFY2(!entry.preview.isNull() == rows[i].preview, rows[i].firstLine);
        QCOMPARE(lines.size(), rows[i].preview ? 2 : 3);
        // Rows without a preview keep a placeholder, so that rows stay apart.
        QVERIFY(!item->icon().isNull());
        if (rows[i].preview) {
            QCOMPARE(entry.preview.size(), rows[i].previewSize);
            // The icon is the preview fitted again into 80 x 80, so 120 x 90 becomes 80 x 60 and a
            // tall 80 x 120 becomes 53 x 80.
            QCOMPARE(item->icon().availableSizes().first(), rows[i].previewSize.scaled(80, 80, Qt::KeepAspectRatio));
        } else {
            QCOMPARE(lines.at(2), QString("(no preview)"));
        }
        QVERIFY(!entry.isRepaired);
        QVERIFY(entry.repairedImage.empty());
        QCOMPARE(entry.fileSize, QFileInfo(paths[i]).size());
    }
    // Searches all collected messages, as another one may have followed the load message. On
    // failure they are printed together.
    QVERIFY2(messages.contains(QString("Loaded %1 file(s)").arg(added.size())), qPrintable(messages.join(" | ")));
}

void TestMainWindow::sizeLine_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("line");
    // Sizes on both sides of a kilobyte show that the division rounds down: 1023 / 1024 is 0, and
    // 2500000 / 1024 is 2441.4, shown as 2441.
    QTest::newRow("1023 bytes") << 1023 << "0 KB";
    QTest::newRow("1024 bytes") << 1024 << "1 KB";
    QTest::newRow("2500000 bytes") << 2500000 << "2441 KB";
}

void TestMainWindow::sizeLine()
{
    QFETCH(int, bytes);
    QFETCH(QString, line);
    // The content is only the letter x, so no picture can be found and the row must end with the
    // "(no preview)" line.
    window->addFiles({file("IMG_0001.CR2", QByteArray(bytes, 'x'))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    QCOMPARE(window->photoList->item(0)->text(), "IMG_0001.CR2 [RAW]\n" + line + "\n(no preview)");
}

void TestMainWindow::previewsKeepTheirShape_data()
{
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<QSize>("preview");
    QTest::addColumn<QSize>("icon");
    // The longer side sets the scale: 4000 x 1000 shrinks to 120 x 30 for the preview and 80 x 20
    // for the icon, while 900 x 1800 is limited by its height.
    QTest::newRow("wide") << QSize(4000, 1000) << QSize(120, 30) << QSize(80, 20);
    QTest::newRow("tall") << QSize(900, 1800) << QSize(60, 120) << QSize(40, 80);
    QTest::newRow("square") << QSize(500, 500) << QSize(120, 120) << QSize(80, 80);
}

void TestMainWindow::previewsKeepTheirShape()
{
    QFETCH(QSize, photo);
    QFETCH(QSize, preview);
    QFETCH(QSize, icon);
    window->addFiles({file("shape.jpg", jpeg(photo.width(), photo.height()))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    QCOMPARE(window->photoEntries().first().preview.size(), preview);
    QCOMPARE(window->photoList->item(0)->icon().availableSizes().first(), icon);
}

void TestMainWindow::compactPicturesKeepThePicture_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<double>("tolerance"); // mean difference per channel
    QTest::newRow("list preview") << int(CompactPicture::Quality::Preview) << false << 6.0;
    QTest::newRow("recovered thumbnail") << int(CompactPicture::Quality::Lossless) << false << 0.0;
    // A picture with alpha has to come back exactly even at preview quality, hence the zero
    // tolerance.
    QTest::newRow("preview with alpha") << int(CompactPicture::Quality::Preview) << true << 0.0;
}

void TestMainWindow::compactPicturesKeepThePicture()
{
    QFETCH(int, quality);
    QFETCH(bool, alpha);
    QFETCH(double, tolerance);
    // Soft like a photo brought down to a row's size.
    cv::Mat pattern;
    cv::GaussianBlur(patternImage(120, 90, 3), pattern, cv::Size(0, 0), 1.5);
    // This image only borrows the pixels of the pattern, including its row length. The conversion
    // below changes the format and so makes a copy of its own, after which the pattern is no
    // longer needed.
    QImage image(pattern.data, pattern.cols, pattern.rows, int(pattern.step), QImage::Format_BGR888);
    image = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (alpha)
        image.setPixelColor(5, 5, QColor(10, 20, 30, 40));
    // The quality travels through the test table as an int and becomes the enum again here.
    const CompactPicture kept(image, CompactPicture::Quality(quality));
    QCOMPARE(kept.size(), image.size());
    // Brought to the source's format first, so that the comparison doesn't depend on the format
    // the picture is unpacked to.
    const QImage back = kept.toImage().convertToFormat(image.format());
    QCOMPARE(back.size(), image.size());
    double difference = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor a = image.pixelColor(x, y), b = back.pixelColor(x, y);
            difference += qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue())
                          + qAbs(a.alpha() - b.alpha());
        }
    }
    // Three channels per pixel: at 120 x 90 the divisor is 32400, so a tolerance of 6 allows a
    // total difference of 194400. Alpha differences are added to the sum too, and with the zero
    // tolerance of the alpha row a single one fails the test.
    difference /= 3.0 * image.width() * image.height();
    QVERIFY2(difference <= tolerance, qPrintable(QString::number(difference)));
    // A few kilobytes where the pixels take 43 KB.
    if (quality == int(CompactPicture::Quality::Preview) && !alpha)
        QVERIFY2(kept.compressedBytes() < 8 * 1024, qPrintable(QString::number(kept.compressedBytes())));
}

void TestMainWindow::rawPreviewIsTheEmbeddedPhoto()
{
    // A TIFF whose first directory holds a white 8 x 8 placeholder, as DNG
    // files can, followed by the camera's dark JPEG preview.
    const cv::Mat white(8, 8, CV_8UC3, cv::Scalar::all(255));
    const cv::Mat dark(480, 640, CV_8UC3, cv::Scalar(40, 30, 20));
    // The JPEG is appended after the TIFF and 4096 filler bytes, so no entry in the TIFF's
    // directory points to it. It has to be found by searching the file.
    const QByteArray bytes = encode(white, ".tiff") + markerFreeBytes(4096) + encode(dark, ".jpg");
    window->addFiles({file("stub.dng", bytes)});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    const QImage preview = window->photoEntries().first().preview.toImage();
    QVERIFY(!preview.isNull());
    // The dark photo has red 20, green 30 and blue 40, a grey of about 28, while the white
    // placeholder would give 255. The limit of 60 tells them apart even after lossy compression.
    QVERIFY(qGray(preview.pixel(60, 60)) < 60);
}

void TestMainWindow::newSelectionReplacesTheList()
{
    QStringList five;
    for (int i = 0; i < 5; ++i)
        five << file(QString("five%1.png").arg(i), encode(patternImage(8, 8, i), ".png"));
    window->addFiles(five);
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    // Puts a picture in the pane, so that the last check can prove that a new selection removes
    // it.
    window->photoList->setCurrentRow(2);
    QVERIFY(!shown().isNull());

    // Three of the same files in a different order: a list that appended, sorted or kept old rows
    // would fail the path checks.
    const QStringList three{five[4], five[0], five[2]};
    window->addFiles(three);
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    QCOMPARE(window->photoList->count(), 3);
    QCOMPARE(window->photoEntries().size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(window->photoEntries().at(i).filePath, three[i]);
    QCOMPARE(window->statusBar()->currentMessage(), QString("Loaded 3 file(s)"));
    QCOMPARE(window->previewLabel->text(), QString("Select a photo to preview"));
}

void TestMainWindow::addPhotosDialog()
{
    const QString a = file("dialog-a.jpg", jpeg(32, 24));
    const QString b = file("dialog-b.png", encode(patternImage(8, 8), ".png"));
    QString caption;
    whenDialogOpens<QFileDialog>([&](QFileDialog* dialog) {
        // Copied out and compared after the dialog has closed, because a failing check inside the
        // handler would only leave the handler, not the test.
        caption = dialog->windowTitle();
        dialog->setDirectory(dir.path());
        // This is the object name of the name field in Qt's own file dialog, so the test needs
        // that dialog and not the platform's native one. Several names are entered in quotes,
        // separated by spaces.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("\"dialog-a.jpg\" \"dialog-b.png\"");
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs and reads the typed names.
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(window->addButton, Qt::LeftButton);
    QCOMPARE(caption, QString("Select images"));
    QCOMPARE(window->photoEntries().size(), 2);
    QCOMPARE(QFileInfo(window->photoEntries().at(0).filePath).fileName(), QString("dialog-a.jpg"));
    QVERIFY(window->repairAllButton->isEnabled());
}

void TestMainWindow::cancelledDialogChangesNothing()
{
    window->addFiles({file("keep.jpg", jpeg(32, 24))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    // Stands in for a finished repair, which would be lost if cancelling reloaded or cleared the
    // list.
    window->entries[0].repairedImage = patternImage(8, 8);
    window->photoList->item(0)->setSelected(true);
    whenDialogOpens<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    window->onAddFiles();
    QCOMPARE(window->photoEntries().size(), 1);
    QVERIFY(!window->photoEntries().at(0).repairedImage.empty());
    QVERIFY(window->photoList->item(0)->isSelected());
}

void TestMainWindow::previewPaneStates()
{
    window->addFiles({file("shown.jpg", jpeg(64, 48)), file("nothing.jpg", markerFreeBytes(100))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    const QSize labelSize = window->previewLabel->size();

    window->photoList->setCurrentRow(0); // only the preview, in the photo's shape
    QVERIFY(!shown().isNull());
    // The 120 x 90 preview is scaled up to the label, limited by whichever side fills first.
    QCOMPARE(shown().size(), QSize(120, 90).scaled(labelSize, Qt::KeepAspectRatio));

    window->entries[0].repairedImage = patternImage(400, 100); // the repaired image wins
    // Writing to the entry directly notifies nobody, so the pane is refreshed by hand. The 4:1
    // shape differs from the 4:3 preview, so the ratio shows which of the two is displayed.
    window->updatePreview(0);
    QCOMPARE(double(shown().width()) / shown().height(), 4.0);

    window->photoList->setCurrentRow(1);
    QCOMPARE(window->previewLabel->text(), QString("No preview available"));
    QVERIFY(shown().isNull());

    // Row 7 lies beyond the two entries, and -1 is what a list reports when it has no current row.
    // Both must lead to the prompt and not to an entry being read.
    window->updatePreview(7);
    QCOMPARE(window->previewLabel->text(), QString("Select a photo to preview"));
    window->updatePreview(-1);
    QCOMPARE(window->previewLabel->text(), QString("Select a photo to preview"));
}

void TestMainWindow::previewShowsEveryKindOfImage_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("grey") << CV_8UC1;
    QTest::newRow("colour") << CV_8UC3;
    QTest::newRow("alpha") << CV_8UC4;
    QTest::newRow("16-bit colour") << CV_16UC3;
    QTest::newRow("16-bit grey") << CV_16UC1;
}

void TestMainWindow::previewShowsEveryKindOfImage()
{
    QFETCH(int, type);
    window->addFiles({file("kind.png", encode(patternImage(8, 8), ".png"))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    // Twice as wide as high, unlike the square photo that was loaded, so the ratio below proves
    // that the repaired image is on show.
    const cv::Mat image = patternImage(64, 32, 3, type);
    window->entries[0].repairedImage = image;
    window->updatePreview(0);
    const QPixmap pixmap = shown();
    QVERIFY(!pixmap.isNull());
    QCOMPARE(double(pixmap.width()) / pixmap.height(), 2.0);

    // The picture itself, not a blank: a bright source pixel stays bright.
    const QImage back = pixmap.toImage().scaled(64, 32);
    cv::Mat eight;
    // 65535 / 257 is 255, so this maps the full 16-bit range onto 8 bits.
    image.convertTo(eight, CV_8U, image.depth() == CV_16U ? 1.0 / 257 : 1.0);
    const int sourceGrey = int(cv::mean(eight)[0]);
    const int shownGrey = qGray(back.pixel(32, 16));
    // A coarse check, as it sets the mean of the first channel against the grey of one shown
    // pixel. With a mean of 128, a black pane would be off by 128 and a white one by 127, and both
    // would fail.
    QVERIFY2(qAbs(sourceGrey - shownGrey) < 120, qPrintable(QString("%1 vs %2").arg(sourceGrey).arg(shownGrey)));
}

// A picture with an alpha channel: its transparent part shows as a light and
// mid grey checkerboard in the list preview, the screen copy and the view at
// any size, never as the colour the transparent pixels hold; what is opaque
// shows as it is.
void TestMainWindow::transparencyShowsOverCheckerboard_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("list preview and pictures from a repair process") << "shown";
    QTest::newRow("screen copy") << "screen copy";
    QTest::newRow("the view at 100 %") << "display";
}

void TestMainWindow::transparencyShowsOverCheckerboard()
{
    QFETCH(QString, way);
    // Left half transparent black, right half opaque red.
    cv::Mat picture(32, 32, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    // Channels are in the order blue, green, red, alpha. If alpha were simply dropped, the left
    // half would show as black and miss both greys.
    picture.colRange(16, 32).setTo(cv::Scalar(0, 0, 255, 255));
    cv::Mat shown; // 8-bit BGR
    if (way == "shown") {
        shown = toShownPicture(picture);
    } else if (way == "screen copy") {
        // The limit of 64 is larger than the 32 x 32 picture, and the size check below expects it
        // not to be enlarged.
        const QByteArray jpeg = screenCopyJpeg(picture, 64);
        shown = decodeImage(jpeg);
    } else {
        const QImage image = toDisplayImage(picture).convertToFormat(QImage::Format_RGB888);
        QVERIFY(!image.hasAlphaChannel());
        // Wraps the image's memory without a copy, using its own row length because QImage pads
        // rows to four bytes. The cast is needed for the constructor; the conversion below only
        // reads from it.
        cv::Mat rgb(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.constBits()),
                    size_t(image.bytesPerLine()));
        cv::cvtColor(rgb, shown, cv::COLOR_RGB2BGR);
    }
    QCOMPARE(shown.type(), CV_8UC3);
    QCOMPARE(shown.size(), picture.size());
    // The screen copy goes through lossy JPEG and needs more room. The other two ways may only be
    // off by rounding.
    const int tolerance = way == "screen copy" ? 16 : 1;
    const auto near = [&](int x, int y, const cv::Vec3b& expected) {
        // Takes x and y, while at() expects the row first.
        const cv::Vec3b got = shown.at<cv::Vec3b>(y, x);
        for (int c = 0; c < 3; ++c) {
            if (std::abs(int(got[c]) - int(expected[c])) > tolerance)
                return false;
        }
        return true;
    };
    // The points to the right and below are 8 pixels away and must have the other shade, which
    // shows that the squares alternate in both directions. The red sample lies mid-way across its
    // half, away from the edge where JPEG mixes colours.
    QVERIFY(near(3, 3, cv::Vec3b(204, 204, 204)));   // a light square
    QVERIFY(near(11, 3, cv::Vec3b(153, 153, 153)));  // the dark one beside it
    QVERIFY(near(3, 11, cv::Vec3b(153, 153, 153)));  // and the one below
    QVERIFY(near(24, 16, cv::Vec3b(0, 0, 255)));     // opaque red stays red
}

void TestMainWindow::buttonStates()
{
    window->addFiles({file("s1.png", encode(patternImage(8, 8), ".png")),
                      file("s2.png", encode(patternImage(8, 8), ".png")),
                      file("s3.png", encode(patternImage(8, 8), ".png"))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    const QStringList rowButtons{"repairAllButton", "advancedRepairButton", "saveButton",
                                 "saveThumbnailsButton", "batchExportButton", "clearButton"};
    for (const QString& name : rowButtons)
        QVERIFY2(button(qPrintable(name))->isEnabled(), qPrintable(name));
    // Loading selects no row, so this button stays disabled while those that don't need a
    // selection are enabled.
    QVERIFY(!window->repairSelectedButton->isEnabled());
    window->photoList->item(1)->setSelected(true);
    QVERIFY(window->repairSelectedButton->isEnabled());

    // Sets the flag without starting a repair, so the buttons have to be updated by an explicit
    // call. Row 1 is still selected, which means the flag alone disables the button for selected
    // photos.
    window->isRepairing = true;
    window->updateButtonStates();
    for (const QString& name : rowButtons + QStringList{"repairSelectedButton", "addButton"})
        QVERIFY2(!button(qPrintable(name))->isEnabled(), qPrintable(name));
    QVERIFY(!window->selectAllCheck->isEnabled());
    window->isRepairing = false;
    window->updateButtonStates();
    QVERIFY(window->addButton->isEnabled());
}

void TestMainWindow::selectAllThenClickLeavesThatRow()
{
    QStringList paths;
    for (int i = 0; i < 3; ++i)
        paths << file(QString("sel%1.png").arg(i), encode(patternImage(8, 8, i), ".png"));
    window->addFiles(paths);
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    window->photoList->setCurrentRow(0);
    // The key stays the same as long as the label holds the same pixmap, so comparing it later
    // shows whether the pane was redrawn.
    const qint64 before = shown().cacheKey();

    window->selectAllCheck->setChecked(true);
    QCOMPARE(window->photoList->selectedItems().size(), 3);
    QCOMPARE(window->photoList->currentRow(), 0);
    QCOMPARE(shown().cacheKey(), before);
    QVERIFY(window->repairSelectedButton->isEnabled());

    QListWidgetItem* second = window->photoList->item(1);
    // Item views receive mouse events on their viewport, and visualItemRect() uses its
    // coordinates.
    QTest::mouseClick(window->photoList->viewport(), Qt::LeftButton, Qt::NoModifier,
                      window->photoList->visualItemRect(second).center());
    QCOMPARE(window->photoList->selectedItems(), QList<QListWidgetItem*>{second});
    // The box has to follow the selection here without acting on it: unticking it by hand, as
    // below, clears the selection, but this time the clicked row must stay selected.
    QVERIFY(!window->selectAllCheck->isChecked());
    QVERIFY(window->repairSelectedButton->isEnabled());

    window->selectAllCheck->setChecked(true);
    window->selectAllCheck->setChecked(false);
    QVERIFY(window->photoList->selectedItems().isEmpty());
    QVERIFY(!window->repairSelectedButton->isEnabled());
}

void TestMainWindow::clearAll()
{
    window->addFiles({file("c1.jpg", jpeg(32, 24))});
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000); // list previews come off the window's thread
    window->photoList->setCurrentRow(0);
    QTest::mouseClick(window->clearButton, Qt::LeftButton);
    QCOMPARE(window->photoList->count(), 0);
    QVERIFY(window->photoEntries().isEmpty());
    QCOMPARE(window->previewLabel->text(), QString("Select a photo to preview"));
    QVERIFY(!window->repairAllButton->isEnabled());
    // After clearing, the box is disabled, whereas initialState() expects it enabled in a newly
    // opened window.
    QVERIFY(!window->selectAllCheck->isEnabled());
    QVERIFY(window->addButton->isEnabled());
    QCOMPARE(window->statusBar()->currentMessage(), QString("Cleared"));
}

void TestMainWindow::formatAndQualityControls()
{
    window->qualitySpin->setValue(40);
    QCOMPARE(window->quality, 40);
    const QStringList keys{"jpg", "png", "bmp", "tiff"};
    // Starts away from index 0, which is already current and would cause no change signal. Ending
    // on JPEG lets the last checks prove that the quality of 40 survived the other formats.
    for (int index : {1, 2, 3, 0}) {
        window->exportFormatCombo->setCurrentIndex(index);
        QCOMPARE(window->exportFormat, keys[index]);
        QCOMPARE(window->qualitySpin->isEnabled(), index == 0);
        QCOMPARE(window->qualityLabel->isEnabled(), index == 0);
    }
    QCOMPARE(window->qualitySpin->value(), 40);
    QCOMPARE(window->quality, 40);
}

void TestMainWindow::aboutDialog()
{
    QString title;
    QSize size;
    QStringList texts;
    bool licenseKeepsOpen = false;
    whenDialogOpens<QDialog>([&](QDialog* dialog) {
        title = dialog->windowTitle();
        size = dialog->size();
        // The dialog's contents are collected here for the checks that follow once it has closed.
        for (QLabel* label : dialog->findChildren<QLabel*>())
            texts << label->text();
        QPushButton* close = nullptr;
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == "Close")
                close = b;
        }
        licenseKeepsOpen = dialog->isVisible();
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
    });
    // Returns only after the handler has clicked Close.
    window->showAboutDialog();
    QCOMPARE(title, QString("About Quillon Photo Repair Advanced"));
    QCOMPARE(size, QSize(580, 550));
    QVERIFY(licenseKeepsOpen);
    // These must match the whole text of a label, while the filter() checks below count the labels
    // that merely contain the text.
    for (const char* expected : {"Edition:", "Advanced", "Version:", "1.0.0", "O.S.:", "Architecture:",
                                 "<b>Product Information</b>", "<b>System Information</b>", "<b>Support</b>"})
        QVERIFY2(texts.contains(expected), expected);
    QVERIFY(texts.contains(QSysInfo::currentCpuArchitecture()));
    QVERIFY(texts.filter("Contact Support").size() == 1);
    QVERIFY(texts.filter("https://quillon.app/support").size() == 1);
}

// Creates the application object the widgets need and runs the tests. The moc include after it is
// required because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
