// Adding photos: the open dialog, the records, the list rows and their previews.
#include "quillon_photo_repair.h"

#include "format_detection.h"
#include "heic_preview.h"
#include "image_display.h"
#include "raw_preview.h"
#include "safe_decode.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QListWidget>
#include <QStatusBar>
#include <opencv2/imgcodecs.hpp>

#include <exception>

namespace {

const char* const kOpenFilter =
    "All Images (*.jpg *.jpeg *.png *.tiff *.tif *.heic *.heif *.cr2 *.nef *.arw *.orf *.rw2 *.dng);;"
    "JPEG Files (*.jpg *.jpeg);;HEIC/HEIF Files (*.heic *.heif);;"
    "RAW Files (*.cr2 *.nef *.arw *.orf *.rw2 *.dng);;Other Formats (*.png *.tiff *.tif)";

QPixmap previewFromQtReader(const QString& path)
{
    QImageReader reader(path);
    if (!reader.canRead())
        return QPixmap();
    // A damaged header can claim any size; one beyond what the decoders take
    // is left to the steps below, which refuse it.
    const QSize claimed = reader.size();
    if (qint64(claimed.width()) * claimed.height() > kMaxDecodePixels)
        return QPixmap();
    reader.setScaledSize(QSize(120, 120));
    const QImage image = reader.read();
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

// One way of making a preview; a decoder that throws on a damaged file counts
// as a way that found nothing, so the next one is tried.
template <typename Step>
QPixmap tryPreview(Step step)
{
    try {
        return step();
    } catch (const std::exception&) {
        return QPixmap();
    }
}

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
    // A RAW file's own preview comes first: decoded as a TIFF, a RAW file gives
    // its first directory, which cameras fill with a tiny thumbnail or a
    // placeholder, not the photo.
    const bool raw = isRawFile(path);
    QPixmap preview;
    if (raw)
        preview = tryPreview([&] { return matToPreviewPixmap(extractRawPreview(path)); });
    if (preview.isNull())
        preview = tryPreview([&] { return previewFromQtReader(path); });
    if (preview.isNull())
        preview = tryPreview([&] { return matToPreviewPixmap(decodeFile(path, cv::IMREAD_COLOR)); });
    if (preview.isNull() && isHeicFile(path))
        preview = tryPreview([&] { return matToPreviewPixmap(extractHeicPreviewFromFile(path)); });
    return preview;
}

void QuillonPhotoRepair::onAddFiles()
{
    const QStringList paths = QFileDialog::getOpenFileNames(this, "Select images", QDir::homePath(),
                                                            kOpenFilter);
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
