// Advanced repair: rebuilding one photo from a healthy sample of the same camera.
#include "quillon_photo_repair.h"
#include "prompts.h"

#include "file_reading.h"
#include "format_detection.h"
#include "image_cache_file.h"
#include "kept_pictures.h"
#include "preview_view.h"
#include "repair_comparison.h"
#include "row_state.h"
#include "repair_service.h"
#include "sample_match.h"
#include "window_settings.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QSet>
#include <QPushButton>
#include <QStatusBar>

#include <exception>

namespace {

// What tells the JPEG and the HEIC variant of the command apart. The texts
// are translated where they are shown.
struct AdvancedRepairVariant
{
    // variantFor compares this with detectFormat's result, letter case included, so the two must
    // be spelled alike or the format counts as unsupported.
    const char* format;
    const char* dialogCaption;
    const char* dialogFilter;
    const char* runningText;
    // Goes into the row's text in translated form, and markAdvancedRepaired looks for that same
    // translated form before adding it again.
    const char* doneMark;
    const char* successText;
    const char* failureText;
    // When set, a failed rebuild of a row that has no result yet goes on to recoverHeicPreview.
    bool previewFallback;
};

// The values follow the field order of the struct. The context in each macro must be the class
// whose tr() translated() calls, otherwise the lookup finds nothing and the English text is shown.
const AdvancedRepairVariant kVariants[] = {
    {"jpeg", QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Select sample JPEG image from same camera"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "JPEG (*.jpg *.jpeg)"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Advanced JPEG repair in progress..."),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Advanced OK"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Advanced repair completed successfully!"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Could not repair with the sample image."), false},
    {"heic", QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Select sample HEIC image from same camera"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "HEIC (*.heic *.heif)"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Advanced HEIC repair in progress..."),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "HEIC Repaired"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "HEIC repair completed successfully!"),
     QT_TRANSLATE_NOOP("QuillonPhotoRepair", "Could not repair the HEIC file.\nExtracting preview only."), true},
};

QString translated(const char* text)
{
    return QuillonPhotoRepair::tr(text);
}

// The result points into the static table, so it stays valid for the whole run. A null result
// means that the format has no variant.
const AdvancedRepairVariant* variantFor(const QString& format)
{
    for (const AdvancedRepairVariant& variant : kVariants) {
        if (format == QLatin1String(variant.format))
            return &variant;
    }
    return nullptr;
}

// A job's picture with what the repair said of it.
struct JobPicture
{
    // Empty when the job gave no picture; callers test this instead of a separate success flag.
    RepairedImage image;
    RepairReport summary; // with a rebuild: what became of the sample, and why
};

JobPicture jobPicture(const JobReport& report)
{
    JobPicture picture;
    picture.image = keptPicture(report);
    picture.summary = summaryOf(report);
    return picture;
}

// Rebuilds `filePath` with the sample the service holds: the rebuilt picture
// alone, which the window weighs against the row's own. Runs on a pool thread.
JobPicture rebuiltWithSample(RepairService& service, const QString& filePath, const QString& cacheDir)
{
    RepairJob job;
    job.path = filePath;
    // The job carries no sample itself: setSample must have been called on the service before this
    // runs, as onAdvancedRepair does before it starts the pool thread.
    job.withSample = true;
    job.rebuildOnly = true;
    job.cacheDir = cacheDir;
    job.previewSide = RepairedImage::kScreenSide; // the copy to show comes made
    return jobPicture(service.repair(job));
}

// What the engine measured of a row's picture.
RepairMeasures measuresOf(const RepairedImage& image, const RepairReport& summary)
{
    RepairMeasures measures;
    // Without a picture, only the recorded size below is filled in; the other measures keep their
    // defaults.
    if (!image.empty()) {
        measures.size = QSize(image.cols, image.rows);
        // A picture that came without a measure counts as whole.
        measures.fraction = summary.recovery == Recovery::None ? 1.0 : summary.recoveredFraction;
        measures.approximateColours = summary.approximateColours;
        measures.recovery = summary.recovery;
    }
    measures.recordedSize = summary.recordedSize;
    return measures;
}

// "The rebuilt picture ..." as a sentence of its own.
QString sentence(const QString& words)
{
    // Keeps at(0) from being asked of an empty string. Otherwise "the sizes differ" becomes "The
    // sizes differ.".
    if (words.isEmpty())
        return words;
    return words.at(0).toUpper() + words.mid(1) + QLatin1Char('.');
}

// The marker a successful run leaves: batch markers go, the variant's comes once.
void markAdvancedRepaired(QListWidgetItem* item, const QString& doneMark)
{
    item->setForeground(QBrush(Qt::darkGreen));
    // "IMG_1.jpg" becomes "IMG_1.jpg (Advanced OK)". If the stripped text still holds the mark, no
    // second one is added.
    const QString text = withoutStateMarkers(item->text());
    if (!text.contains(doneMark))
        item->setText(text + " (" + doneMark + ")");
}

} // namespace

// Works on one photo, the first of the selection, in three stages: checks and the choice of a
// sample, the rebuild on a pool thread, then the decision whether its picture replaces the row's
// result. The row is not changed before that decision.
void QuillonPhotoRepair::onAdvancedRepair()
{
    if (isRepairing) {
        Prompt::warning(this, tr("Busy"), tr("Please wait for current repair to finish."));
        return;
    }
    const QList<QListWidgetItem*> selected = photoList->selectedItems();
    if (selected.isEmpty()) {
        Prompt::warning(this, tr("No Selection"), tr("Please select a photo first."));
        return;
    }
    // List rows and entries share one numbering, so this index serves both.
    const int row = photoList->row(selected.first());
    if (row < 0 || row >= entries.size())
        return;
    // A copy of the path, not just the row number: the window answers events during the rebuild,
    // and the path later proves that the row still holds this photo.
    const QString filePath = entries.at(row).filePath;

    // An empty file is not damaged: no sample can bring back what was never there.
    if (QFileInfo(filePath).isFile() && QFileInfo(filePath).size() == 0) {
        // A missing file also reports size 0; the isFile test keeps it from being called empty.
        Prompt::warning(this, tr("Empty File"),
                             tr("File: %1\n\nThis file is empty: it holds no data, so there is nothing to "
                                "repair.").arg(QFileInfo(filePath).fileName()));
        finishAdvancedRepair();
        return;
    }

    const QString format = detectFormat(filePath);
    const AdvancedRepairVariant* variant = variantFor(format);
    if (variant == nullptr) {
        finishAdvancedRepair();
        Prompt::warning(this, tr("Format Not Supported"),
                             tr("Advanced repair is supported for JPEG and HEIC files only.\n\n"
                                "Detected format: %1").arg(format.toUpper()));
        return;
    }

    // Samples are picked where the last one was found, else beside the damaged photo.
    const QString lastSampleFolder = WindowSettings().value(QStringLiteral("sample/folder")).toString();
    // The remembered folder may have been removed or unmounted since, so it is used only while it
    // is still a directory.
    const QString startFolder = !lastSampleFolder.isEmpty() && QFileInfo(lastSampleFolder).isDir()
                                    ? lastSampleFolder
                                    : QFileInfo(filePath).absolutePath();
    const QString samplePath = Prompt::openFileName(this, translated(variant->dialogCaption), startFolder,
                                                            translated(variant->dialogFilter));
    if (samplePath.isEmpty())
        return;
    // Remembered as soon as a sample is chosen, whether or not the rebuild succeeds.
    WindowSettings().setValue(QStringLiteral("sample/folder"), QFileInfo(samplePath).absolutePath());

    // The rebuild runs in the background under a moving busy bar; the
    // commands that could start a second run, a batch or a clear stay off.
    beginCommand(translated(variant->runningText), 0, false);
    // Stays empty if the sample cannot be read or the job throws, because runWhileWindowAnswers
    // catches exceptions. Its return value is not needed: the empty picture below is the sign of
    // failure.
    JobPicture rebuilt;
    QByteArray sample;
    if (readWholeFile(samplePath, sample)) { // an unreadable sample makes nothing
        RepairService& service = repairService();
        // Must come before the job starts, since the job only asks for "the sample the service
        // holds".
        service.setSample(sample);
        const QString cacheDir = resultCacheDir();
        // Capturing `rebuilt` by reference works because this call returns only after the pool
        // thread's work has ended. Path and folder are captured as copies.
        runWhileWindowAnswers([&service, filePath, cacheDir, &rebuilt] {
            rebuilt = rebuiltWithSample(service, filePath, cacheDir);
            return true;
        });
    }
    // Reached on every path after beginCommand, also with an unreadable sample; otherwise the busy
    // cursor would stay and the commands would remain off.
    endCommand();
    // The run is over before its message shows: no "in progress" behind it.
    finishAdvancedRepair();
    // The index alone is not enough: if row 3 of 5 is removed, the photo from row 4 moves into its
    // place, and only the path shows the difference.
    if (row >= entries.size() || entries.at(row).filePath != filePath)
        return; // the row went while the rebuild ran

    const PhotoEntry& entry = entries.at(row);
    const bool hasResult = !entry.repairedImage.empty();
    const QString fileName = QFileInfo(filePath).fileName();
    // Tested before the empty picture, so that the user learns the reason instead of a general
    // failure. A refusal for another reason falls through to the checks below.
    if (rebuilt.summary.sample == SampleVerdict::Refused && isOtherCameraReason(rebuilt.summary.sampleReason)) {
        Prompt::warning(this, tr("Sample Not Used"),
                             tr("File: %1\n\nThe sample does not fit this photo, so it was not used.\n\n%2\n\n"
                                "Please choose a healthy photo taken with the same camera at the same settings.%3")
                                 .arg(fileName, sentence(rebuilt.summary.sampleReason),
                                      hasResult ? tr("\n\nThe current result is kept.") : QString()));
        return;
    }
    if (rebuilt.image.empty()) {
        // The preview fallback is limited to rows without a result, because storing the preview
        // would overwrite a picture the row already has.
        if (!hasResult) {
            Prompt::warning(this, tr("Failed"), translated(variant->failureText));
            if (variant->previewFallback)
                recoverHeicPreview(row, filePath);
        } else {
            Prompt::warning(this, tr("Failed"),
                                 tr("Could not repair with the sample image.\n\nThe current result is kept."));
        }
        return;
    }
    // The sample added nothing: the picture is the file's own.
    if (rebuilt.summary.sample == SampleVerdict::NotBetter && hasResult) {
        Prompt::information(this, tr("Current Result Kept"),
                                 tr("The sample could not rebuild this photo: %1.\n\nThe current result is kept.")
                                     .arg(rebuilt.summary.sampleReason));
        return;
    }

    // The rebuilt picture replaces the row's result only when it is better
    // by what the repairs measured; a tie is the user's choice.
    QString why;
    // The rebuilt picture comes first, so a positive verdict speaks for it and a negative one for
    // the current result. Swapping the arguments would turn the decision round.
    const int verdict = compareRepairs(measuresOf(rebuilt.image, rebuilt.summary),
                                       measuresOf(entry.repairedImage, entry.summary), &why,
                                       tr("the rebuilt picture"), tr("the current result"));
    bool use = verdict > 0;
    if (verdict == 0)
        use = askToUseRebuilt(row, rebuilt.image, why);
    if (!use) {
        // After a tie the user has just chosen to keep the result, so only a negative verdict
        // needs explaining.
        if (verdict < 0)
            Prompt::information(this, tr("Current Result Kept"),
                                     tr("The picture rebuilt with the sample is not better than the current result, "
                                        "so the current result is kept.\n\n%1")
                                         .arg(sentence(why)));
        // Also takes away the rebuilt picture and caption that askToUseRebuilt may have put on
        // show.
        updatePreview(row);
        return;
    }
    useRebuiltPicture(row, filePath, rebuilt.image, rebuilt.summary, translated(variant->doneMark));
    Prompt::information(this, tr("Success"), translated(variant->successText));
}

bool QuillonPhotoRepair::askToUseRebuilt(int row, const RepairedImage& image, const QString& why)
{
    // The rebuilt picture on show while the question is open.
    QImage screen;
    // A screen copy that cannot be made does not stop the question; the preview then stays as it
    // is.
    try {
        screen = image.screenImage(RepairedImage::kScreenSide);
    } catch (const std::exception&) {
        screen = QImage();
    }
    // The preview is left alone if it belongs to another row or the user is looking at the
    // original.
    if (!screen.isNull() && photoList->currentRow() == row && !showingOriginal) {
        previewCaption->setText(tr("Rebuilt with the sample (not kept yet)"));
        // The screen copy may be reduced, so the picture's full size is passed along with it.
        previewView->showPicture(screen, QSize(image.cols, image.rows));
    }
    QMessageBox box(QMessageBox::Question, tr("Keep the Current Result?"),
                    tr("The picture rebuilt with the sample is no better than the current result.\n\n%1\n\n"
                       "The preview shows the rebuilt picture. Which one should the photo keep?")
                        .arg(sentence(why)),
                    QMessageBox::NoButton, this);
    QPushButton* keep = box.addButton(tr("Keep Current Result"), QMessageBox::RejectRole);
    QPushButton* useRebuilt = box.addButton(tr("Use Rebuilt Picture"), QMessageBox::AcceptRole);
    // Enter and Escape both keep the current result; replacing it takes a deliberate click.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    Prompts::current().exec(box);
    return box.clickedButton() == useRebuilt;
}

void QuillonPhotoRepair::useRebuiltPicture(int row, const QString& filePath, const RepairedImage& image,
                                           const RepairReport& summary, const QString& doneMark)
{
    // Checked again because the question about a tie lets events run after the caller's own check.
    if (row < 0 || row >= entries.size() || entries.at(row).filePath != filePath)
        return;
    QListWidgetItem* item = photoList->item(row);
    const PhotoEntry& entry = entries.at(row);
    // What the row showed before, kept once: a second rebuild keeps the
    // automatic result, not the first rebuild's.
    if (!automaticResults.contains(entry.id)) {
        // Taken before storeAdvancedResult and the new marker overwrite these values. An empty
        // picture is kept too, so reverting can bring a row back to its unrepaired state. The
        // entry's id is the key because row numbers shift when rows are removed.
        AutomaticResult kept;
        kept.image = entry.repairedImage;
        kept.summary = entry.summary;
        kept.isRepaired = entry.isRepaired;
        kept.resultSaved = entry.resultSaved;
        if (item != nullptr) {
            kept.text = item->text();
            kept.toolTip = item->toolTip();
            kept.foreground = item->foreground();
            kept.icon = item->icon();
        }
        automaticResults.insert(entry.id, kept);
    }
    storeAdvancedResult(row, filePath, image);
    // storeAdvancedResult leaves the summary alone, so it is set here; the tooltip and the status
    // message depend on it matching the new picture.
    entries[row].summary = summary;
    if (item != nullptr) {
        markAdvancedRepaired(item, doneMark);
        item->setToolTip(rowToolTip(summary, QSize(image.cols, image.rows)));
    }
    showRowResult(row);
    updatePreview(row);
    showRepairSummary(row);
    updateRevertAction();
}

void QuillonPhotoRepair::onRevertToAutomatic()
{
    // Neither a batch nor a command may be under way, since both can be working on the rows this
    // changes.
    if (isRepairing || commandRunning)
        return;
    const int row = advancedTargetRow();
    if (!hasAdvancedResult(row))
        return;
    PhotoEntry& entry = entries[row];
    // Taking the snapshot out also ends the row's advanced state: hasAdvancedResult turns false,
    // and a later rebuild takes a fresh snapshot.
    const AutomaticResult kept = automaticResults.take(entry.id);
    entry.repairedImage = kept.image;
    entry.summary = kept.summary;
    entry.isRepaired = kept.isRepaired;
    // The saved state returns with its picture, so an automatic result that was already saved does
    // not count as unsaved again.
    entry.resultSaved = kept.resultSaved;
    // A row that had no picture before the rebuild has nothing to count against the memory budget.
    if (!entry.repairedImage.empty()) {
        markUsed(row);
        keepWithinMemoryBudget();
    }
    if (QListWidgetItem* item = photoList->item(row)) {
        item->setText(kept.text);
        item->setToolTip(kept.toolTip);
        item->setForeground(kept.foreground);
        item->setIcon(kept.icon);
    }
    showRowResult(row);
    updatePreview(row);
    updateCompareControls();
    updateRevertAction();
    statusBar()->showMessage(tr("%1: the automatic result is back").arg(QFileInfo(entry.filePath).fileName()), 8000);
}

int QuillonPhotoRepair::advancedTargetRow() const
{
    if (photoList == nullptr)
        return -1;
    const QList<QListWidgetItem*> selected = photoList->selectedItems();
    // -1 stands for no selection, and hasAdvancedResult answers false to it.
    return selected.isEmpty() ? -1 : photoList->row(selected.first());
}

bool QuillonPhotoRepair::hasAdvancedResult(int row) const
{
    // The snapshot itself is the record of an advanced result; there is no separate flag to keep
    // in step.
    return row >= 0 && row < entries.size() && automaticResults.contains(entries.at(row).id);
}

void QuillonPhotoRepair::updateRevertAction()
{
    // Results of rows that are gone are let go.
    if (automaticResults.size() > entries.size()) {
        // More snapshots than rows proves that some are stale: 3 snapshots for 2 rows leave at
        // least one without a photo. With fewer, a stale one may stay until a later call.
        QSet<quint64> ids;
        for (const PhotoEntry& entry : entries)
            ids.insert(entry.id);
        // The loop header has no increment because the body moves on: erase returns the iterator
        // after the removed element.
        for (auto it = automaticResults.begin(); it != automaticResults.end();)
            it = ids.contains(it.key()) ? std::next(it) : automaticResults.erase(it);
    }
    if (revertAction != nullptr)
        revertAction->setEnabled(!isRepairing && !commandRunning && hasAdvancedResult(advancedTargetRow()));
}

RepairedImage QuillonPhotoRepair::ownRepair(const QString& filePath)
{
    RepairJob job;
    job.path = filePath;
    job.cacheDir = resultCacheDir();
    job.previewSide = RepairedImage::kScreenSide;
    RepairService& service = repairService();
    JobPicture result;
    // An empty text leaves the status line as it was; 0 steps gives the moving bar.
    beginCommand(QString(), 0, false);
    // If the repair throws, `result` keeps its empty picture and the caller sees that nothing was
    // recovered.
    runWhileWindowAnswers([&service, job, &result] {
        result = jobPicture(service.repair(job));
        return true;
    });
    endCommand();
    return result.image;
}

void QuillonPhotoRepair::storeAdvancedResult(int row, const QString& filePath, const RepairedImage& image)
{
    // recoverHeicPreview gets here after a background run of its own, during which the row may
    // have gone or changed place.
    if (row < 0 || row >= entries.size() || entries.at(row).filePath != filePath)
        return;
    entries[row].repairedImage = image;
    markUsed(row);
    keepWithinMemoryBudget();
    entries[row].isRepaired = true;
    // The new picture is not on disk yet, even if the one it replaces had been saved.
    entries[row].resultSaved = false;
    updateCompareControls();
}

// Starts a second background command, so it must run after the first has reached endCommand: both
// use the same running flag and the same slot for the earlier status text. It takes no snapshot
// for reverting.
void QuillonPhotoRepair::recoverHeicPreview(int row, const QString& filePath)
{
    const RepairedImage preview = ownRepair(filePath);
    // Ends without a message, because the caller has already reported the failure.
    if (preview.empty())
        return;
    storeAdvancedResult(row, filePath, preview);
    showRowResult(row);
    updatePreview(row);
    Prompt::information(this, tr("Partial Recovery"), tr("Extracted preview image from HEIC file."));
}

void QuillonPhotoRepair::finishAdvancedRepair()
{
    // endCommand puts back the text from before the command, which may be an old batch result, so
    // this has to follow it.
    statusLabel->setText(tr("Ready"));
    progressBar->setValue(0);
}
