// Saving repaired images and thumbnails, and batch export.
#include "quillon_photo_repair.h"

#include "image_export.h"
#include "output_naming.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QVBoxLayout>

namespace {

enum class OverwriteAnswer { Yes, No, Cancel };

OverwriteAnswer askOverwrite(QWidget* parent, const QString& path)
{
    const QMessageBox::StandardButton answer = QMessageBox::question(
        parent, "File Exists",
        QString("File '%1' already exists. Do you want to overwrite it?").arg(QFileInfo(path).fileName()),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes)
        return OverwriteAnswer::Yes;
    if (answer == QMessageBox::No)
        return OverwriteAnswer::No;
    return OverwriteAnswer::Cancel;
}

// Qt's PNG writer with its default settings, through a temporary file.
bool writeThumbnail(const QPixmap& preview, const QString& path)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!preview.save(&buffer, "PNG", -1))
        return false;
    return writeFileAtomically(path, bytes);
}

QStringList loadedPaths(const QVector<PhotoEntry>& entries)
{
    QStringList paths;
    for (const PhotoEntry& entry : entries)
        paths << entry.filePath;
    return paths;
}

QString chooseFolder(QWidget* parent, const QString& caption)
{
    return QFileDialog::getExistingDirectory(parent, caption, QString(), QFileDialog::ShowDirsOnly);
}

struct ExportOptions
{
    QString exportType;
    bool subfolders = false;
};

bool askExportOptions(QWidget* parent, int rowCount, ExportOptions& options)
{
    QDialog dialog(parent);
    dialog.setWindowTitle("Batch Export Options");
    dialog.setModal(true);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QString("Export %1 file(s)").arg(rowCount), &dialog));
    layout->addWidget(new QLabel("Export Type:", &dialog));
    auto* typeCombo = new QComboBox(&dialog);
    typeCombo->addItem("Repaired Images Only", QStringLiteral("repaired"));
    typeCombo->addItem("Thumbnails Only", QStringLiteral("thumbnails"));
    typeCombo->addItem("Both (Repaired + Thumbnails)", QStringLiteral("both"));
    layout->addWidget(typeCombo);
    auto* subfolderCheck = new QCheckBox("Create subfolder for each file type", &dialog);
    layout->addWidget(subfolderCheck);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    options.exportType = typeCombo->currentData(Qt::UserRole).toString();
    options.subfolders = subfolderCheck->isChecked();
    return true;
}

// The folder a kind of file goes to, made when it is missing.
QDir exportFolder(const QString& folder, bool subfolders, const QString& subfolder)
{
    if (!subfolders)
        return QDir(folder);
    QDir target(folder + "/" + subfolder);
    if (!target.exists())
        target.mkpath(".");
    return target;
}

} // namespace

QVector<int> QuillonPhotoRepair::collectTargetRows(const std::function<bool(const PhotoEntry&)>& predicate) const
{
    QVector<int> rows;
    const QList<QListWidgetItem*> selected = photoList->selectedItems();
    if (selected.isEmpty()) {
        for (int row = 0; row < entries.size(); ++row) {
            if (predicate(entries.at(row)))
                rows.append(row);
        }
        return rows;
    }
    for (QListWidgetItem* item : selected) {
        const int row = photoList->row(item);
        if (row >= 0 && row < entries.size() && predicate(entries.at(row)))
            rows.append(row);
    }
    return rows;
}

int QuillonPhotoRepair::writeAskingBeforeOverwrite(const QVector<int>& rows,
                                                    const std::function<QString(const PhotoEntry&)>& pathFor,
                                                    const std::function<bool(const PhotoEntry&, const QString&)>& write)
{
    OutputNamePlanner loaded(loadedPaths(entries));
    int count = 0;
    for (int row : rows) {
        const PhotoEntry& entry = entries.at(row);
        QString path = pathFor(entry);
        if (loaded.isProtected(path))
            continue; // never write over a photo the user loaded
        // Never through a link, nor where a folder stands: the next free name.
        if (isTakenByNonRegularFile(path))
            path = loaded.claim(path);
        if (QFile::exists(path)) {
            const OverwriteAnswer answer = askOverwrite(this, path);
            if (answer == OverwriteAnswer::No)
                continue;
            if (answer == OverwriteAnswer::Cancel)
                break;
        }
        if (write(entry, path))
            ++count;
    }
    return count;
}

void QuillonPhotoRepair::onSave()
{
    if (entries.isEmpty())
        return;
    const QVector<int> rows = collectTargetRows([](const PhotoEntry& e) { return !e.repairedImage.empty(); });
    if (rows.isEmpty()) {
        QMessageBox::information(this, "No Files to Save",
                                 "No repaired files selected or available to save.\n\n"
                                 "Please select files that have been repaired successfully.");
        return;
    }
    const QString folder = chooseFolder(this, "Select save folder");
    if (folder.isEmpty())
        return;

    const QString format = exportFormat;
    const int jpegQuality = quality;
    const int count = writeAskingBeforeOverwrite(
        rows, [&](const PhotoEntry& entry) { return QDir(folder).filePath(repairedFileName(entry.filePath, format)); },
        [&](const PhotoEntry& entry, const QString& path) {
            return saveImage(entry.repairedImage, path, format, jpegQuality);
        });
    QMessageBox::information(this, "Save Complete",
                             QString("Saved %1 repaired image(s) as %2").arg(count).arg(format.toUpper()));
}

void QuillonPhotoRepair::onSaveThumbnail()
{
    if (entries.isEmpty())
        return;
    const QVector<int> rows = collectTargetRows([](const PhotoEntry& e) { return !e.preview.isNull(); });
    if (rows.isEmpty()) {
        QMessageBox::information(this, "No Thumbnails to Save",
                                 "No thumbnails selected or available to save.\n\n"
                                 "Please select files that have thumbnails.");
        return;
    }
    const QString folder = chooseFolder(this, "Select save folder");
    if (folder.isEmpty())
        return;

    const int count = writeAskingBeforeOverwrite(
        rows, [&](const PhotoEntry& entry) { return QDir(folder).filePath(thumbnailFileName(entry.filePath)); },
        [](const PhotoEntry& entry, const QString& path) { return writeThumbnail(entry.preview, path); });
    QMessageBox::information(this, "Save Complete", QString("Saved %1 thumbnail(s)").arg(count));
}

void QuillonPhotoRepair::onBatchExport()
{
    if (entries.isEmpty())
        return;
    QVector<int> rows;
    if (photoList->selectedItems().isEmpty()) {
        rows = collectTargetRows([](const PhotoEntry& e) { return !e.repairedImage.empty() || !e.preview.isNull(); });
    } else {
        rows = collectTargetRows([](const PhotoEntry&) { return true; });
    }
    if (rows.isEmpty()) {
        QMessageBox::information(this, "No Files to Export", "Please select files to export.");
        return;
    }
    ExportOptions options;
    if (!askExportOptions(this, rows.size(), options))
        return;
    const QString folder = chooseFolder(this, "Select export folder");
    if (folder.isEmpty())
        return;

    const QString format = exportFormat;
    const int jpegQuality = quality;
    const bool wantRepaired = options.exportType == "repaired" || options.exportType == "both";
    const bool wantThumbnails = options.exportType == "thumbnails" || options.exportType == "both";
    // Export replaces an earlier run's files without asking, but two photos
    // of this run that want one name (a.1.jpg, a.2.jpg) get two files.
    OutputNamePlanner planner(loadedPaths(entries));
    int count = 0;
    for (int row : rows) {
        const PhotoEntry& entry = entries.at(row);
        if (wantRepaired && !entry.repairedImage.empty()) {
            const QDir target = exportFolder(folder, options.subfolders, "Repaired");
            const QString wanted = target.filePath(repairedFileName(entry.filePath, format));
            if (!planner.isProtected(wanted)
                && saveImage(entry.repairedImage, planner.claim(wanted), format, jpegQuality))
                ++count;
        }
        if (wantThumbnails && !entry.preview.isNull()) {
            const QDir target = exportFolder(folder, options.subfolders, "Thumbnails");
            const QString wanted = target.filePath(thumbnailFileName(entry.filePath));
            if (!planner.isProtected(wanted) && writeThumbnail(entry.preview, planner.claim(wanted)))
                ++count;
        }
    }
    QMessageBox::information(this, "Export Complete", QString("Exported %1 file(s) to:\n%2").arg(count).arg(folder));
}
