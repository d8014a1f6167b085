// The window with many photos: list previews made by a pool of threads land
// in their own rows; Clear All and closing while previews or a batch are under
// way; repaired pictures beyond the memory budget go to the private cache
// folder and come back identical, for showing and for saving; beyond the
// disk budget the least recently shown results' full-size files go, and their
// pixels are made again from the photos, identical.
#include "fixtures.h"
#include "modal_answerer.h"
#include "preview_loader.h"
#include "quillon_photo_repair.h"
#include "window_settings.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "image_decoding.h"

using namespace Fixtures;

class TestWindowAtScale : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void previewsLandInTheirRows();
    void clearAllWhilePreviewsAreMade();
    void closingWhilePreviewsAndABatchRun_data();
    void closingWhilePreviewsAndABatchRun();
    void evictedPicturesComeBackIdentical_data();
    void evictedPicturesComeBackIdentical();
    void diskBudgetLetsTheLeastRecentlyShownGo();

private:
    QString file(const QString& name, const QByteArray& bytes);
    // A PNG of one colour, `side` pixels square: big ones take longer.
    QString solid(const QString& name, const cv::Scalar& colour, int side = 64);
    static cv::Vec3b iconCentre(const QListWidgetItem* item);

    QTemporaryDir dir;
};

void TestWindowAtScale::initTestCase()
{
    QVERIFY(dir.isValid());
}

void TestWindowAtScale::init()
{
    useFreshSettings();
}

QString TestWindowAtScale::file(const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    writeFile(path, bytes);
    return path;
}

QString TestWindowAtScale::solid(const QString& name, const cv::Scalar& colour, int side)
{
    return file(name, encode(cv::Mat(side, side, CV_8UC3, colour), ".png"));
}

cv::Vec3b TestWindowAtScale::iconCentre(const QListWidgetItem* item)
{
    const QImage icon = item->icon().pixmap(120, 120).toImage().convertToFormat(QImage::Format_RGB888);
    const QRgb pixel = icon.pixel(icon.width() / 2, icon.height() / 2);
    return cv::Vec3b(uchar(qBlue(pixel)), uchar(qGreen(pixel)), uchar(qRed(pixel)));
}

void TestWindowAtScale::previewsLandInTheirRows()
{
    // The first file is far larger than the rest: its preview comes last,
    // the others overtake it, and each must still land in its own row.
    const QVector<cv::Scalar> colours{{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
    QStringList paths{solid("big.png", colours[0], 4000)};
    for (int i = 1; i < colours.size(); ++i)
        paths << solid(QString("small%1.png").arg(i), colours[i]);

    QuillonPhotoRepair window;
    window.show();
    window.addFiles(paths);
    QCOMPARE(window.photoList->count(), paths.size()); // the rows are there at once
    QVERIFY(window.previewsPending());
    QTRY_VERIFY_WITH_TIMEOUT(!window.previewsPending(), 30000);
    for (int row = 0; row < colours.size(); ++row) {
        const cv::Vec3b shown = iconCentre(window.photoList->item(row));
        const cv::Scalar& wanted = colours[row];
        for (int c = 0; c < 3; ++c)
            QVERIFY2(qAbs(int(shown[c]) - int(wanted[c])) <= 2, qPrintable(QString("row %1").arg(row)));
        QVERIFY(!window.photoList->item(row)->text().contains("(no preview)"));
    }
}

void TestWindowAtScale::clearAllWhilePreviewsAreMade()
{
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << solid(QString("many%1.png").arg(i), cv::Scalar(0, 0, 255), 1500);
    QuillonPhotoRepair window;
    window.show();
    window.addFiles(many);
    QVERIFY(window.previewsPending());
    QTest::mouseClick(window.clearButton, Qt::LeftButton);
    QCOMPARE(window.photoList->count(), 0);

    // A new list right after: the previews of the old one never land in it.
    window.addFiles({solid("after0.png", cv::Scalar(0, 255, 0)), solid("after1.png", cv::Scalar(255, 0, 0))});
    QTRY_VERIFY_WITH_TIMEOUT(!window.previewsPending(), 30000);
    // Every preview under way has ended and been delivered: any stray result
    // of the old list would have landed by now.
    QTRY_VERIFY_WITH_TIMEOUT(!window.previewLoader()->busy(), 30000);
    drainPostedEvents();
    QCOMPARE(window.photoList->count(), 2);
    // Kept compressed: the colours within the few levels JPEG moves them.
    QVERIFY(cv::norm(iconCentre(window.photoList->item(0)), cv::Vec3b(0, 255, 0), cv::NORM_INF) <= 3);
    QVERIFY(cv::norm(iconCentre(window.photoList->item(1)), cv::Vec3b(255, 0, 0), cv::NORM_INF) <= 3);
}

void TestWindowAtScale::closingWhilePreviewsAndABatchRun_data()
{
    QTest::addColumn<bool>("isolated");
    QTest::newRow("worker processes") << true;
    QTest::newRow("in the window's process") << false;
}

void TestWindowAtScale::closingWhilePreviewsAndABatchRun()
{
    QFETCH(bool, isolated);
    WindowSettings().setValue("repair/isolated", isolated);
    const QByteArray big = jpeg(3000, 2000, 3);
    QStringList paths;
    for (int i = 0; i < 12; ++i)
        paths << file(QString("close%1.jpg").arg(i), big);

    QString cacheDir;
    {
        auto* window = new QuillonPhotoRepair;
        window->show();
        window->addFiles(paths);
        cacheDir = window->resultCacheDir();
        QVERIFY(QDir(cacheDir).exists());
        QTest::mouseClick(window->repairAllButton, Qt::LeftButton);
        QVERIFY(window->isRepairing);
        QTRY_VERIFY_WITH_TIMEOUT(window->progressBar->value() >= 1, 60000); // some results are in
        delete window; // neither pending previews nor the running batch may outlive it
    }
    // Gone with the window, not some time later.
    QVERIFY2(!QDir(cacheDir).exists(), qPrintable(cacheDir));
}

void TestWindowAtScale::evictedPicturesComeBackIdentical_data()
{
    QTest::addColumn<bool>("isolated");
    QTest::addColumn<bool>("overDiskBudget");
    QTest::newRow("worker processes") << true << false;
    QTest::newRow("in the window's process") << false << false;
    QTest::newRow("over the disk budget") << true << true;
}

void TestWindowAtScale::evictedPicturesComeBackIdentical()
{
    QFETCH(bool, isolated);
    QFETCH(bool, overDiskBudget);
    WindowSettings().setValue("repair/isolated", isolated);
    WindowSettings().setValue("memory/repairedImagesMiB", 0); // nothing stays in memory
    if (overDiskBudget) // no full-size file stays but the shown photo's
        WindowSettings().setValue("cache/diskBudgetMiB", 0);
    const QString tag = QString(isolated ? "iso" : "own") + (overDiskBudget ? "-over" : "");
    const QStringList paths{file(tag + "-a.png", encode(patternImage(300, 200, 1), ".png")),
                            file(tag + "-b.png", encode(patternImage(200, 300, 2), ".png"))};

    // Gone at the end, even when a check fails half-way: its folder goes with it.
    std::unique_ptr<QuillonPhotoRepair> window = std::make_unique<QuillonPhotoRepair>();
    window->show();
    window->addFiles(paths);
    QTRY_VERIFY_WITH_TIMEOUT(!window->previewsPending(), 30000);
    ModalAnswerer answerer;
    answerer.box();
    QTest::mouseClick(window->repairAllButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isRepairing, 60000);
    QTRY_VERIFY(answerer.done());

    const QString cacheDir = window->resultCacheDir();
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::ReadOther
                                            | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QVERIFY((QFile::permissions(cacheDir) & others) == 0); // only the user can look in
    QVERIFY(!overDiskBudget || window->photoList->currentRow() < paths.size() - 1);
    for (int row = 0; row < paths.size(); ++row) {
        const RepairedImage& kept = window->entries.at(row).repairedImage;
        QVERIFY(!kept.inMemory());
        if (overDiskBudget && row != window->photoList->currentRow())
            QVERIFY(kept.fullSizeDropped()); // made again from the photo
        else
            QVERIFY(kept.cacheFile().startsWith(cacheDir));
        const cv::Mat expected = readImage(paths[row], DecodeColour);
        const cv::Mat back = kept.pixels();
        QCOMPARE(back.size(), expected.size());
        QCOMPARE(cv::norm(back, expected, cv::NORM_INF), 0.0);
    }

    // Their screen-sized copies wait beside them, not in memory.
    QCOMPARE(QDir(cacheDir).entryList({"screen-*.jpg"}, QDir::Files).size(), paths.size());

    // The preview pane shows the cached picture; saving writes it whole.
    window->photoList->setCurrentRow(0);
    QVERIFY(!window->previewLabel->pixmap(Qt::ReturnByValue).isNull());
    window->photoList->clearSelection(); // Save takes every repaired photo
    window->exportFormatCombo->setCurrentIndex(1); // PNG: lossless, compared pixel for pixel
    const QString out = dir.filePath("saved-" + tag);
    QDir().mkpath(out);
    answerer.folder(out).box();
    QTest::mouseClick(window->saveButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(answerer.done(), 30000);
    for (const QString& path : paths) {
        const QString saved = QDir(out).filePath(QFileInfo(path).completeBaseName() + "_repaired.png");
        const cv::Mat written = readImage(saved, DecodeColour);
        const cv::Mat expected = readImage(path, DecodeColour);
        QVERIFY2(!written.empty(), qPrintable(saved));
        QCOMPARE(cv::norm(written, expected, cv::NORM_INF), 0.0);
    }

    window.reset(); // the private folder goes with the window
    QVERIFY(!QDir(cacheDir).exists());
}

void TestWindowAtScale::diskBudgetLetsTheLeastRecentlyShownGo()
{
    std::unique_ptr<QuillonPhotoRepair> window = std::make_unique<QuillonPhotoRepair>();
    const QString cacheDir = window->resultCacheDir();
    QVERIFY(!cacheDir.isEmpty());
    // Five results of a megabyte and more each (noise packs poorly), when
    // each was last shown; the oldest one cannot be made again (rebuilt from
    // a sample, say), so it stays whatever its age.
    const QVector<quint64> lastUsed{5, 2, 0, 1, 3};
    const int notRemakeable = 2;
    QVector<cv::Mat> pictures;
    QVector<qint64> fullSize;
    for (int row = 0; row < lastUsed.size(); ++row) {
        cv::Mat noise(700, 600, CV_8UC3);
        cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
        pictures << noise;
        RepairedImage image = noise;
        QVERIFY(image.moveToDisk(cacheDir));
        if (row != notRemakeable)
            image.setRemake([noise] { return noise.clone(); });
        fullSize << QFileInfo(image.cacheFile()).size();
        PhotoEntry entry;
        entry.filePath = dir.filePath(QString("noise-%1.png").arg(row));
        entry.repairedImage = image;
        entry.isRepaired = true;
        entry.lastUsed = lastUsed[row];
        window->entries.append(entry);
    }
    qint64 total = 0;
    for (const QFileInfo& info : QDir(cacheDir).entryInfoList(QDir::Files))
        total += info.size();
    // A budget that takes all but the two least recently shown that can go.
    const qint64 mib = 1024 * 1024;
    const qint64 budgetMiB = (total - fullSize[3] - fullSize[1] + mib - 1) / mib;
    QVERIFY(budgetMiB * mib < total - fullSize[3]);
    WindowSettings().setValue("cache/diskBudgetMiB", budgetMiB);
    window->keepWithinDiskBudget();

    for (int row = 0; row < lastUsed.size(); ++row) {
        const RepairedImage& image = window->entries.at(row).repairedImage;
        const bool dropped = row == 3 || row == 1;
        QCOMPARE(image.fullSizeDropped(), dropped);
        QCOMPARE(image.cacheFile().isEmpty(), dropped);
        QVERIFY(!image.screenImage(RepairedImage::kScreenSide).isNull()); // still shown as it was
        QCOMPARE(cv::norm(image.pixels(), pictures[row], cv::NORM_INF), 0.0);
    }
    qint64 left = 0;
    for (const QFileInfo& info : QDir(cacheDir).entryInfoList(QDir::Files))
        left += info.size();
    QVERIFY(left <= budgetMiB * mib);

    // Made again as something else (the photo changed meanwhile): nothing, never another picture.
    window->entries[1].repairedImage.setRemake([] { return cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(1)); });
    QVERIFY(window->entries.at(1).repairedImage.pixels().empty());
}

QTEST_MAIN(TestWindowAtScale)
#include "test_window_at_scale.moc"
