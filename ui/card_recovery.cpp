/*
 * Reads a card or an image of one on a pool thread and writes out the photos found there, while
 * the window polls progress and opens the results at the end. The window picks a source and a
 * folder, then creates a run object whose start() opens both ends before any thread is launched.
 * From then on the two sides share only atomic counters, the cancel flag and one mutex-guarded
 * error text. Cancelling takes the same way out as finishing, so photos written before the stop
 * are still opened.
 */
#include "card_recovery.h"
#include "prompts.h"

#include "card_scan.h"
#include "quillon_photo_repair.h"
#include "recovered_file.h"
#include "scan_source.h"

#include <QDir>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <memory>

// Everything the scan thread uses besides the run's counters. It exists only after a successful
// start().
class CardRecoveryRun::Worker
{
public:
    std::unique_ptr<ScanSource> source;
    std::unique_ptr<RecoveredFileWriter> outputs;
    QFutureWatcher<QStringList> watcher;
};

CardRecoveryRun::CardRecoveryRun(QObject* parent) : QObject(parent) {}

CardRecoveryRun::~CardRecoveryRun()
{
    // The scan lambda holds raw pointers to this object and to the worker, so the thread must have
    // ended before either goes. Setting the flag first keeps the wait short.
    if (worker != nullptr) {
        cancelled = true;
        worker->watcher.waitForFinished();
        delete worker;
    }
}

QString CardRecoveryRun::writeProblem() const
{
    // The scan thread assigns this string, and a QString cannot be read during a write, hence the
    // lock that the plain counters do without.
    QMutexLocker lock(&problemMutex);
    return firstWriteProblem;
}

bool CardRecoveryRun::start(const QString& source, const QString& folder, QString* problem)
{
    // The worker is never reset, so one object runs one scan. A failed start leaves it null and
    // may be tried again.
    if (worker != nullptr)
        return false;
    auto w = std::make_unique<Worker>();
    QString reason;
    w->source = openScanSource(source, &reason);
    if (!w->source) {
        if (problem != nullptr)
            *problem = tr("Cannot read %1: %2").arg(QDir::toNativeSeparators(source), reason);
        return false;
    }
    w->outputs = std::make_unique<RecoveredFileWriter>(folder, QStringList{source}, &reason);
    if (!w->outputs->isOpen()) {
        // The reason comes as a lower-case fragment; "cannot write x" becomes "Cannot write x."
        // for the message box.
        if (problem != nullptr)
            *problem = reason.left(1).toUpper() + reason.mid(1) + ".";
        return false;
    }
    total = w->source->size();
    worker = w.release();
    // Connected before setFuture(), so that even a scan that ends at once is not missed. The
    // signal arrives in the watcher's thread, not the scan's.
    connect(&worker->watcher, &QFutureWatcher<QStringList>::finished, this,
            [this] { emit finished(worker->watcher.result()); });
    Worker* job = worker;
    worker->watcher.setFuture(QtConcurrent::run([this, job] {
        QStringList written;
        CardScanner scanner(*job->source);
        scanner.run(
            [&](const FoundPhoto& photo) {
                QString error;
                const QString path = job->outputs->write(recoveredFileName(photo), photo.bytes, &error);
                if (!path.isEmpty()) {
                    // An empty path means the write failed. Only the first failure's text is kept,
                    // while the scan goes on to the next photo.
                    written.append(path);
                } else if (notWritten++ == 0) {
                    QMutexLocker lock(&problemMutex);
                    firstWriteProblem = error;
                }
                // Counts unwritten photos too: 10 found with 2 failures gives 8 paths in the list.
                ++found;
            },
            [&](const CardScanProgress& progress) {
                scanned = progress.scanned;
                // Cancelling takes effect here, at the next progress report, and the list gathered
                // so far is still returned.
                return !cancelled;
            });
        return written;
    }));
    return true;
}

QList<QPair<QString, QString>> removableDisks()
{
    QList<QPair<QString, QString>> disks;
#ifdef Q_OS_LINUX
    const QDir block("/sys/block");
    for (const QString& name : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile removable(block.filePath(name + "/removable"));
        // The kernel ends the value with a newline, so it is trimmed before the comparison.
        if (!removable.open(QIODevice::ReadOnly) || removable.readAll().trimmed() != "1")
            continue;
        QFile sizeFile(block.filePath(name + "/size"));
        const qint64 sectors = sizeFile.open(QIODevice::ReadOnly) ? sizeFile.readAll().trimmed().toLongLong() : 0;
        if (sectors <= 0)
            continue; // a reader without a card
        const QString device = "/dev/" + name;
        // sysfs counts in 512-byte units whatever the disk's own sector size: 15523840 of them
        // show as 7.4 GiB.
        disks.append({QStringLiteral("%1 (%2 GiB)").arg(device).arg(sectors * 512.0 / (1 << 30), 0, 'f', 1), device});
    }
#endif
    return disks;
}

void QuillonPhotoRepair::onRecoverFromCard()
{
    if (isRepairing || commandRunning)
        return;
    // The source: a removable disk, or an image of one.
    const QList<QPair<QString, QString>> disks = removableDisks();
    QString source;
    if (!disks.isEmpty()) {
        QStringList choices{tr("A card or disk image file...")};
        for (const auto& disk : disks)
            choices.append(disk.first);
        bool ok = false;
        const QString choice = Prompt::item(this, tr("Recover from Card"), tr("Recover photos from:"), choices, 0, &ok);
        if (!ok)
            return;
        // The first choice matches no disk label, so the source stays empty and the file dialog
        // below opens, as it does when no disk is listed.
        for (const auto& disk : disks) {
            if (disk.first == choice)
                source = disk.second;
        }
    }
    if (source.isEmpty()) {
        source = Prompt::openFileName(this, tr("Select a card or disk image"), QString(),
                                              tr("Disk images (*.img *.dd *.raw *.bin *.iso);;All files (*)"));
        if (source.isEmpty())
            return;
    }
    const QString folder = Prompt::existingFolder(this, tr("Select a folder for the recovered photos"));
    if (folder.isEmpty())
        return;
    recoverFromCard(source, folder);
}

void QuillonPhotoRepair::recoverFromCard(const QString& source, const QString& folder)
{
    auto* run = new CardRecoveryRun(this);
    QString problem;
    if (!run->start(source, folder, &problem)) {
        // Nothing is connected to the run yet and no thread was started, so it can be deleted
        // directly.
        delete run;
        Prompt::warning(this, tr("Recover from Card"), problem);
        return;
    }
    // Held until the finished handler clears it, which keeps onRecoverFromCard() from starting a
    // second scan meanwhile.
    commandRunning = true;
    updateButtonStates();
    auto* dialog = new QProgressDialog(tr("Scanning..."), tr("Cancel"), 0, 1000, this);
    dialog->setWindowTitle(tr("Recover from Card"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    // Reaching the maximum must not close or reset the dialog, since the last progress report can
    // come before the run has finished; the finished handler removes it.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    // Owned by the dialog, so polling ends when the dialog is deleted.
    auto* timer = new QTimer(dialog);
    connect(timer, &QTimer::timeout, dialog, [run, dialog] {
        // At least 1, so an empty source does not divide by zero. The bar counts thousandths: 2
        // GiB of 8 GiB gives 250.
        const qint64 total = qMax<qint64>(1, run->totalBytes());
        dialog->setValue(int(run->scannedBytes() * 1000 / total));
        dialog->setLabelText(tr("Scanned %1 of %2 MiB, %n photo(s) found", nullptr, run->photosFound())
                                 .arg(run->scannedBytes() >> 20)
                                 .arg(run->totalBytes() >> 20));
    });
    timer->start(200);
    // This only raises the flag; cleanup still waits for the finished signal.
    connect(dialog, &QProgressDialog::canceled, run, &CardRecoveryRun::cancel);
    connect(run, &CardRecoveryRun::finished, this, [this, run, dialog](const QStringList& written) {
        dialog->deleteLater();
        // Deferred because this handler runs inside the run's own signal, and its counters are
        // still read below.
        run->deleteLater();
        commandRunning = false;
        updateButtonStates();
        const bool cancelled = run->isCancelled();
        openPaths(written);
        statusBar()->showMessage(cancelled ? tr("Card scan cancelled: recovered %n photo(s) before the stop", nullptr,
                                                written.size())
                                           : tr("Recovered %n photo(s) from the card", nullptr, written.size()),
                                 8000);
        if (run->photosNotWritten() > 0)
            Prompt::warning(this, tr("Recover from Card"),
                                 tr("%n photo(s) found on the card could not be written:\n%1", nullptr,
                                    run->photosNotWritten())
                                     .arg(run->writeProblem()));
    });
    dialog->show();
}
