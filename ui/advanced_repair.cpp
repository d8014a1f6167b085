// Advanced repair: rebuilding one photo from a healthy sample of the same camera.
#include "quillon_photo_repair.h"

#include "file_reading.h"
#include "format_detection.h"
#include "image_cache_file.h"
#include "repair_service.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <exception>

namespace {

// What tells the JPEG and the HEIC variant of the command apart.
struct AdvancedRepairVariant
{
    QString format;
    QString dialogCaption;
    QString dialogFilter;
    QString runningText;
    QString doneMark;
    QString successText;
    QString failureText;
    bool previewFallback;
};

const AdvancedRepairVariant kVariants[] = {
    {"jpeg", "Select sample JPEG image from same camera", "JPEG (*.jpg *.jpeg)",
     "Advanced JPEG repair in progress...", "Advanced OK", "Advanced repair completed successfully!",
     "Could not repair with the sample image.", false},
    {"heic", "Select sample HEIC image from same camera", "HEIC (*.heic *.heif)",
     "Advanced HEIC repair in progress...", "HEIC Repaired", "HEIC repair completed successfully!",
     "Could not repair the HEIC file.\nExtracting preview only.", true},
};

const AdvancedRepairVariant* variantFor(const QString& format)
{
    for (const AdvancedRepairVariant& variant : kVariants) {
        if (variant.format == format)
            return &variant;
    }
    return nullptr;
}

// The picture a job left in the window's cache folder, read back and let go.
cv::Mat takeResult(const JobReport& report)
{
    if (report.imageCachePath.isEmpty())
        return cv::Mat();
    const cv::Mat image = readCachedImage(report.imageCachePath);
    QFile::remove(report.imageCachePath);
    QFile::remove(report.thumbnailCachePath);
    return image;
}

// The marker a successful run leaves: batch markers go, the variant's comes once.
void markAdvancedRepaired(QListWidgetItem* item, const AdvancedRepairVariant& variant)
{
    item->setForeground(QBrush(Qt::darkGreen));
    QString text = item->text();
    text.remove(" (Repaired)");
    text.remove(" (Thumbnail)");
    if (!text.contains(variant.doneMark))
        item->setText(text + " (" + variant.doneMark + ")");
}

} // namespace

void QuillonPhotoRepair::onAdvancedRepair()
{
    if (isRepairing) {
        QMessageBox::warning(this, "Busy", "Please wait for current repair to finish.");
        return;
    }
    const QList<QListWidgetItem*> selected = photoList->selectedItems();
    if (selected.isEmpty()) {
        QMessageBox::warning(this, "No Selection", "Please select a photo first.");
        return;
    }
    const int row = photoList->row(selected.first());
    if (row < 0 || row >= entries.size())
        return;
    const QString filePath = entries.at(row).filePath;

    const QString format = detectFormat(filePath);
    const AdvancedRepairVariant* variant = variantFor(format);
    if (variant == nullptr) {
        QMessageBox::warning(this, "Format Not Supported",
                             QString("Advanced repair is supported for JPEG and HEIC files only.\n\n"
                                     "Detected format: %1").arg(format.toUpper()));
        finishAdvancedRepair();
        return;
    }

    const QString samplePath = QFileDialog::getOpenFileName(this, variant->dialogCaption, "", variant->dialogFilter);
    if (samplePath.isEmpty())
        return;

    // The wait state. The commands stay off meanwhile, so that a click during
    // the one round of event handling below cannot start a second run, a batch
    // or a clear under this one.
    for (QPushButton* button : {repairAllButton, repairSelectedButton, advancedRepairButton, saveButton,
                                saveThumbnailsButton, batchExportButton, clearButton, addButton})
        button->setEnabled(false);
    progressBar->setRange(0, 0);
    statusLabel->setText(variant->runningText);
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    QCoreApplication::processEvents(QEventLoop::AllEvents);

    const cv::Mat result = rebuildWithSample(filePath, samplePath);

    QGuiApplication::restoreOverrideCursor();
    progressBar->setRange(0, 100);
    progressBar->setValue(100);
    updateButtonStates();

    if (!result.empty()) {
        storeAdvancedResult(row, filePath, result);
        if (QListWidgetItem* item = photoList->item(row))
            markAdvancedRepaired(item, *variant);
        updatePreview(row);
        QMessageBox::information(this, "Success", variant->successText);
    } else {
        QMessageBox::warning(this, "Failed", variant->failureText);
        if (variant->previewFallback)
            recoverHeicPreview(row, filePath);
    }
    finishAdvancedRepair();
}

cv::Mat QuillonPhotoRepair::rebuildWithSample(const QString& filePath, const QString& samplePath)
{
    // An unreadable sample makes nothing.
    QByteArray sample;
    if (!readWholeFile(samplePath, sample))
        return cv::Mat();
    RepairService& service = repairService();
    service.setSample(sample);
    RepairJob job;
    job.path = filePath;
    job.withSample = true;
    job.cacheDir = resultCacheDir();
    return takeResult(service.repair(job));
}

cv::Mat QuillonPhotoRepair::ownRepair(const QString& filePath)
{
    RepairJob job;
    job.path = filePath;
    job.cacheDir = resultCacheDir();
    return takeResult(repairService().repair(job));
}

void QuillonPhotoRepair::storeAdvancedResult(int row, const QString& filePath, const cv::Mat& image)
{
    if (row < 0 || row >= entries.size() || entries.at(row).filePath != filePath)
        return;
    entries[row].repairedImage = image;
    entries[row].isRepaired = true;
}

void QuillonPhotoRepair::recoverHeicPreview(int row, const QString& filePath)
{
    const cv::Mat preview = ownRepair(filePath);
    if (preview.empty())
        return;
    storeAdvancedResult(row, filePath, preview);
    updatePreview(row);
    QMessageBox::information(this, "Partial Recovery", "Extracted preview image from HEIC file.");
}

void QuillonPhotoRepair::finishAdvancedRepair()
{
    statusLabel->setText("Ready");
    progressBar->setValue(0);
}
