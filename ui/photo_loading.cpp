// Adding photos: the open dialog, the records, the list rows and their previews.
#include "quillon_photo_repair.h"

#include "format_detection.h"
#include "format_table.h"
#include "file_reading.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QStatusBar>

#include <exception>

namespace {

constexpr int kListPreviewSide = 120;

QString rowText(const PhotoEntry& entry)
{
    QString text = QFileInfo(entry.filePath).fileName() + displayTag(entry.isRaw, entry.isHeic, entry.format);
    text += "\n" + QString::number(int(QFileInfo(entry.filePath).size() / 1024)) + " KB";
    if (entry.preview.isNull())
        text += "\n(no preview)";
    return text;
}

} // namespace

QPixmap QuillonPhotoRepair::loadPreview(const QString& path)
{
    QByteArray bytes;
    if (!readWholeFile(path, bytes))
        return QPixmap();
    try {
        RepairContext context;
        const QImage image = repairHandlerForPath(path).preview(bytes, 0, context);
        if (image.isNull())
            return QPixmap();
        // The list shows every preview as a 120 x 120 square.
        return QPixmap::fromImage(image.scaled(kListPreviewSide, kListPreviewSide, Qt::IgnoreAspectRatio,
                                               Qt::SmoothTransformation));
    } catch (const std::exception&) {
        return QPixmap();
    }
}

void QuillonPhotoRepair::onAddFiles()
{
    const QStringList paths = QFileDialog::getOpenFileNames(this, "Select images", QDir::homePath(),
                                                            openDialogFilter());
    if (paths.isEmpty())
        return;
    addFiles(paths);
}

void QuillonPhotoRepair::addFiles(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    photoList->clear();
    entries.clear();

    // Previews are made here, file after file; the wait cursor tells the user
    // why the window does not answer meanwhile.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    entries.reserve(paths.size());
    for (const QString& path : paths) {
        PhotoEntry entry;
        entry.filePath = path;
        entry.isRepaired = false;
        entry.isRaw = isRawFile(path);
        entry.isHeic = isHeicFile(path);
        entry.format = detectFormat(path);
        entry.fileSize = QFileInfo(path).size();
        entry.preview = loadPreview(path);

        auto* item = new QListWidgetItem(photoList);
        item->setText(rowText(entry));
        if (!entry.preview.isNull())
            item->setIcon(QIcon(entry.preview.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        entries.append(std::move(entry));
    }
    QApplication::restoreOverrideCursor();

    updateButtonStates();
    statusBar()->showMessage(QString("Loaded %1 file(s)").arg(entries.size()), 4000);
}
