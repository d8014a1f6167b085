// The preview pane: the repaired image when there is one, else the preview;
// and on request the damaged file as it is, to compare.
#include "quillon_photo_repair.h"

#include "file_reading.h"
#include "format_table.h"
#include "image_display.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

#include <exception>

void QuillonPhotoRepair::updatePreview(int row)
{
    updateCompareControls();
    if (row < 0 || row >= entries.size()) {
        previewLabel->setPixmap(QPixmap());
        previewLabel->setText(tr("Select a photo to preview"));
        previewCaption->clear();
        return;
    }
    const PhotoEntry& entry = entries.at(row);
    QPixmap pixmap;
    if (showingOriginal) {
        pixmap = originalPicture(row);
        previewCaption->setText(tr("Damaged file as it is"));
        if (pixmap.isNull()) {
            previewLabel->setPixmap(QPixmap());
            previewLabel->setText(tr("The damaged file shows no picture of its own"));
            return;
        }
    } else {
        if (!entry.repairedImage.empty()) {
            try {
                pixmap = matToPixmap(entry.repairedImage);
            } catch (const std::exception&) {
                pixmap = QPixmap(); // an image the converter cannot take shows its preview
            }
        }
        previewCaption->setText(pixmap.isNull() ? tr("Preview") : tr("Repaired result"));
        if (pixmap.isNull())
            pixmap = entry.preview;
    }
    if (pixmap.isNull()) {
        previewLabel->setPixmap(QPixmap());
        previewLabel->setText(tr("No preview available"));
        previewCaption->clear();
        return;
    }
    previewLabel->setPixmap(
        pixmap.scaled(previewLabel->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void QuillonPhotoRepair::onItemClicked(QListWidgetItem* item)
{
    if (item == nullptr)
        return;
    updatePreview(photoList->row(item));
    showRepairSummary(photoList->row(item));
}

void QuillonPhotoRepair::onCompareToggled(bool showOriginal)
{
    showingOriginal = showOriginal && compareButton->isEnabled();
    updatePreview(photoList->currentRow());
}

void QuillonPhotoRepair::updateCompareControls()
{
    // Comparing needs a result to compare with.
    const int row = photoList != nullptr ? photoList->currentRow() : -1;
    const bool hasResult = row >= 0 && row < entries.size()
                           && (!entries.at(row).repairedImage.empty() || !entries.at(row).summary.isEmpty());
    compareButton->setEnabled(hasResult);
    if (!hasResult && compareButton->isChecked()) {
        const QSignalBlocker blocker(compareButton);
        compareButton->setChecked(false);
        if (compareAction != nullptr) {
            const QSignalBlocker actionBlocker(compareAction);
            compareAction->setChecked(false);
        }
    }
    if (!hasResult)
        showingOriginal = false;
}

QPixmap QuillonPhotoRepair::originalPicture(int row)
{
    const QString& path = entries.at(row).filePath;
    if (path == originalCachePath)
        return originalCache;
    originalCachePath = path;
    originalCache = QPixmap();
    // What the file shows on its own, decoded as it is, at the pane's size.
    QByteArray bytes;
    if (!readWholeFile(path, bytes))
        return originalCache;
    try {
        RepairContext context;
        const int side = qMax(previewLabel->width(), previewLabel->height());
        const QImage image = repairHandlerForPath(path).preview(bytes, side, context);
        originalCache = QPixmap::fromImage(image);
    } catch (const std::exception&) {
        originalCache = QPixmap();
    }
    return originalCache;
}
