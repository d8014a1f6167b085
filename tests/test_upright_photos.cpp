// Photos with an Exif orientation are shown and saved upright, turned once:
// in the row's icon, in the preview pane and in the saved file.
#include "fixtures.h"
#include "modal_answerer.h"
#include "quillon_photo_repair.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <opencv2/core.hpp>
#include "image_decoding.h"
#include <opencv2/imgproc.hpp>

using namespace Fixtures;

namespace {

// Copies a Qt picture into OpenCV's BGR channel order so it can be compared with the Mats used
// here. The wrapper Mat only borrows the QImage's memory, so cvtColor has to write into a Mat of
// its own: the returned one owns its pixels and outlives rgb.
cv::Mat toBgr(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // QImage pads each scan line to a multiple of four bytes, so the row step must be passed: an
    // RGB row 79 pixels wide holds 237 bytes but takes 240. Without the step, later rows would be
    // read skewed.
    cv::Mat wrapped(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()), size_t(rgb.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(wrapped, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

} // namespace

class TestUprightPhotos : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void uprightEverywhere_data();
    void uprightEverywhere();

private:
    // Shared by all data rows, so every file and folder name carries the orientation to keep the
    // rows apart.
    QTemporaryDir dir;
};

void TestUprightPhotos::initTestCase()
{
    QVERIFY(dir.isValid());
    useFreshSettings();
}

void TestUprightPhotos::uprightEverywhere_data()
{
    QTest::addColumn<int>("orientation");
    // Exif knows the orientations 1 to 8: 1 leaves the pixels as stored, and 5 to 8 swap width and
    // height.
    for (int orientation = 1; orientation <= 8; ++orientation)
        QTest::newRow(qPrintable(QString("orientation %1").arg(orientation))) << orientation;
}

void TestUprightPhotos::uprightEverywhere()
{
    QFETCH(int, orientation);
    const cv::Mat stored = quartersImage();
    const cv::Mat expected = viewedUpright(stored, orientation);
    const QString name = QString("portrait%1").arg(orientation);
    const QString path = dir.filePath(name + ".jpg");
    QVERIFY(writeFile(path, withExifThumbnail(encode(stored, ".jpg", 95), jpeg(160, 120), orientation)));

    QuillonPhotoRepair window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.addFiles({path});
    QTRY_VERIFY_WITH_TIMEOUT(!window.previewsPending(), 30000);
    QString why;

    // The row's icon and the preview pane before any repair.
    const QImage icon = window.photoList->item(0)->icon().pixmap(80, 80).toImage();
    QVERIFY2(sameQuarters(toBgr(icon), expected, why), qPrintable("icon: " + why));
    window.photoList->setCurrentRow(0);
    const QImage preview = window.previewLabel->pixmap(Qt::ReturnByValue).toImage();
    QVERIFY2(sameQuarters(toBgr(preview), expected, why), qPrintable("preview: " + why));

    // The repaired picture: upright, at the upright size, shown so.
    ModalAnswerer answerer;
    // The answer is queued before the click, because a modal box with nobody to answer it would
    // hold up the test.
    answerer.box();
    QTest::mouseClick(window.repairAllButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isRepairing, 30000);
    QTRY_VERIFY(answerer.done());
    const cv::Mat repaired = window.photoEntries().at(0).repairedImage;
    QCOMPARE(QSize(repaired.cols, repaired.rows), QSize(expected.cols, expected.rows));
    QVERIFY2(sameQuarters(repaired, expected, why), qPrintable("repaired: " + why));
    const QImage shown = window.previewLabel->pixmap(Qt::ReturnByValue).toImage();
    // The pane scales the picture, so only its shape can be compared here, landscape or portrait,
    // not its size.
    QCOMPARE(shown.width() > shown.height(), expected.cols > expected.rows);
    QVERIFY2(sameQuarters(toBgr(shown), expected, why), qPrintable("shown: " + why));

    // The saved file holds upright pixels and no orientation that would turn
    // them a second time.
    const QString out = dir.filePath("out-" + name);
    QDir().mkpath(out);
    answerer.folder(out).box();
    window.onSave();
    QTRY_VERIFY(answerer.done());
    const QString saved = QDir(out).filePath(name + "_repaired.jpg");
    const cv::Mat asStored = readImage(saved, DecodeColour);
    // Read a second time with the orientation applied. If the file had kept orientation 6 beside
    // pixels already turned, asStored would still match, while asViewed would come out with width
    // and height swapped.
    const cv::Mat asViewed = readImageUpright(saved);
    QCOMPARE(QSize(asStored.cols, asStored.rows), QSize(expected.cols, expected.rows));
    QVERIFY2(sameQuarters(asStored, expected, why), qPrintable("saved: " + why));
    QCOMPARE(QSize(asViewed.cols, asViewed.rows), QSize(expected.cols, expected.rows));
    QVERIFY2(sameQuarters(asViewed, expected, why), qPrintable("saved, as a viewer shows it: " + why));
}

QTEST_MAIN(TestUprightPhotos)
#include "test_upright_photos.moc"
