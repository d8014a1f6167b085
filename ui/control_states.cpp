// Which controls may be used, the selection, clearing and the export settings.
#include "quillon_photo_repair.h"

#include "preview_view.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>

#include <algorithm>

namespace {

void setEnabledIfPresent(QWidget* widget, bool enabled)
{
    if (widget != nullptr)
        widget->setEnabled(enabled);
}

} // namespace

void QuillonPhotoRepair::updateButtonStates()
{
    const bool hasRecords = !entries.isEmpty();
    const bool hasSelection = photoList != nullptr && !photoList->selectedItems().isEmpty();
    const bool idle = !isRepairing && !commandRunning;

    setEnabledIfPresent(repairAllButton, hasRecords && idle);
    setEnabledIfPresent(repairSelectedButton, hasRecords && hasSelection && idle);
    setEnabledIfPresent(advancedRepairButton, hasRecords && idle);
    setEnabledIfPresent(saveButton, hasRecords && idle);
    setEnabledIfPresent(saveThumbnailsButton, hasRecords && idle);
    setEnabledIfPresent(batchExportButton, hasRecords && idle);
    setEnabledIfPresent(clearButton, hasRecords && idle);
    setEnabledIfPresent(addButton, idle);
    setEnabledIfPresent(selectAllCheck, hasRecords && idle);

    // The other menu commands follow their controls (eventFilter).
    if (removeAction != nullptr)
        removeAction->setEnabled(hasSelection && idle);
    updateRevertAction();
}

void QuillonPhotoRepair::onSelectAllToggled(bool checked)
{
    if (photoList == nullptr)
        return;
    {
        const QSignalBlocker blocker(photoList);
        for (int row = 0; row < photoList->count(); ++row)
            photoList->item(row)->setSelected(checked);
    }
    // The view repaints on its own only for changes it was told about.
    photoList->viewport()->update();
    updateButtonStates();
}

void QuillonPhotoRepair::onSelectionChanged()
{
    updateButtonStates();
    if (selectAllCheck == nullptr || photoList == nullptr)
        return;
    // Following the selection must not select or deselect anything itself: a
    // click on one row after "Select All" leaves just that row selected.
    const QSignalBlocker blocker(selectAllCheck);
    selectAllCheck->setChecked(photoList->count() > 0
                               && photoList->selectedItems().size() == photoList->count());
}

void QuillonPhotoRepair::onSelectAllShortcut()
{
    if (selectAllCheck == nullptr || !selectAllCheck->isEnabled())
        return;
    if (selectAllCheck->isChecked())
        onSelectAllToggled(true);
    else
        selectAllCheck->setChecked(true);
}

void QuillonPhotoRepair::onClearAll()
{
    if (commandRunning)
        return;
    // A running batch stops or finishes first: the question below then counts
    // every repaired picture.
    if (!settleBatchFirst([this] { onClearAll(); }))
        return;
    if (!confirmDroppingResults())
        return;
    cancelListPreviews();
    photoList->clear();
    entries.clear();
    previewView->showText(tr("Select a photo to preview"));
    updateButtonStates();
    updateCompareControls();
    statusBar()->showMessage(tr("Cleared"), 3000);
}

void QuillonPhotoRepair::onRemoveSelected()
{
    if (commandRunning || photoList == nullptr || selectedRows().isEmpty())
        return;
    // Rows are batch positions' targets while a batch runs: they go once it has ended.
    if (!settleBatchFirst([this] { onRemoveSelected(); }))
        return;
    QVector<int> rows = selectedRows();
    if (rows.isEmpty() || !confirmDroppingResults(rows))
        return;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int i = rows.size() - 1; i >= 0; --i) {
        const int row = rows.at(i);
        if (row < 0 || row >= entries.size())
            continue;
        delete photoList->takeItem(row);
        entries.remove(row);
    }
    reindexRows();
    updateButtonStates();
    updatePreview(photoList->currentRow());
    statusBar()->showMessage(tr("Removed %n photo(s)", nullptr, rows.size()), 4000);
}

void QuillonPhotoRepair::onExportFormatChanged(int /*index*/)
{
    exportFormat = exportFormatCombo->currentData(Qt::UserRole).toString();
    // The quality box is for JPEG; PNG's compression follows it quietly.
    const bool isJpeg = exportFormat == "jpg";
    setEnabledIfPresent(qualityLabel, isJpeg);
    setEnabledIfPresent(qualitySpin, isJpeg);
}

void QuillonPhotoRepair::onQualityChanged(int value)
{
    quality = value;
}

void QuillonPhotoRepair::onRepairProgress(int current)
{
    if (progressBar != nullptr) {
        progressBar->setTextVisible(true);
        progressBar->setValue(current);
    }
}
