// Adding photos: the open dialog, dropped files and folders, the records, the
// list rows and their previews.
#include "quillon_photo_repair.h"
#include "prompts.h"

#include <algorithm>

#include "compact_icon.h"
#include "file_reading.h"
#include "format_detection.h"
#include "format_table.h"
#include "photo_paths.h"
#include "preview_loader.h"
#include "repair_service.h"
#include "window_settings.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QStatusBar>

#include <exception>

namespace {

constexpr int kListPreviewSide = 120;
constexpr int kIconSide = 80;
// More files than this are read (their first bytes, their size) on a pool
// thread while the window answers.
constexpr int kFilesReadInPlace = 64;

QString noPreviewLine()
{
    return QuillonPhotoRepair::tr("(no preview)");
}

QString rowText(const PhotoEntry& entry)
{
    QString text = photoRowLabel(entry.filePath, entry.isRaw, entry.isHeic, entry.format, entry.fileSize);
    if (entry.hasNoPreview())
        text += "\n" + noPreviewLine();
    return text;
}

// The icon of a row whose preview is still being made: an empty frame.
QIcon pendingIcon()
{
    QPixmap pixmap(kIconSide, kIconSide);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xbd, 0xc3, 0xc7), 2));
    painter.setBrush(QColor(0xf4, 0xf6, 0xf7));
    painter.drawRoundedRect(QRectF(8, 14, 64, 52), 6, 6);
    return QIcon(pixmap);
}

// The icon of a row without any picture: an empty frame, so that rows keep
// their height and their lines do not run together.
QIcon placeholderIcon()
{
    QPixmap pixmap(kIconSide, kIconSide);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x95, 0xa5, 0xa6), 2));
    painter.setBrush(QColor(0xec, 0xf0, 0xf1));
    painter.drawRoundedRect(QRectF(8, 14, 64, 52), 6, 6);
    // A hill and a sun, crossed out: a photo that shows nothing.
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({QPointF(16, 58), QPointF(32, 40), QPointF(44, 52), QPointF(52, 44),
                                    QPointF(64, 58)}));
    painter.drawEllipse(QPointF(56, 28), 5, 5);
    painter.drawLine(QPointF(14, 62), QPointF(66, 18));
    return QIcon(pixmap);
}

QIcon iconFor(const CompactPicture& picture)
{
    return compactIcon(picture, kIconSide);
}

QString startFolder()
{
    const QString remembered = WindowSettings().value("addPhotos/folder").toString();
    return !remembered.isEmpty() && QFileInfo(remembered).isDir() ? remembered : QDir::homePath();
}

} // namespace

void QuillonPhotoRepair::onAddFiles()
{
    const QStringList paths = Prompt::openFileNames(this, tr("Select images"), startFolder(),
                                                            openDialogFilter());
    if (paths.isEmpty())
        return;
    WindowSettings().setValue("addPhotos/folder", QFileInfo(paths.first()).absolutePath());
    // The new selection replaces the list: repaired images not yet saved
    // would go with it, those of a running batch (stopped or finished first)
    // included.
    const auto replaceList = [this, paths] {
        if (confirmDroppingResults())
            addFiles(paths);
    };
    if (!settleBatchFirst(replaceList))
        return;
    replaceList();
}

void QuillonPhotoRepair::addFiles(const QStringList& paths)
{
    if (paths.isEmpty() || commandRunning || isRepairing)
        return; // rows stand for a command's targets, or batch positions, meanwhile
    cancelListPreviews();
    photoList->clear();
    entries.clear();
    QVector<PhotoFile> files;
    const auto read = [&files, paths] {
        for (const QString& path : paths)
            files.append(photoFileFacts(path));
        return true;
    };
    readFiles(read, paths.size() > kFilesReadInPlace);
    appendRows(files);
    statusBar()->showMessage(tr("Loaded %n file(s)", nullptr, entries.size()), 4000);
}

void QuillonPhotoRepair::readFiles(const std::function<bool()>& read, bool many)
{
    if (!many) {
        read();
        return;
    }
    beginCommand(tr("Adding..."), 0, false);
    runWhileWindowAnswers(read);
    endCommand();
}

void QuillonPhotoRepair::openPaths(const QStringList& paths)
{
    if (isRepairing || commandRunning)
        return; // rows stand for batch positions, or a command's targets, meanwhile
    // A folder may hold tens of thousands of files: it is walked and sorted,
    // and each new file's first bytes read, on a pool thread while the window
    // keeps answering.
    QSet<QString> loaded;
    for (const PhotoEntry& entry : entries)
        loaded.insert(QFileInfo(entry.filePath).absoluteFilePath());
    PhotoPaths found;
    QVector<PhotoFile> fresh;
    const auto collect = [&found, &fresh, &loaded, paths] {
        found = collectPhotoPaths(paths);
        for (const QString& path : found.photos) {
            if (!loaded.contains(QFileInfo(path).absoluteFilePath()))
                fresh.append(photoFileFacts(path));
        }
        return true;
    };
    const bool withFolder = std::any_of(paths.begin(), paths.end(), [](const QString& p) { return QFileInfo(p).isDir(); });
    readFiles(collect, withFolder || paths.size() > kFilesReadInPlace);
    appendRows(fresh);

    QString message = tr("Added %n photo(s)", nullptr, fresh.size());
    if (found.notPhotos > 0)
        message += "; " + tr("%n file(s) that are not photos left out", nullptr, found.notPhotos);
    if (!found.missing.isEmpty())
        message += "; " + tr("not found: %1").arg(found.missing.join(", "));
    statusBar()->showMessage(message, 8000);
}

void QuillonPhotoRepair::appendRows(const QVector<PhotoFile>& files)
{
    // Rows appear at once; their previews are made by a pool of threads and
    // land in their rows as they come, visible rows first.
    static const QIcon waiting = pendingIcon();
    entries.reserve(entries.size() + files.size());
    QVector<PreviewLoader::Request> requests;
    requests.reserve(files.size());
    QStringList labels;
    labels.reserve(files.size());
    photoList->setUpdatesEnabled(false);
    for (const PhotoFile& file : files) {
        PhotoEntry entry;
        entry.filePath = file.path;
        entry.isRepaired = false;
        entry.isRaw = file.isRaw;
        entry.isHeic = file.isHeic;
        entry.format = file.format;
        entry.fileSize = file.size;
        entry.previewState = PhotoEntry::PreviewState::Pending;
        entry.id = ++lastEntryId;
        requests.append({entry.id, file.path});

        labels.append(file.label); // a new row: no "(no preview)" while its preview is made
        rowOfId.insert(entry.id, entries.size());
        entries.append(std::move(entry));
    }
    // All rows in one insertion: the view hears of them once.
    const int first = photoList->count();
    photoList->insertItems(first, labels);
    for (int row = first; row < photoList->count(); ++row)
        photoList->item(row)->setIcon(waiting);
    photoList->setUpdatesEnabled(true);
    previewLoader()->request(requests);
    updateVisibleRows();

    originalCachePath.clear(); // a file read again may have changed
    originalPending = false;
    // A new list starts with a fresh status.
    if (!isRepairing && statusLabel != nullptr)
        statusLabel->setText(tr("Ready"));
    updateButtonStates();
}

PreviewLoader* QuillonPhotoRepair::previewLoader()
{
    if (listPreviews == nullptr) {
        listPreviews = new PreviewLoader(&repairService(), RepairService::defaultWorkerCount(), kListPreviewSide, this);
        connect(listPreviews, &PreviewLoader::previewReady, this, &QuillonPhotoRepair::onPreviewReady);
    }
    return listPreviews;
}

void QuillonPhotoRepair::cancelListPreviews()
{
    if (listPreviews != nullptr)
        listPreviews->cancelAll();
    rowOfId.clear();
}

void QuillonPhotoRepair::reindexRows()
{
    rowOfId.clear();
    for (int row = 0; row < entries.size(); ++row)
        rowOfId.insert(entries.at(row).id, row);
}

bool QuillonPhotoRepair::previewsPending() const
{
    for (const PhotoEntry& entry : entries) {
        if (entry.previewState == PhotoEntry::PreviewState::Pending)
            return true;
    }
    return false;
}

void QuillonPhotoRepair::onPreviewReady(quint64 id, QImage image)
{
    const int row = rowOfId.value(id, -1);
    if (row < 0 || row >= entries.size() || entries.at(row).id != id)
        return; // the row went meanwhile
    PhotoEntry& entry = entries[row];
    if (entry.previewState != PhotoEntry::PreviewState::Pending)
        return; // a result came first and set the row's picture
    entry.preview = CompactPicture(image);
    entry.previewState = image.isNull() ? PhotoEntry::PreviewState::None : PhotoEntry::PreviewState::Ready;
    if (QListWidgetItem* item = photoList->item(row)) {
        static const QIcon nothing = placeholderIcon();
        // A row a repair has marked keeps its text and icon.
        if (entry.repairedImage.empty() && entry.summary.isEmpty()) {
            item->setText(rowText(entry));
            item->setIcon(entry.preview.isNull() ? nothing : iconFor(entry.preview));
        }
    }
    if (photoList->currentRow() == row)
        updatePreview(row);
}

void QuillonPhotoRepair::updateVisibleRows()
{
    if (listPreviews == nullptr || photoList == nullptr)
        return;
    const QModelIndex first = photoList->indexAt(QPoint(4, 4));
    const QModelIndex last = photoList->indexAt(QPoint(4, photoList->viewport()->height() - 4));
    const int from = first.isValid() ? first.row() : 0;
    const int to = last.isValid() ? last.row() : qMin(entries.size() - 1, from + 20);
    QSet<quint64> visible;
    for (int row = qMax(0, from); row <= to && row < entries.size(); ++row)
        visible.insert(entries.at(row).id);
    listPreviews->setVisible(visible);
}

void QuillonPhotoRepair::showRowResult(int row)
{
    QListWidgetItem* item = photoList != nullptr ? photoList->item(row) : nullptr;
    if (item == nullptr || row < 0 || row >= entries.size())
        return;
    const PhotoEntry& entry = entries.at(row);
    CompactPicture picture;
    if (!entry.repairedImage.empty()) {
        try {
            picture = CompactPicture(entry.repairedImage.screenImage(kIconSide)); // the small copy will do
        } catch (const std::exception&) {
            picture = CompactPicture();
        }
    }
    if (picture.isNull())
        picture = entry.preview;
    if (picture.isNull())
        return;
    item->setIcon(iconFor(picture));
    QString text = item->text();
    text.remove("\n" + noPreviewLine());
    item->setText(text);
}

bool QuillonPhotoRepair::acceptsDrop(const QMimeData* mime) const
{
    return !isRepairing && !commandRunning && mime != nullptr && mime->hasUrls() && !localPaths(mime->urls()).isEmpty();
}

void QuillonPhotoRepair::dropPhotos(const QMimeData* mime)
{
    if (acceptsDrop(mime))
        openPaths(localPaths(mime->urls()));
}

void QuillonPhotoRepair::dragEnterEvent(QDragEnterEvent* event)
{
    if (acceptsDrop(event->mimeData()))
        event->acceptProposedAction();
}

void QuillonPhotoRepair::dragMoveEvent(QDragMoveEvent* event)
{
    if (acceptsDrop(event->mimeData()))
        event->acceptProposedAction();
}

void QuillonPhotoRepair::dropEvent(QDropEvent* event)
{
    if (!acceptsDrop(event->mimeData()))
        return;
    event->acceptProposedAction();
    dropPhotos(event->mimeData());
}

bool QuillonPhotoRepair::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        if (QAction* action = actionOfControl.value(watched))
            action->setEnabled(static_cast<QWidget*>(watched)->isEnabled());
    }
    // The list's own drag handling knows only its rows: files and folders
    // dropped on it are the window's.
    if (photoList != nullptr && watched == photoList->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
            dragEnterEvent(static_cast<QDragEnterEvent*>(event));
            return true;
        case QEvent::DragMove:
            dragMoveEvent(static_cast<QDragMoveEvent*>(event));
            return true;
        case QEvent::Drop:
            dropEvent(static_cast<QDropEvent*>(event));
            return true;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
