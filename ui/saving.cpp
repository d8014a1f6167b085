// Saving repaired images and thumbnails, and batch export.
#include "quillon_photo_repair.h"

#include "image_export.h"
#include "output_naming.h"
#include "background_writes.h"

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

// The answer to "File Exists" for one file, and what a "to All" answer
// decides for the rest of the run.
class OverwriteQuestion
{
public:
    enum Answer { Overwrite, Skip, Stop };

    explicit OverwriteQuestion(QWidget* parent) : parent(parent) {}

    Answer ask(const QString& path)
    {
        if (standing != QMessageBox::NoButton)
            return standing == QMessageBox::YesToAll ? Overwrite : Skip;
        const QMessageBox::StandardButton answer = QMessageBox::question(
            parent, QuillonPhotoRepair::tr("File Exists"),
            QuillonPhotoRepair::tr("File '%1' already exists. Do you want to overwrite it?")
                .arg(QFileInfo(path).fileName()),
            QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll | QMessageBox::Cancel);
        switch (answer) {
        case QMessageBox::YesToAll:
        case QMessageBox::NoToAll:
            standing = answer;
            return answer == QMessageBox::YesToAll ? Overwrite : Skip;
        case QMessageBox::Yes:
            return Overwrite;
        case QMessageBox::No:
            return Skip;
        default:
            return Stop; // Cancel, or the box closed with Escape
        }
    }

private:
    QWidget* parent;
    QMessageBox::StandardButton standing = QMessageBox::NoButton;
};

// Qt's PNG writer with its default settings, through a temporary file. Takes
// a QImage, as it runs off the window's thread.
bool writeThumbnail(const QImage& preview, const QString& path)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!preview.save(&buffer, "PNG", -1))
        return false;
    return writeFileAtomically(path, bytes);
}

// The writes below run on a pool thread: they hold copies of what they write
// (the repaired pixels are shared, never copied, and a cached picture's file
// stays while they need it).
std::function<bool()> repairedImageWriter(const PhotoEntry& entry, const QString& path, const QString& format,
                                          int quality)
{
    const std::function<cv::Mat()> pixels = entry.repairedImage.pixelSource();
    return [pixels, path, format, quality] { return saveImage(pixels(), path, format, quality); };
}

std::function<bool()> thumbnailWriter(const PhotoEntry& entry, const QString& path)
{
    const QImage preview = entry.preview.toImage();
    return [preview, path] { return writeThumbnail(preview, path); };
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
    dialog.setWindowTitle(QuillonPhotoRepair::tr("Batch Export Options"));
    dialog.setModal(true);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QuillonPhotoRepair::tr("Export %1 file(s)").arg(rowCount), &dialog));
    layout->addWidget(new QLabel(QuillonPhotoRepair::tr("Export Type:"), &dialog));
    auto* typeCombo = new QComboBox(&dialog);
    typeCombo->addItem(QuillonPhotoRepair::tr("Repaired Images Only"), QStringLiteral("repaired"));
    typeCombo->addItem(QuillonPhotoRepair::tr("Thumbnails Only"), QStringLiteral("thumbnails"));
    typeCombo->addItem(QuillonPhotoRepair::tr("Both (Repaired + Thumbnails)"), QStringLiteral("both"));
    layout->addWidget(typeCombo);
    auto* subfolderCheck = new QCheckBox(QuillonPhotoRepair::tr("Create subfolder for each file type"), &dialog);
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

QVector<int> QuillonPhotoRepair::writeAskingBeforeOverwrite(
    const QVector<int>& rows, const std::function<QString(const PhotoEntry&)>& pathFor,
    const std::function<std::function<bool()>(const PhotoEntry&, const QString&)>& writer, bool* stopped)
{
    OutputNamePlanner loaded(loadedPaths(entries));
    OverwriteQuestion question(this);
    QVector<int> written;
    if (stopped != nullptr)
        *stopped = false;
    // The questions come here, in the rows' order; the writes run in the
    // background while the window answers, and Cancel stops the ones not
    // started yet.
    beginCommand(tr("Saving..."), rows.size(), true);
    BackgroundWrites writes;
    int considered = 0;
    for (int row : rows) {
        if (commandCancelled) {
            if (stopped != nullptr)
                *stopped = true;
            break;
        }
        advanceCommand(considered++);
        const PhotoEntry& entry = entries.at(row);
        QString path = pathFor(entry);
        writes.waitFor(path); // whether it exists, once an earlier write to it is done
        if (loaded.isProtected(path))
            continue; // never write over a photo the user loaded
        // Never through a link, nor where a folder stands: the next free name.
        if (isTakenByNonRegularFile(path))
            path = loaded.claim(path);
        if (QFile::exists(path)) {
            const OverwriteQuestion::Answer answer = question.ask(path);
            if (answer == OverwriteQuestion::Skip)
                continue;
            if (answer == OverwriteQuestion::Stop) {
                if (stopped != nullptr)
                    *stopped = true;
                break;
            }
        }
        writes.start(row, path, writer(entry, path));
    }
    written = writes.finish();
    endCommand();
    return written;
}

void QuillonPhotoRepair::onSave()
{
    if (entries.isEmpty())
        return;
    const QVector<int> rows = collectTargetRows([](const PhotoEntry& e) { return !e.repairedImage.empty(); });
    if (rows.isEmpty()) {
        QMessageBox::information(this, tr("No Files to Save"),
                                 tr("No repaired files selected or available to save.\n\n"
                                    "Please select files that have been repaired successfully."));
        return;
    }
    saveRepairedRows(rows);
}

bool QuillonPhotoRepair::saveRepairedRows(const QVector<int>& rows)
{
    const QString folder = chooseFolder(this, tr("Select save folder"));
    if (folder.isEmpty())
        return false;

    const QString format = exportFormat;
    const int jpegQuality = quality;
    bool stopped = false;
    const QVector<int> written = writeAskingBeforeOverwrite(
        rows, [&](const PhotoEntry& entry) { return QDir(folder).filePath(repairedFileName(entry.filePath, format)); },
        [&](const PhotoEntry& entry, const QString& path) {
            return repairedImageWriter(entry, path, format, jpegQuality);
        },
        &stopped);
    for (int row : written)
        entries[row].resultSaved = true;
    QMessageBox::information(this, tr("Save Complete"),
                             tr("Saved %1 repaired image(s) as %2").arg(written.size()).arg(format.toUpper()));
    return !stopped;
}

void QuillonPhotoRepair::onSaveThumbnail()
{
    if (entries.isEmpty())
        return;
    const QVector<int> rows = collectTargetRows([](const PhotoEntry& e) { return !e.preview.isNull(); });
    if (rows.isEmpty()) {
        QMessageBox::information(this, tr("No Thumbnails to Save"),
                                 tr("No thumbnails selected or available to save.\n\n"
                                    "Please select files that have thumbnails."));
        return;
    }
    const QString folder = chooseFolder(this, tr("Select save folder"));
    if (folder.isEmpty())
        return;

    const int count = writeAskingBeforeOverwrite(
        rows, [&](const PhotoEntry& entry) { return QDir(folder).filePath(thumbnailFileName(entry.filePath)); },
        [](const PhotoEntry& entry, const QString& path) { return thumbnailWriter(entry, path); }).size();
    QMessageBox::information(this, tr("Save Complete"), tr("Saved %1 thumbnail(s)").arg(count));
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
        QMessageBox::information(this, tr("No Files to Export"), tr("Please select files to export."));
        return;
    }
    ExportOptions options;
    if (!askExportOptions(this, rows.size(), options))
        return;
    const QString folder = chooseFolder(this, tr("Select export folder"));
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
    beginCommand(tr("Exporting..."), rows.size(), true);
    BackgroundWrites repairedWrites, thumbnailWrites;
    int considered = 0;
    for (int row : rows) {
        if (commandCancelled)
            break;
        advanceCommand(considered++);
        const PhotoEntry& entry = entries.at(row);
        if (wantRepaired && !entry.repairedImage.empty()) {
            const QDir target = exportFolder(folder, options.subfolders, "Repaired");
            const QString wanted = target.filePath(repairedFileName(entry.filePath, format));
            if (!planner.isProtected(wanted)) {
                const QString path = planner.claim(wanted);
                repairedWrites.start(row, path, repairedImageWriter(entry, path, format, jpegQuality));
            }
        }
        if (wantThumbnails && !entry.preview.isNull()) {
            const QDir target = exportFolder(folder, options.subfolders, "Thumbnails");
            const QString wanted = target.filePath(thumbnailFileName(entry.filePath));
            if (!planner.isProtected(wanted)) {
                const QString path = planner.claim(wanted);
                thumbnailWrites.start(row, path, thumbnailWriter(entry, path));
            }
        }
    }
    for (int row : repairedWrites.finish()) {
        entries[row].resultSaved = true;
        ++count;
    }
    count += thumbnailWrites.finish().size();
    endCommand();
    QMessageBox::information(this, tr("Export Complete"), tr("Exported %1 file(s) to:\n%2").arg(count).arg(folder));
}
