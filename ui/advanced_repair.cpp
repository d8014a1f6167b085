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

// The picture a job left in the window's cache folder, kept there: the record
// holds the file and the screen-sized copy that came with it.
RepairedImage keptResult(const JobReport& report)
{
    if (!report.thumbnailCachePath.isEmpty())
        QFile::remove(report.thumbnailCachePath);
    if (report.imageCachePath.isEmpty()) // the cache could not take it: the picture came back itself
        return report.ok ? RepairedImage(imageFromCachedBytes(report.imageBytes)) : RepairedImage();
    if (!report.ok || report.width <= 0 || report.height <= 0) {
        QFile::remove(report.imageCachePath);
        return RepairedImage();
    }
    return RepairedImage::fromCacheFile(report.imageCachePath, report.height, report.width, report.imageType,
                                        report.screenJpeg);
}

// Rebuilds `filePath` with the sample the service holds. Runs on a pool thread.
RepairedImage rebuiltWithSample(RepairService& service, const QString& filePath, const QString& cacheDir)
{
    RepairJob job;
    job.path = filePath;
    job.withSample = true;
    job.cacheDir = cacheDir;
    job.previewSide = RepairedImage::kScreenSide; // the copy to show comes made
    return keptResult(service.repair(job));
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

    // The rebuild runs in the background under a moving busy bar; the
    // commands that could start a second run, a batch or a clear stay off.
    beginCommand(translated(variant->runningText), 0, false);
    RepairedImage result;
    QByteArray sample;
    if (readWholeFile(samplePath, sample)) { // an unreadable sample makes nothing
        RepairService& service = repairService();
        service.setSample(sample);
        const QString cacheDir = resultCacheDir();
        runWhileWindowAnswers([&service, filePath, cacheDir, &result] {
            result = rebuiltWithSample(service, filePath, cacheDir);
            return true;
        });
    }
    endCommand();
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

RepairedImage QuillonPhotoRepair::rebuildWithSample(const QString& filePath, const QString& samplePath)
{
    QByteArray sample;
    if (!readWholeFile(samplePath, sample))
        return RepairedImage();
    RepairService& service = repairService();
    service.setSample(sample);
    return rebuiltWithSample(service, filePath, resultCacheDir());
}

RepairedImage QuillonPhotoRepair::ownRepair(const QString& filePath)
{
    RepairJob job;
    job.path = filePath;
    job.cacheDir = resultCacheDir();
    job.previewSide = RepairedImage::kScreenSide;
    RepairService& service = repairService();
    RepairedImage result;
    beginCommand(QString(), 0, false);
    runWhileWindowAnswers([&service, job, &result] {
        result = keptResult(service.repair(job));
        return true;
    });
    endCommand();
    return result;
}

void QuillonPhotoRepair::storeAdvancedResult(int row, const QString& filePath, const RepairedImage& image)
{
    if (row < 0 || row >= entries.size() || entries.at(row).filePath != filePath)
        return;
    entries[row].repairedImage = image;
    markUsed(row);
    keepWithinMemoryBudget();
    entries[row].isRepaired = true;
    entries[row].resultSaved = false;
    updateCompareControls();
}

void QuillonPhotoRepair::recoverHeicPreview(int row, const QString& filePath)
{
    const RepairedImage preview = ownRepair(filePath);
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
