// Batch repair from the window: starting, following, ending and cancelling a
// batch that runs on its own worker thread.
#include "quillon_photo_repair.h"

#include "image_display.h"

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>

QVector<int> QuillonPhotoRepair::selectedRows() const
{
    QVector<int> rows;
    for (QListWidgetItem* item : photoList->selectedItems())
        rows.append(photoList->row(item));
    return rows;
}

void QuillonPhotoRepair::startBatchRepair(const QVector<int>& indices)
{
    if (indices.isEmpty())
        return;
    if (isRepairing) {
        QMessageBox::warning(this, "Busy", "A repair is already in progress. Please wait or cancel it first.");
        return;
    }

    isRepairing = true;
    for (QPushButton* button : {repairAllButton, repairSelectedButton, advancedRepairButton, saveButton,
                                saveThumbnailsButton, batchExportButton, clearButton, addButton})
        button->setEnabled(false);
    cancelButton->setEnabled(true);
    progressBar->setRange(0, indices.size());
    progressBar->setValue(0);
    statusLabel->setText("Repairing...");

    cleanupRepairThread();
    batchIndices = indices;

    auto* thread = new QThread(this);
    auto* batchWorker = new RepairWorker(entries, batchIndices);
    batchWorker->setRepairService(&repairService(), resultCacheDir());
    batchWorker->moveToThread(thread);
    workerThread = thread;
    worker = batchWorker;

    connect(thread, &QThread::started, batchWorker, &RepairWorker::startRepair, Qt::QueuedConnection);
    connect(batchWorker, &RepairWorker::progress, this, &QuillonPhotoRepair::onRepairProgress,
            Qt::QueuedConnection);
    connect(batchWorker, &RepairWorker::fileSummary, this, &QuillonPhotoRepair::onFileSummary,
            Qt::QueuedConnection);
    connect(batchWorker, &RepairWorker::fileFinished, this, &QuillonPhotoRepair::onFileFinished,
            Qt::QueuedConnection);
    connect(batchWorker, &RepairWorker::finished, this, &QuillonPhotoRepair::onRepairFinished,
            Qt::QueuedConnection);
    connect(batchWorker, &RepairWorker::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, batchWorker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void QuillonPhotoRepair::onFileSummary(int localIndex, RepairSummary summary)
{
    if (localIndex < 0 || localIndex >= batchIndices.size())
        return;
    const int row = batchIndices.at(localIndex);
    if (row < 0 || row >= entries.size())
        return;
    entries[row].summary = summary;
    if (QListWidgetItem* item = photoList != nullptr ? photoList->item(row) : nullptr)
        item->setToolTip(describeRecovery(summary));
}

void QuillonPhotoRepair::showRepairSummary(int row)
{
    if (row < 0 || row >= entries.size() || entries.at(row).summary.isEmpty())
        return;
    const PhotoEntry& entry = entries.at(row);
    statusBar()->showMessage(QFileInfo(entry.filePath).fileName() + ": " + describeRecovery(entry.summary), 8000);
}

void QuillonPhotoRepair::onFileFinished(int localIndex, bool /*ok*/, cv::Mat mainResult, cv::Mat thumbnail)
{
    if (localIndex < 0 || localIndex >= batchIndices.size())
        return;
    const int row = batchIndices.at(localIndex);
    if (row < 0 || row >= entries.size())
        return;
    QListWidgetItem* item = photoList != nullptr ? photoList->item(row) : nullptr;
    PhotoEntry& entry = entries[row];

    if (!mainResult.empty()) {
        entry.repairedImage = mainResult;
        entry.isRepaired = true;
        if (item != nullptr) {
            item->setForeground(QBrush(Qt::darkGreen));
            if (!item->text().contains("Repaired"))
                item->setText(item->text() + " (Repaired)");
        }
    } else if (!thumbnail.empty()) {
        entry.preview = matToPixmap(thumbnail);
        if (item != nullptr) {
            item->setForeground(QBrush(Qt::blue));
            if (!item->text().contains("Thumbnail"))
                item->setText(item->text() + " (Thumbnail)");
        }
    }

    if (photoList != nullptr && photoList->currentRow() == row) {
        updatePreview(row);
        showRepairSummary(row);
    }
}

void QuillonPhotoRepair::onRepairFinished(int totalSuccess)
{
    isRepairing = false;
    if (cancelButton != nullptr)
        cancelButton->setEnabled(false);
    if (progressBar != nullptr)
        progressBar->setValue(0);

    // The batch's own size: "Repair Selected" on 2 of 10 photos reports on 2.
    const int total = batchIndices.size();
    if (statusLabel != nullptr)
        statusLabel->setText(QString("Finished \u2013 %1 successful out of %2").arg(totalSuccess).arg(total));
    updateButtonStates();
    if (addButton != nullptr)
        addButton->setEnabled(true);

    const QSet<int> batchRows(batchIndices.cbegin(), batchIndices.cend());
    for (int row = 0; row < entries.size(); ++row) {
        const PhotoEntry& entry = entries.at(row);
        if (batchRows.contains(row) && !entry.isRepaired && entry.preview.isNull()) {
            reportSeverelyCorrupted(row);
            cleanupRepairThread();
            return;
        }
    }

    if (totalSuccess < total) {
        QMessageBox::information(this, "Repair Complete",
                                 QString("Repair completed.\n%1 files were successfully repaired.\n"
                                         "%2 files could not be repaired.")
                                     .arg(totalSuccess)
                                     .arg(total - totalSuccess));
    } else {
        QMessageBox::information(this, "Repair Complete",
                                 QString("All %1 files were successfully repaired!").arg(totalSuccess));
    }
    cleanupRepairThread();
}

void QuillonPhotoRepair::reportSeverelyCorrupted(int row)
{
    if (row < 0 || row >= entries.size())
        return;
    const PhotoEntry& entry = entries.at(row);
    QMessageBox box(QMessageBox::Question, "Severely Corrupted File",
                    QString("File: %1\nFormat: %2\n\nThis file is severely corrupted (no image or thumbnail "
                            "recovered).\n\nPlease try Advanced Repair with a sample working image from the "
                            "same camera.\n\nNote: Advanced repair works best with JPEG and HEIC files.")
                        .arg(QFileInfo(entry.filePath).fileName(), entry.format.toUpper()),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (box.exec() == QMessageBox::Yes) {
        photoList->setCurrentRow(row);
        onAdvancedRepair();
    }
}

void QuillonPhotoRepair::onCancelRepair()
{
    if (workerThread.isNull() || !workerThread->isRunning())
        return;
    if (!worker.isNull())
        worker->cancelRequested.storeRelaxed(1);
    workerThread->requestInterruption();
    if (statusLabel != nullptr)
        statusLabel->setText("Cancelling...");
    if (cancelButton != nullptr)
        cancelButton->setEnabled(false);
    QMessageBox::information(this, "Cancelling", "Cancelling repair operation. Please wait...");
}

void QuillonPhotoRepair::cleanupRepairThread()
{
    if (!workerThread.isNull()) {
        if (workerThread->isRunning()) {
            workerThread->requestInterruption();
            workerThread->quit();
            workerThread->wait(2000);
        }
        workerThread->disconnect(this);
        if (!worker.isNull())
            worker->disconnect(this);
        workerThread->deleteLater();
    }
    worker = nullptr;
}

void QuillonPhotoRepair::stopRunningBatchForShutdown()
{
    if (isRepairing && !workerThread.isNull() && workerThread->isRunning()) {
        if (!worker.isNull())
            worker->cancelRequested.storeRelaxed(1);
        workerThread->requestInterruption();
        // A file in a worker process ends at once when its worker does.
        endRepairWorkers();
        workerThread->quit();
        workerThread->wait(3000);
    }
    cleanupRepairThread();
    // The worker stops only between files, and one large file can outlast the
    // waits above. The thread is a child of this window and must not be
    // destroyed while it runs, so wait for the file in progress to end.
    if (!workerThread.isNull() && workerThread->isRunning())
        workerThread->wait();
}
