// The preview pane: the repaired image when there is one, else the preview;
// and on request the damaged file as it is, to compare.
#include "quillon_photo_repair.h"

#include "original_picture_loader.h"
#include "display_image.h"
#include "image_display.h"
#include "preview_view.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

#include <exception>

void QuillonPhotoRepair::updatePreview(int row)
{
    if (row != comparedRow)
        comparedRow = -1; // another photo is shown fitted, as it comes
    updateCompareControls();
    if (row < 0 || row >= entries.size()) {
        previewView->showText(tr("Select a photo to preview"));
        previewCaption->clear();
        return;
    }
    markUsed(row);
    const PhotoEntry& entry = entries.at(row);
    if (showingOriginal) {
        bool pending = false;
        const QPixmap original = originalPicture(row, pending);
        previewCaption->setText(tr("Damaged file as it is"));
        if (pending)
            previewView->showText(tr("Reading the damaged file\u2026"));
        else if (original.isNull())
            previewView->showText(tr("The damaged file shows no picture of its own"));
        else {
            // A reduced decode of the same photo: zoomed as the repaired one is.
            const QSize repaired(entry.repairedImage.cols, entry.repairedImage.rows);
            const bool samePhoto = !repaired.isEmpty() && !original.isNull()
                                   && qAbs(double(repaired.width()) / repaired.height()
                                           - double(original.width()) / original.height()) < 0.02;
            previewView->showPicture(original.toImage(), samePhoto ? repaired : original.size());
            if (row == comparedRow)
                previewView->setView(comparedView);
        }
        return;
    }
    if (!entry.repairedImage.empty()) {
        // The screen-sized copy, made off this thread when the file was
        // repaired; the full pixels only when zoomed past it.
        QImage screen;
        try {
            screen = entry.repairedImage.screenImage(RepairedImage::kScreenSide);
        } catch (const std::exception&) {
            screen = QImage(); // an image the converter cannot take shows its preview
        }
        if (!screen.isNull()) {
            previewCaption->setText(tr("Repaired result"));
            const std::function<cv::Mat()> pixels = entry.repairedImage.pixelSource();
            previewView->showPicture(screen, QSize(entry.repairedImage.cols, entry.repairedImage.rows),
                                     [pixels] { return toDisplayImage(pixels()); });
            if (row == comparedRow)
                previewView->setView(comparedView);
            return;
        }
    }
    if (entry.previewState == PhotoEntry::PreviewState::Pending) {
        previewView->showText(tr("Making the preview\u2026"));
        previewCaption->clear();
        return;
    }
    if (entry.preview.isNull()) {
        previewView->showText(tr("No preview available"));
        previewCaption->clear();
        return;
    }
    previewCaption->setText(tr("Preview"));
    // Zoomed in, the row's preview gives way to the photo at its own size.
    previewView->showPictureWithFullOnRequest(entry.preview.toImage());
}

void QuillonPhotoRepair::onFullPictureWanted()
{
    const int row = photoList->currentRow();
    if (row < 0 || row >= entries.size() || showingOriginal || !entries.at(row).repairedImage.empty())
        return;
    // Read as the row's preview was (through the repair where the file does
    // not read as it is), at full size: never on this thread nor, where
    // repairs are isolated, in this process.
    if (fullPictures == nullptr) {
        fullPictures = new OriginalPictureLoader(&repairService(), PreviewKind::List, this);
        connect(fullPictures, &OriginalPictureLoader::ready, this, &QuillonPhotoRepair::fullPictureReady);
    }
    fullPictures->request(entries.at(row).filePath, kFullPictureSide);
}

void QuillonPhotoRepair::fullPictureReady(const QString& path, const QImage& picture)
{
    const int row = photoList->currentRow();
    if (row < 0 || row >= entries.size() || entries.at(row).filePath != path || showingOriginal
        || !entries.at(row).repairedImage.empty())
        return; // another row, or another picture of it, is shown meanwhile
    previewView->provideFullPicture(picture);
}

void QuillonPhotoRepair::onPreviewViewChanged(bool fitting, int percent)
{
    zoomLabel->setText(fitting || percent <= 0 ? QString() : tr("%1 %").arg(percent));
    // Zooming needs a picture; a text has none.
    for (QAction* action : {zoomInAction, zoomOutAction, fitToPaneAction, actualSizeAction}) {
        if (action != nullptr)
            action->setEnabled(previewView->hasPicture());
    }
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
    comparedRow = photoList->currentRow();
    comparedView = previewView->view();
    updatePreview(comparedRow);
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

QPixmap QuillonPhotoRepair::originalPicture(int row, bool& pending)
{
    const QString& path = entries.at(row).filePath;
    if (path == originalCachePath) {
        pending = originalPending;
        return originalCache;
    }
    originalCachePath = path;
    originalCache = QPixmap();
    originalPending = pending = true;
    // What the file shows on its own, decoded as it is, at the pane's size:
    // never on this thread nor, where repairs are isolated, in this process.
    if (originalPictures == nullptr) {
        originalPictures = new OriginalPictureLoader(&repairService(), PreviewKind::AsIs, this);
        connect(originalPictures, &OriginalPictureLoader::ready, this, &QuillonPhotoRepair::originalPictureReady);
    }
    const int side = qMax(previewView->viewport()->width(), previewView->viewport()->height());
    originalPictures->request(path, side);
    return originalCache;
}

void QuillonPhotoRepair::originalPictureReady(const QString& path, const QImage& picture)
{
    if (path != originalCachePath)
        return;
    originalCache = QPixmap::fromImage(picture);
    originalPending = false;
    if (showingOriginal)
        updatePreview(photoList->currentRow());
}
