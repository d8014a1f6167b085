// Saving repaired images and thumbnails, and batch export.
#include "quillon_photo_repair.h"
#include "prompts.h"

#include "file_times.h"
#include "image_export.h"
#include "output_naming.h"
#include "background_writes.h"
#include "folder_opening.h"
#include "output_commit.h"
#include "window_settings.h"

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
#include <QPushButton>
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
        const QMessageBox::StandardButton answer = Prompt::question(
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

// Qt's PNG writer with its default settings. Takes a QImage, as it runs off
// the window's thread.
bool encodeThumbnail(const QImage& preview, QByteArray& bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return preview.save(&buffer, "PNG", -1);
}

// Every file of a save or an export goes into its folder the one way files
// are written: whole or not at all, in place of an existing file only where
// the user said so (`replace`), else under a free name (a file that appeared
// meanwhile, or a name a FAT card takes for the same, gets the next number).
// A repaired photo's file is dated `dated` (the day it was taken) when valid.
std::function<bool()> committedWrite(const OutputFolder& folder, OutputNamePlanner* names, const QString& path,
                                     const QString& wanted, bool replace,
                                     const std::function<bool(QByteArray&)>& encode, const QDateTime& dated = {})
{
    return [folder, names, path, wanted, replace, encode, dated] {
        QByteArray bytes;
        if (!folder.isOpen() || !encode(bytes))
            return false;
        const QString name = QFileInfo(path).fileName();
        if (replace)
            return folder.writeReplacing(name, contentsDatedAt(bytes, dated));
        const auto next = [names, wanted](const QString&) { return QFileInfo(names->claim(wanted)).fileName(); };
        return !folder.writeNew(name, contentsDatedAt(bytes, dated), next).isEmpty();
    };
}

// The writes below run on a pool thread: they hold copies of what they write
// (the repaired pixels are shared, never copied, and a cached picture's file
// stays while they need it).
std::function<bool(QByteArray&)> repairedImageEncoder(const PhotoEntry& entry, const QString& format, int quality)
{
    const std::function<cv::Mat()> pixels = entry.repairedImage.pixelSource();
    const PhotoMetadata metadata = entry.summary.metadata; // the pixels are upright: orientation 1
    return [pixels, format, quality, metadata](QByteArray& bytes) {
        return encodeImageWithMetadata(pixels(), format, quality, metadata, 1, bytes);
    };
}

std::function<bool(QByteArray&)> thumbnailEncoder(const PhotoEntry& entry)
{
    const QImage preview = entry.preview.toImage();
    return [preview](QByteArray& bytes) { return encodeThumbnail(preview, bytes); };
}

QStringList loadedPaths(const QVector<PhotoEntry>& entries)
{
    QStringList paths;
    for (const PhotoEntry& entry : entries)
        paths << entry.filePath;
    return paths;
}

// The picker opens where the user last chose a folder for this kind of
// command (`settingsKey`), and remembers the folder chosen now.
QString chooseFolder(QWidget* parent, const QString& caption, const QString& settingsKey)
{
    WindowSettings settings;
    const QString remembered = settings.value(settingsKey).toString();
    const QString start = !remembered.isEmpty() && QFileInfo(remembered).isDir() ? remembered : QString();
    const QString folder = Prompt::existingFolder(parent, caption, start);
    if (!folder.isEmpty())
        settings.setValue(settingsKey, folder);
    return folder;
}

// The box that ends a save or an export. Once files were written, "Open
// Folder" shows them in the file manager.
void showWrittenSummary(QWidget* parent, const QString& title, const QString& text, const QString& folder,
                        int written)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    QPushButton* open = nullptr;
    if (written > 0)
        open = box.addButton(QuillonPhotoRepair::tr("Open Folder"), QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    Prompts::current().exec(box);
    if (open != nullptr && box.clickedButton() == open)
        openFolderOnDesktop(folder);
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
    layout->addWidget(new QLabel(QuillonPhotoRepair::tr("Export %n file(s)", nullptr, rowCount), &dialog));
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
    if (Prompts::current().exec(dialog) != QDialog::Accepted)
        return false;
    options.exportType = typeCombo->currentData(Qt::UserRole).toString();
    options.subfolders = subfolderCheck->isChecked();
    return true;
}

// The folder a kind of file goes to, made when it is missing; never a link
// or anything else standing at the subfolder's name.
OutputFolder exportFolder(const OutputFolder& folder, bool subfolders, const QString& subfolder)
{
    if (!subfolders)
        return folder;
    return folder.subfolder(subfolder, true);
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
    const QVector<int>& rows, OutputNamePlanner* names, const std::function<QString(const PhotoEntry&)>& pathFor,
    const std::function<std::function<bool()>(const PhotoEntry&, const QString&, bool)>& writer, bool* stopped)
{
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
        const QString wanted = pathFor(entry);
        QString path;
        bool replace = false;
        if (!names->isFree(wanted)) {
            // This run's own file (two photos that want one name), a loaded
            // photo, or a link or folder at that name: the next free number,
            // never a question.
            do
                path = names->claim(wanted);
            while (QFile::exists(path));
        } else if (QFile::exists(wanted)) {
            // A file that was there before this run: the user decides.
            const OverwriteQuestion::Answer answer = question.ask(wanted);
            if (answer == OverwriteQuestion::Skip)
                continue;
            if (answer == OverwriteQuestion::Stop) {
                if (stopped != nullptr)
                    *stopped = true;
                break;
            }
            replace = true;
            path = names->claim(wanted);
        } else {
            path = names->claim(wanted);
        }
        writes.start(row, path, writer(entry, path, replace));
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
        Prompt::information(this, tr("No Files to Save"),
                                 tr("No repaired files selected or available to save.\n\n"
                                    "Please select files that have been repaired successfully."));
        return;
    }
    saveRepairedRows(rows);
}

bool QuillonPhotoRepair::saveRepairedRows(const QVector<int>& rows)
{
    const QString folder = chooseFolder(this, tr("Select save folder"), QStringLiteral("save/folder"));
    if (folder.isEmpty())
        return false;

    const QString format = exportFormat;
    const int jpegQuality = quality;
    bool stopped = false;
    const OutputFolder target = OutputFolder::open(folder, false);
    target.removeAbandonedPartials();
    OutputNamePlanner names(loadedPaths(entries));
    const QVector<int> written = writeAskingBeforeOverwrite(
        rows, &names,
        [&](const PhotoEntry& entry) { return QDir(folder).filePath(repairedFileName(entry.filePath, format)); },
        [&](const PhotoEntry& entry, const QString& path, bool replace) {
            return committedWrite(target, &names, path, path, replace, repairedImageEncoder(entry, format, jpegQuality),
                                  entry.summary.metadata.takenAt());
        },
        &stopped);
    for (int row : written)
        entries[row].resultSaved = true;
    if (stopped) {
        showWrittenSummary(this, tr("Save Cancelled"),
                           tr("Save cancelled.") + '\n'
                               + tr("%n repaired image(s) were saved as %1.", nullptr, written.size())
                                     .arg(format.toUpper()),
                           folder, written.size());
    } else {
        showWrittenSummary(this, tr("Save Complete"),
                           tr("Saved %n repaired image(s) as %1", nullptr, written.size()).arg(format.toUpper()),
                           folder, written.size());
    }
    return !stopped;
}

void QuillonPhotoRepair::onSaveThumbnail()
{
    if (entries.isEmpty())
        return;
    const QVector<int> rows = collectTargetRows([](const PhotoEntry& e) { return !e.preview.isNull(); });
    if (rows.isEmpty()) {
        Prompt::information(this, tr("No Thumbnails to Save"),
                                 tr("No thumbnails selected or available to save.\n\n"
                                    "Please select files that have thumbnails."));
        return;
    }
    const QString folder = chooseFolder(this, tr("Select save folder"), QStringLiteral("save/folder"));
    if (folder.isEmpty())
        return;

    const OutputFolder target = OutputFolder::open(folder, false);
    target.removeAbandonedPartials();
    OutputNamePlanner names(loadedPaths(entries));
    bool stopped = false;
    const int count = writeAskingBeforeOverwrite(
        rows, &names, [&](const PhotoEntry& entry) { return QDir(folder).filePath(thumbnailFileName(entry.filePath)); },
        [&](const PhotoEntry& entry, const QString& path, bool replace) {
            return committedWrite(target, &names, path, path, replace, thumbnailEncoder(entry));
        }, &stopped).size();
    if (stopped) {
        showWrittenSummary(this, tr("Save Cancelled"),
                           tr("Save cancelled.") + '\n' + tr("%n thumbnail(s) were saved.", nullptr, count), folder,
                           count);
    } else {
        showWrittenSummary(this, tr("Save Complete"), tr("Saved %n thumbnail(s)", nullptr, count), folder, count);
    }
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
        Prompt::information(this, tr("No Files to Export"), tr("Please select files to export."));
        return;
    }
    ExportOptions options;
    if (!askExportOptions(this, rows.size(), options))
        return;
    const QString folder = chooseFolder(this, tr("Select export folder"), QStringLiteral("export/folder"));
    if (folder.isEmpty())
        return;

    const QString format = exportFormat;
    const int jpegQuality = quality;
    const bool wantRepaired = options.exportType == "repaired" || options.exportType == "both";
    const bool wantThumbnails = options.exportType == "thumbnails" || options.exportType == "both";
    // Export never asks: an earlier run's file, or a second photo of this
    // run that wants the same name (a.jpg, a.png), gets the next free name.
    OutputNamePlanner planner(loadedPaths(entries));
    const OutputFolder chosen = OutputFolder::open(folder, false);
    chosen.removeAbandonedPartials();
    OutputFolder repairedFolder, thumbnailFolder; // opened (and made) when first needed
    int count = 0;
    beginCommand(tr("Exporting..."), rows.size(), true);
    BackgroundWrites repairedWrites, thumbnailWrites;
    int considered = 0;
    bool stopped = false;
    for (int row : rows) {
        if (commandCancelled) {
            stopped = true;
            break;
        }
        advanceCommand(considered++);
        const PhotoEntry& entry = entries.at(row);
        if (wantRepaired && !entry.repairedImage.empty()) {
            if (!repairedFolder.isOpen())
                repairedFolder = exportFolder(chosen, options.subfolders, "Repaired");
            const QString wanted = repairedFolder.filePath(repairedFileName(entry.filePath, format));
            const QString path = planner.claim(wanted);
            repairedWrites.start(row, path, committedWrite(repairedFolder, &planner, path, wanted, false,
                                                           repairedImageEncoder(entry, format, jpegQuality),
                                                           entry.summary.metadata.takenAt()));
        }
        if (wantThumbnails && !entry.preview.isNull()) {
            if (!thumbnailFolder.isOpen())
                thumbnailFolder = exportFolder(chosen, options.subfolders, "Thumbnails");
            const QString wanted = thumbnailFolder.filePath(thumbnailFileName(entry.filePath));
            const QString path = planner.claim(wanted);
            thumbnailWrites.start(row, path, committedWrite(thumbnailFolder, &planner, path, wanted, false,
                                                            thumbnailEncoder(entry)));
        }
    }
    for (int row : repairedWrites.finish()) {
        entries[row].resultSaved = true;
        ++count;
    }
    count += thumbnailWrites.finish().size();
    endCommand();
    // A cancelled export says so, with what it wrote before it stopped.
    if (stopped) {
        showWrittenSummary(this, tr("Export Cancelled"),
                           tr("Export cancelled.") + '\n'
                               + tr("%n file(s) were written to:\n%1", nullptr, count).arg(folder),
                           folder, count);
    } else {
        showWrittenSummary(this, tr("Export Complete"), tr("Exported %n file(s) to:\n%1", nullptr, count).arg(folder),
                           folder, count);
    }
}
