// "Recover from Card…" in the window: the photos of a card image come into
// the list under their names on the card, written into the chosen folder.
#include "fixtures.h"
#include "quillon_photo_repair.h"

#include <QAction>
#include <QMenuBar>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace Fixtures;

namespace {

// Looks in PATH first, then in the sbin directories, which an ordinary user's PATH often leaves
// out. The result is empty when the tool is in neither, and the tests use that to skip.
QString tool(const QString& name)
{
    QString path = QStandardPaths::findExecutable(name);
    return path.isEmpty() ? QStandardPaths::findExecutable(name, {"/sbin", "/usr/sbin"}) : path;
}

// True only for a program that started, ended by itself within 60 seconds and returned 0. A crash
// or a timeout counts as failure too.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Makes mtools skip most of its sanity checks on the file system, which could otherwise refuse
    // an image file.
    environment.insert("MTOOLS_SKIP_CHECK", "1");
    process.setProcessEnvironment(environment);
    process.start(tool(program), arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class TestCardRecoveryWindow : public QObject
{
    Q_OBJECT

private slots:
    void photosOfACardComeIntoTheList()
    {
        if (tool("mkfs.vfat").isEmpty() || tool("mcopy").isEmpty())
            QSKIP("mkfs.vfat and mtools are needed (Debian: dosfstools, mtools)");
        useFreshSettings();
        QTemporaryDir scratch;
        const QString card = scratch.filePath("card.img");
        QFile file(card);
        // mkfs.vfat formats the file at the size it finds, so the 8 MiB must be there, and the
        // file closed, before it runs.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(8 << 20));
        file.close();
        const QByteArray first = cameraJpeg(320, 240, 1);
        const QByteArray second = cameraJpeg(320, 240, 2);
        QVERIFY(writeFile(scratch.filePath("a.jpg"), first));
        QVERIFY(writeFile(scratch.filePath("b.jpg"), second));
        QVERIFY(run("mkfs.vfat", {card}));
        QVERIFY(run("mcopy", {"-i", card, scratch.filePath("a.jpg"), "::/IMG_0001.JPG"}));
        QVERIFY(run("mcopy", {"-i", card, scratch.filePath("b.jpg"), "::/IMG_0002.JPG"}));
        // Deleting on FAT frees the directory entry and the clusters but leaves the photo's bytes
        // in place, so the scan is expected to bring back both photos.
        QVERIFY(run("mdel", {"-i", card, "::/IMG_0002.JPG"}));

        QuillonPhotoRepair window;
        QStringList fileMenu;
        for (QAction* action : window.menuBar()->actions().first()->menu()->actions())
            fileMenu.append(action->text());
        QVERIFY(fileMenu.contains(QString::fromUtf8("Recover from Card\u2026")));

        const QString folder = scratch.filePath("recovered");
        window.recoverFromCard(card, folder);
        // The photos arrive while the event loop runs, so the test waits for the count before it
        // reads any entry.
        QTRY_COMPARE_WITH_TIMEOUT(window.photoEntries().size(), 2, 120000);
        QCOMPARE(QFileInfo(window.photoEntries().at(0).filePath).fileName(), QStringLiteral("IMG_0001.JPG"));
        QCOMPARE(readFile(window.photoEntries().at(0).filePath), first);
        // The deleted photo is compared by bytes and folder, not by name: FAT overwrites the first
        // character of a deleted short name.
        QCOMPARE(readFile(window.photoEntries().at(1).filePath), second);
        QCOMPARE(QFileInfo(window.photoEntries().at(1).filePath).absolutePath(), QFileInfo(folder).absoluteFilePath());
    }

    void aCancelledScanSaysSo()
    {
        if (tool("mkfs.vfat").isEmpty())
            QSKIP("mkfs.vfat is needed (Debian: dosfstools)");
        useFreshSettings();
        QTemporaryDir scratch;
        const QString card = scratch.filePath("card.img");
        QFile file(card);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(8 << 20));
        file.close();
        QVERIFY(run("mkfs.vfat", {card}));

        QuillonPhotoRepair window;
        window.recoverFromCard(card, scratch.filePath("recovered"));
        // The dialog is looked up straight after the call, so recoverFromCard must return while
        // its progress dialog is still open.
        auto* progress = window.findChild<QProgressDialog*>();
        QVERIFY(progress != nullptr);
        auto* cancel = progress->findChild<QPushButton*>();
        QVERIFY(cancel != nullptr);
        cancel->click(); // before the scan's end can be handled
        // The dialog's disappearance marks the end of the scan, so the status bar is read only
        // after it.
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QProgressDialog*>() == nullptr, 120000);
        // The card was formatted and never filled, so the count is 0 however far the scan got
        // before the stop.
        QCOMPARE(window.statusBar()->currentMessage(),
                 QStringLiteral("Card scan cancelled: recovered 0 photo(s) before the stop"));
    }
};

// The window and its dialog are widgets and need a full QApplication.
QTEST_MAIN(TestCardRecoveryWindow)
#include "test_card_recovery_window.moc"
