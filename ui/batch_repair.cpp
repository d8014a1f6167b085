// Batch repair from the window: starting, following, ending and cancelling a
// batch that runs on a thread of its own.
#include "quillon_photo_repair.h"
#include "prompts.h"

#include "display_image.h"
#include "image_display.h"
#include "row_state.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QTimer>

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
        Prompt::warning(this, tr("Busy"), tr("A repair is already in progress. Please wait or cancel it first."));
        return;
    }

    isRepairing = true;
    for (QPushButton* button : {repairAllButton, repairSelectedButton, advancedRepairButton, saveButton,
                                saveThumbnailsButton, batchExportButton, clearButton, addButton})
        button->setEnabled(false);
    cancelButton->setEnabled(true);
    progressBar->setRange(0, indices.size());
    progressBar->setValue(0);
    statusLabel->setText(tr("Repairing..."));

    cleanupRepairThread();
    batchIndices = indices;
    batchCancelled = false;

    auto* thread = new QThread(this);
    auto* runner = new BatchRunner(entries, batchIndices);
    repairService(); // made first, if need be
    runner->setRepairService(repairServiceInstance, resultCacheDir());
    runner->moveToThread(thread);
    batchThread = thread;
    batchRunner = runner;

    connect(thread, &QThread::started, runner, &BatchRunner::startRepair, Qt::QueuedConnection);
    connect(runner, &BatchRunner::progress, this, &QuillonPhotoRepair::onRepairProgress,
            Qt::QueuedConnection);
    connect(runner, &BatchRunner::fileSummary, this, &QuillonPhotoRepair::onFileSummary,
            Qt::QueuedConnection);
    connect(runner, &BatchRunner::fileStored, this, &QuillonPhotoRepair::onFileStored,
            Qt::QueuedConnection);
    connect(runner, &BatchRunner::fileFinished, this, &QuillonPhotoRepair::onFileFinished,
            Qt::QueuedConnection);
    connect(runner, &BatchRunner::finished, this, &QuillonPhotoRepair::onRepairFinished,
            Qt::QueuedConnection);
    connect(runner, &BatchRunner::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, runner, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void QuillonPhotoRepair::onFileSummary(int localIndex, RepairReport summary)
{
    if (localIndex < 0 || localIndex >= batchIndices.size())
        return;
    const int row = batchIndices.at(localIndex);
    if (row < 0 || row >= entries.size())
        return;
    entries[row].summary = summary;
    if (QListWidgetItem* item = photoList != nullptr ? photoList->item(row) : nullptr)
        item->setToolTip(rowToolTip(summary, QSize()));
}

void QuillonPhotoRepair::onFileStored(int localIndex, RepairedImage image)
{
    storedResults.insert(localIndex, image);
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
    if (batchOutcomes.size() != batchIndices.size())
        batchOutcomes = QVector<FileOutcome>(batchIndices.size(), FileOutcome::NotAttempted);

    // The picture comes along, or it stays in the cache folder and its handle
    // came just before.
    RepairedImage result = !mainResult.empty() ? RepairedImage(mainResult) : storedResults.take(localIndex);

    FileOutcome outcome = FileOutcome::Failed;
    if (!result.empty()) {
        outcome = outcomeOfPicture(entry.summary);
        automaticResults.remove(entry.id); // a new automatic result: nothing of Advanced Repair's to revert
        entry.repairedImage = std::move(result);
        markUsed(row);
        keepWithinMemoryBudget();
        entry.isRepaired = true;
        entry.resultSaved = false;
    } else if (!thumbnail.empty()) {
        outcome = FileOutcome::ThumbnailOnly;
        entry.preview = CompactPicture(toDisplayImage(thumbnail), CompactPicture::Quality::Lossless);
        entry.previewState = PhotoEntry::PreviewState::Ready;
    }
    // A later run that gave nothing leaves the picture an earlier one
    // recovered, and its row as it was.
    const bool keepsEarlierPicture = outcome == FileOutcome::Failed && entry.isRepaired;
    if (item != nullptr && !keepsEarlierPicture) {
        showRowState(item, outcome, entry.summary.recoveredFraction);
        const QSize shown = entry.isRepaired ? QSize(entry.repairedImage.cols, entry.repairedImage.rows) : QSize();
        item->setToolTip(rowToolTip(entry.summary, outcome == FileOutcome::ThumbnailOnly ? QSize() : shown));
    }
    batchOutcomes[localIndex] = outcome;
    showRowResult(row);

    if (photoList != nullptr && photoList->currentRow() == row) {
        updatePreview(row);
        showRepairSummary(row);
    }
}

void QuillonPhotoRepair::onRepairFinished(int /*totalSuccess*/)
{
    isRepairing = false;
    if (cancelButton != nullptr)
        cancelButton->setEnabled(false);
    if (progressBar != nullptr) {
        progressBar->setValue(0);
        progressBar->setTextVisible(false);
    }
    // The "Cancelling" box has done its work: it never stays under the summary.
    closeCancellingBox();

    // The window counts for itself: a thumbnail-sized picture is no repair.
    const int total = batchIndices.size();
    if (batchOutcomes.size() != total)
        batchOutcomes = QVector<FileOutcome>(total, FileOutcome::NotAttempted);
    const QVector<FileOutcome> outcomes = std::move(batchOutcomes);
    batchOutcomes.clear();
    const int repaired = outcomes.count(FileOutcome::Intact) + outcomes.count(FileOutcome::Repaired)
                         + outcomes.count(FileOutcome::Partial); // with a picture
    const int notAttempted = outcomes.count(FileOutcome::NotAttempted);
    QSet<int> attemptedRows;
    for (int position = 0; position < total; ++position) {
        if (outcomes.at(position) != FileOutcome::NotAttempted)
            attemptedRows.insert(batchIndices.at(position));
    }
    // A batch the user stopped says so, even when the files under way at the
    // stop (one per worker) were the last ones and all of them ended.
    const bool cancelled = batchCancelled || notAttempted > 0;
    batchCancelled = false;

    // The batch's own size: "Repair Selected" on 2 of 10 photos reports on 2.
    if (statusLabel != nullptr) {
        statusLabel->setText(cancelled ? tr("Cancelled \u2013 %1 successful out of %2").arg(repaired).arg(total)
                                       : tr("Finished \u2013 %1 successful out of %2").arg(repaired).arg(total));
    }
    updateButtonStates();
    if (addButton != nullptr)
        addButton->setEnabled(true);

    // A batch the user stopped ends with its counts; one that ran through
    // asks about the first file that gave nothing at all.
    const auto report = [this, outcomes, cancelled, attemptedRows] {
        if (!cancelled) {
            for (int row = 0; row < entries.size(); ++row) {
                const PhotoEntry& entry = entries.at(row);
                if (attemptedRows.contains(row) && !entry.isRepaired && entry.hasNoPreview()) {
                    explainFailedFile(row);
                    return;
                }
            }
        }
        showBatchSummary(outcomes, cancelled);
    };

    if (afterBatch) {
        // A command (closing, clearing...) waited for this end: its own
        // questions come next, never under a summary.
        const std::function<void()> next = std::move(afterBatch);
        afterBatch = nullptr;
        statusBar()->clearMessage();
        cleanupRepairThread();
        QTimer::singleShot(0, this, next);
        return;
    }
    if (askingToStopBatch) {
        // The batch ended under "Stop the repair?": what to say depends on the answer.
        heldBatchReport = report;
        cleanupRepairThread();
        return;
    }
    report();
    cleanupRepairThread();
}

void QuillonPhotoRepair::showBatchSummary(const QVector<FileOutcome>& outcomes, bool cancelled)
{
    // Each kind of outcome counted for itself: "12 repaired, 3 intact, 2
    // partial, 1 failed"; a photo that read whole is never called repaired.
    QStringList counts;
    const auto count = [&](FileOutcome outcome, const char* text) {
        const int n = outcomes.count(outcome);
        if (n > 0)
            counts << tr(text, nullptr, n);
    };
    count(FileOutcome::Repaired, QT_TR_NOOP("%n repaired"));
    count(FileOutcome::Intact, QT_TR_NOOP("%n intact"));
    count(FileOutcome::Partial, QT_TR_NOOP("%n partial"));
    count(FileOutcome::ThumbnailOnly, QT_TR_NOOP("%n thumbnail only"));
    count(FileOutcome::Failed, QT_TR_NOOP("%n failed"));
    if (cancelled)
        count(FileOutcome::NotAttempted, QT_TR_NOOP("%n not attempted"));
    const QString text = counts.isEmpty() ? tr("No file was repaired.") : counts.join(QStringLiteral(", ")) + '.';
    if (cancelled)
        Prompt::information(this, tr("Repair Cancelled"), tr("Repair cancelled.") + '\n' + text);
    else
        Prompt::information(this, tr("Repair Complete"), tr("Repair completed.") + '\n' + text);
}

bool QuillonPhotoRepair::settleBatchFirst(const std::function<void()>& then)
{
    if (!isRepairing)
        return true;
    if (batchCancelled) {
        // Already stopping: the command goes on once it has.
        afterBatch = then;
        return false;
    }
    QMessageBox box(QMessageBox::Question, tr("Repair Running"), tr("Stop the repair?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    const int done = progressBar != nullptr ? progressBar->value() : 0;
    box.setInformativeText(tr("%1 of %2 photos are done. Stop after the photos under way, or let the repair "
                              "finish; then every repaired photo that is not saved is asked about before "
                              "anything is dropped.")
                               .arg(done)
                               .arg(batchIndices.size()));
    box.button(QMessageBox::Yes)->setText(tr("&Stop Repair"));
    box.button(QMessageBox::No)->setText(tr("&Let It Finish"));
    box.button(QMessageBox::Cancel)->setText(tr("Cancel"));
    box.setDefaultButton(QMessageBox::Yes);
    askingToStopBatch = true;
    const int answer = Prompts::current().exec(box);
    askingToStopBatch = false;

    if (answer != QMessageBox::Yes && answer != QMessageBox::No) {
        // The batch goes on; one that ended meanwhile gets its summary now.
        if (heldBatchReport) {
            const std::function<void()> report = std::move(heldBatchReport);
            heldBatchReport = nullptr;
            QTimer::singleShot(0, this, report);
        }
        return false;
    }
    heldBatchReport = nullptr;
    if (!isRepairing) { // it ended while the question was open
        QTimer::singleShot(0, this, then);
        return false;
    }
    afterBatch = then;
    if (answer == QMessageBox::Yes) {
        stopBatch();
    } else {
        statusBar()->showMessage(tr("Waiting for the repair to finish..."));
    }
    return false;
}

bool QuillonPhotoRepair::explainFailedFile(int row)
{
    if (row < 0 || row >= entries.size())
        return false;
    const PhotoEntry& entry = entries.at(row);
    const QString name = QFileInfo(entry.filePath).fileName();
    const QString why = entry.summary.why;
    if (entry.summary.failure == RepairFailure::EmptyFile) {
        Prompt::warning(this, tr("Empty File"),
                             tr("File: %1\n\nThis file is empty: it holds no data, so there is nothing to "
                                "repair.").arg(name));
    } else if (entry.summary.failure == RepairFailure::NoPicture) {
        Prompt::warning(this, tr("No Picture Found"),
                             tr("File: %1\nFormat: %2\n\nThis file holds no picture this program can read: "
                                "it may not be a photo, or what it held has been overwritten.")
                                 .arg(name, entry.format.toUpper()));
    } else if (entry.summary.strategy.isEmpty() && !why.isEmpty()) {
        Prompt::warning(this, tr("Unreadable File"),
                             tr("File: %1\n\nThis file could not be read: %2")
                                 .arg(name, QCoreApplication::translate("RepairResult", why.toUtf8().constData())));
    } else {
        reportSeverelyCorrupted(row);
    }
    return true;
}

void QuillonPhotoRepair::reportSeverelyCorrupted(int row)
{
    if (row < 0 || row >= entries.size())
        return;
    const PhotoEntry& entry = entries.at(row);
    QMessageBox box(QMessageBox::Question, tr("Severely Corrupted File"),
                    tr("File: %1\nFormat: %2\n\nThis file is severely corrupted (no image or thumbnail "
                       "recovered).\n\nPlease try Advanced Repair with a sample working image from the "
                       "same camera.\n\nNote: Advanced repair works best with JPEG and HEIC files.")
                        .arg(QFileInfo(entry.filePath).fileName(), entry.format.toUpper()),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (Prompts::current().exec(box) == QMessageBox::Yes) {
        photoList->setCurrentRow(row);
        onAdvancedRepair();
    }
}

void QuillonPhotoRepair::onCancelRepair()
{
    if (commandRunning) { // a save or an export: it stops after the file it is writing
        commandCancelled = true;
        if (cancelButton != nullptr)
            cancelButton->setEnabled(false);
        return;
    }
    if (!stopBatch())
        return;
    // Shown without waiting for it: the batch's end closes it before the
    // summary opens, so that the two never stack.
    if (cancellingBox.isNull()) {
        cancellingBox = new QMessageBox(QMessageBox::Information, tr("Cancelling"),
                                        tr("Cancelling repair operation. Please wait..."), QMessageBox::Ok, this);
        cancellingBox->setAttribute(Qt::WA_DeleteOnClose);
        cancellingBox->setWindowModality(Qt::WindowModal);
    }
    Prompts::current().show(*cancellingBox);
}

bool QuillonPhotoRepair::stopBatch()
{
    if (batchThread.isNull() || !batchThread->isRunning())
        return false;
    batchCancelled = true;
    if (!batchRunner.isNull())
        batchRunner->cancelRequested.storeRelaxed(1);
    batchThread->requestInterruption();
    if (statusLabel != nullptr)
        statusLabel->setText(tr("Cancelling..."));
    if (cancelButton != nullptr)
        cancelButton->setEnabled(false);
    return true;
}

void QuillonPhotoRepair::closeCancellingBox()
{
    if (!cancellingBox.isNull()) {
        cancellingBox->close(); // deletes it
        cancellingBox = nullptr;
    }
}

void QuillonPhotoRepair::cleanupRepairThread()
{
    if (!batchThread.isNull()) {
        if (batchThread->isRunning()) {
            batchThread->requestInterruption();
            batchThread->quit();
            batchThread->wait(2000);
        }
        batchThread->disconnect(this);
        if (!batchRunner.isNull())
            batchRunner->disconnect(this);
        batchThread->deleteLater();
    }
    batchRunner = nullptr;
}

void QuillonPhotoRepair::stopRunningBatchForShutdown()
{
    if (isRepairing && !batchThread.isNull() && batchThread->isRunning()) {
        if (!batchRunner.isNull())
            batchRunner->cancelRequested.storeRelaxed(1);
        batchThread->requestInterruption();
        // A file in a worker process ends at once when its worker does.
        endRepairProcesses();
        batchThread->quit();
        batchThread->wait(3000);
    }
    cleanupRepairThread();
    // The batch stops only between files, and one large file can outlast the
    // waits above. The thread is a child of this window and must not be
    // destroyed while it runs, so wait for the file in progress to end.
    if (!batchThread.isNull() && batchThread->isRunning())
        batchThread->wait();
}
