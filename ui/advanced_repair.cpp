// Advanced repair: rebuilding one photo from a healthy sample of the same camera.
#include "quillon_photo_repair.h"

#include "format_detection.h"
#include "heic_preview.h"
#include "sample_repair.h"

#include <QApplication>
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
    QString dialogCaption;
    QString dialogFilter;
    QString runningText;
    QString doneMark;
    QString successText;
    QString failureText;
    bool previewFallback;
    cv::Mat (*repair)(const QString& damagedPath, const QString& samplePath);
};

const AdvancedRepairVariant kJpegVariant{
    "Select sample JPEG image from same camera", "JPEG (*.jpg *.jpeg)", "Advanced JPEG repair in progress...",
    "Advanced OK", "Advanced repair completed successfully!", "Could not repair with the sample image.", false,
    &repairJpegWithSample};

const AdvancedRepairVariant kHeicVariant{
    "Select sample HEIC image from same camera", "HEIC (*.heic *.heif)", "Advanced HEIC repair in progress...",
    "HEIC Repaired", "HEIC repair completed successfully!", "Could not repair the HEIC file.\nExtracting preview only.",
    true, &repairHeicWithSample};

// Any failure inside the engine or the image library ends as "nothing made".
cv::Mat runGuarded(const std::function<cv::Mat()>& work)
{
    try {
        return work();
    } catch (const std::exception&) {
        return cv::Mat();
    }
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
    if (format != "jpeg" && format != "heic") {
        QMessageBox::warning(this, "Format Not Supported",
                             QString("Advanced repair is supported for JPEG and HEIC files only.\n\n"
                                     "Detected format: %1").arg(format.toUpper()));
        finishAdvancedRepair();
        return;
    }
    const AdvancedRepairVariant& variant = format == "jpeg" ? kJpegVariant : kHeicVariant;

    const QString samplePath = QFileDialog::getOpenFileName(this, variant.dialogCaption, "", variant.dialogFilter);
    if (samplePath.isEmpty())
        return;

    // The wait state. The commands stay off meanwhile, so that a click during
    // the one round of event handling below cannot start a second run, a batch
    // or a clear under this one.
    for (QPushButton* button : {repairAllButton, repairSelectedButton, advancedRepairButton, saveButton,
                                saveThumbnailsButton, batchExportButton, clearButton, addButton})
        button->setEnabled(false);
    progressBar->setRange(0, 0);
    statusLabel->setText(variant.runningText);
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    QCoreApplication::processEvents(QEventLoop::AllEvents);

    const cv::Mat result = runGuarded([&] { return variant.repair(filePath, samplePath); });

    QGuiApplication::restoreOverrideCursor();
    progressBar->setRange(0, 100);
    progressBar->setValue(100);
    updateButtonStates();

    if (!result.empty()) {
        storeAdvancedResult(row, filePath, result);
        if (QListWidgetItem* item = photoList->item(row))
            markAdvancedRepaired(item, variant);
        updatePreview(row);
        QMessageBox::information(this, "Success", variant.successText);
    } else {
        QMessageBox::warning(this, "Failed", variant.failureText);
        if (variant.previewFallback)
            recoverHeicPreview(row, filePath);
    }
    finishAdvancedRepair();
}

void QuillonPhotoRepair::storeAdvancedResult(int row, const QString& filePath, const cv::Mat& image)
{
    if (row < 0 || row >= entries.size() || entries.at(row).filePath != filePath)
        return;
    entries[row].repairedImage = image.clone();
    entries[row].isRepaired = true;
}

void QuillonPhotoRepair::recoverHeicPreview(int row, const QString& filePath)
{
    const cv::Mat preview = runGuarded([&] { return extractHeicPreviewFromFile(filePath); });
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
