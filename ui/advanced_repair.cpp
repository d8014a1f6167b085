// Advanced repair: rebuilding one photo from a healthy sample of the same camera.
#include "quillon_photo_repair.h"

#include "file_reading.h"
#include "format_detection.h"
#include "image_cache_file.h"
#include "repair_service.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <exception>

namespace {

// What tells the JPEG and the HEIC variant of the command apart. The texts
// are translated where they are shown.
struct AdvancedRepairVariant
{
    const char* format;
    const char* dialogCaption;
    const char* dialogFilter;
    const char* runningText;
    const char* doneMark;
    const char* successText;
    const char* failureText;
    bool previewFallback;
};

const AdvancedRepairVariant kVariants[] = {
    {"jpeg", QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Select sample JPEG image from same camera"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "JPEG (*.jpg *.jpeg)"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Advanced JPEG repair in progress..."),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Advanced OK"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Advanced repair completed successfully!"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Could not repair with the sample image."), false},
    {"heic", QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Select sample HEIC image from same camera"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "HEIC (*.heic *.heif)"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Advanced HEIC repair in progress..."),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "HEIC Repaired"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "HEIC repair completed successfully!"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Could not repair the HEIC file.\nExtracting preview only."), true},
};

QString translated(const char* text)
{
    return QuillonPhotoRepair::tr(text);
}

const AdvancedRepairVariant* variantFor(const QString& format)
{
    for (const AdvancedRepairVariant& variant : kVariants) {
        if (format == QLatin1String(variant.format))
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
    text.remove(QuillonPhotoRepair::tr(" (Repaired)"));
    text.remove(QuillonPhotoRepair::tr(" (Thumbnail)"));
    if (!text.contains(translated(variant.doneMark)))
        item->setText(text + " (" + translated(variant.doneMark) + ")");
}

} // namespace

void QuillonPhotoRepair::onAdvancedRepair()
{
    if (isRepairing) {
        QMessageBox::warning(this, tr("Busy"), tr("Please wait for current repair to finish."));
        return;
    }
    const QList<QListWidgetItem*> selected = photoList->selectedItems();
    if (selected.isEmpty()) {
        QMessageBox::warning(this, tr("No Selection"), tr("Please select a photo first."));
        return;
    }
    const int row = photoList->row(selected.first());
    if (row < 0 || row >= entries.size())
        return;
    const QString filePath = entries.at(row).filePath;

    // An empty file is not damaged: no sample can bring back what was never there.
    if (QFileInfo(filePath).isFile() && QFileInfo(filePath).size() == 0) {
        QMessageBox::warning(this, tr("Empty File"),
                             tr("File: %1\n\nThis file is empty: it holds no data, so there is nothing to "
                                "repair.").arg(QFileInfo(filePath).fileName()));
        finishAdvancedRepair();
        return;
    }

    const QString format = detectFormat(filePath);
    const AdvancedRepairVariant* variant = variantFor(format);
    if (variant == nullptr) {
        finishAdvancedRepair();
        QMessageBox::warning(this, tr("Format Not Supported"),
                             tr("Advanced repair is supported for JPEG and HEIC files only.\n\n"
                                "Detected format: %1").arg(format.toUpper()));
        return;
    }

    const QString samplePath = QFileDialog::getOpenFileName(this, translated(variant->dialogCaption), "",
                                                            translated(variant->dialogFilter));
    if (samplePath.isEmpty())
        return;

    // The wait state. The commands stay off meanwhile, so that a click during
    // the one round of event handling below cannot start a second run, a batch
    // or a clear under this one.
    for (QPushButton* button : {repairAllButton, repairSelectedButton, advancedRepairButton, saveButton,
                                saveThumbnailsButton, batchExportButton, clearButton, addButton})
        button->setEnabled(false);
    progressBar->setRange(0, 0);
    statusLabel->setText(translated(variant->runningText));
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    QCoreApplication::processEvents(QEventLoop::AllEvents);

    const cv::Mat result = rebuildWithSample(filePath, samplePath);

    QGuiApplication::restoreOverrideCursor();
    progressBar->setRange(0, 100);
    progressBar->setValue(100);
    updateButtonStates();
    // The run is over before its message shows: no "in progress" behind it.
    finishAdvancedRepair();

    if (!result.empty()) {
        storeAdvancedResult(row, filePath, result);
        if (QListWidgetItem* item = photoList->item(row))
            markAdvancedRepaired(item, *variant);
        showRowResult(row);
        updatePreview(row);
        QMessageBox::information(this, tr("Success"), translated(variant->successText));
    } else {
        QMessageBox::warning(this, tr("Failed"), translated(variant->failureText));
        if (variant->previewFallback)
            recoverHeicPreview(row, filePath);
    }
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
    entries[row].resultSaved = false;
    updateCompareControls();
}

void QuillonPhotoRepair::recoverHeicPreview(int row, const QString& filePath)
{
    const cv::Mat preview = ownRepair(filePath);
    if (preview.empty())
        return;
    storeAdvancedResult(row, filePath, preview);
    showRowResult(row);
    updatePreview(row);
    QMessageBox::information(this, tr("Partial Recovery"), tr("Extracted preview image from HEIC file."));
}

void QuillonPhotoRepair::finishAdvancedRepair()
{
    statusLabel->setText(tr("Ready"));
    progressBar->setValue(0);
}
