// The preview pane: the repaired image when there is one, else the preview.
#include "quillon_photo_repair.h"

#include "image_display.h"

#include <QLabel>
#include <QListWidget>

#include <exception>

void QuillonPhotoRepair::updatePreview(int row)
{
    if (row < 0 || row >= entries.size()) {
        previewLabel->setPixmap(QPixmap());
        previewLabel->setText("Select a photo to preview");
        return;
    }
    const PhotoEntry& entry = entries.at(row);
    QPixmap pixmap;
    if (!entry.repairedImage.empty()) {
        try {
            pixmap = matToPixmap(entry.repairedImage);
        } catch (const std::exception&) {
            pixmap = QPixmap(); // an image the converter cannot take shows its preview
        }
    }
    if (pixmap.isNull())
        pixmap = entry.preview;
    if (pixmap.isNull()) {
        previewLabel->setPixmap(QPixmap());
        previewLabel->setText("No preview available");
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
