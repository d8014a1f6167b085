#pragma once

#include "mat_metatype.h"
#include "photo_entry.h"
#include "preview_view.h"
#include "batch_runner.h"
#include "photo_paths.h"
#include "row_state.h"

#include <QBrush>
#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QThread>
#include <QVector>
#include <opencv2/core.hpp>

#include <functional>
#include <memory>

class OriginalPictureLoader;
class OutputNamePlanner;
class PreviewLoader;
class QTemporaryDir;
class ResultCacheFolder;
class RepairService;

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QMessageBox;
class QMimeData;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;

// The application's main window: the photo list, the preview, the command
// row with the export settings, progress and status, and the About and Help
// menus. Its members are split over ui/ by concern.
class QuillonPhotoRepair : public QMainWindow
{
    Q_OBJECT

public:
    QuillonPhotoRepair();
    ~QuillonPhotoRepair() override;

    // The loaded photos; row i of the photo list shows entry i.
    const QVector<PhotoEntry>& photoEntries() const { return entries; }

    // Replaces the list with `paths`, as choosing them in "Add Photos..." does.
    void addFiles(const QStringList& paths);

    // Adds the photos among `paths` to the list, walking folders for photo
    // suffixes, as dropping them on the list or naming them on the command
    // line does. Photos already in the list are not added twice.
    void openPaths(const QStringList& paths);

    // Scans a card image or disk `source` and adds the photos found, written
    // into `folder`, to the list ("Recover from Card…" after its dialogs).
    void recoverFromCard(const QString& source, const QString& folder);

    // Where the window keeps its settings between runs.
    static QString settingsFile();

    // True while list previews are still being made.
    bool previewsPending() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onAddFiles();
    void onRecoverFromCard();
    void onClearAll();
    void onAdvancedRepair();
    void onRevertToAutomatic();
    void onSave();
    void onSaveThumbnail();
    void onBatchExport();
    void onCancelRepair();
    void onFileSummary(int localIndex, RepairReport summary);
    void onFileStored(int localIndex, RepairedImage image);
    void onFileFinished(int localIndex, bool ok, cv::Mat mainResult, cv::Mat thumbnail);
    void onRepairFinished(int totalSuccess);
    void onRepairProgress(int current);
    void updatePreview(int row);
    void onItemClicked(QListWidgetItem* item);
    void onSelectionChanged();
    void onSelectAllToggled(bool checked);
    void updateButtonStates();
    void onExportFormatChanged(int index);
    void onQualityChanged(int value);
    void onIsolationToggled(bool isolated);
    void onRemoveSelected();
    void onSelectAllShortcut();
    void onCompareToggled(bool showOriginal);
    void onPreviewViewChanged(bool fitting, int percent);
    void onPreviewReady(quint64 id, QImage image);
    void updateVisibleRows();
    void onRowMenuRequested(int row, const QPoint& globalPos);

private:
    friend class TestMainWindow;
    friend class TestBatchRepair;
    friend class TestSaving;
    friend class TestAdvancedRepair;
    friend class TestDesktopConventions;
    friend class TestUprightPhotos;
    friend class TestWindowAtScale;
    friend class TestMetadata;
    friend class TestWindowConveniences;
    friend class TestResultCache;

    // What became of one file of a batch. Intact: the file read whole,
    // nothing to repair; Partial: part of the picture came from the file.
    void setupUi();
    void fitToScreen();
    void setupMenus();
    QWidget* createLeftPane(QWidget* parent);
    QWidget* createRightPane(QWidget* parent);
    QLayout* createBottomRow();
    QWidget* createExportBox();
    void connectSignals();

    void createActions();
    void showAboutDialog();
    void openSupportPage();
    void openUserManual();

    // The menu of a row of the list: the window's commands for that row (it
    // becomes the selection unless it is part of it already). The caller
    // owns the menu.
    void createRowMenuActions();
    QMenu* rowMenu(int row);

    // Adding photos and presenting their rows.
    void appendRows(const QVector<PhotoFile>& files);
    // Runs `read` (reading the files about to become rows): on a pool thread
    // under "Adding..." when there are `many`, else here.
    void readFiles(const std::function<bool()>& read, bool many);
    void showRowResult(int row);
    PreviewLoader* previewLoader();
    void cancelListPreviews();
    void reindexRows();
    bool acceptsDrop(const QMimeData* mime) const;
    void dropPhotos(const QMimeData* mime);

    // Settings kept between runs.
    void restoreSettings();
    void saveSettings() const;

    // Unsaved repaired images: the question before they would be dropped.
    // `rows` are the rows about to go; all rows when empty. True to go on.
    bool confirmDroppingResults(const QVector<int>& rows = QVector<int>());
    QVector<int> unsavedRows(const QVector<int>& rows) const;
    // Before a command that would drop results runs during a batch: true when
    // no batch runs (go on at once). Else the user is asked whether to stop
    // the batch or let it finish, and `then` runs once it has ended (its
    // summary left out: the command's own questions come next); false.
    bool settleBatchFirst(const std::function<void()>& then);

    // Comparing a repair with the damaged file as it is.
    // The damaged file's own picture; `pending` while it is still being made.
    QPixmap originalPicture(int row, bool& pending);
    void originalPictureReady(const QString& path, const QImage& picture);
    void onFullPictureWanted();
    void fullPictureReady(const QString& path, const QImage& picture);
    static constexpr int kFullPictureSide = 1 << 14; // what "the photo at its own size" is at most
    void updateCompareControls();

    // Batch repair.
    void startBatchRepair(const QVector<int>& indices);
    QVector<int> selectedRows() const;
    void reportSeverelyCorrupted(int row);
    void showRepairSummary(int row);
    void showBatchSummary(const QVector<FileOutcome>& outcomes, bool cancelled);
    bool explainFailedFile(int row);
    void closeCancellingBox();
    // Asks the running batch to stop after the files in progress; false when
    // none runs.
    bool stopBatch();
    void cleanupRepairThread();
    void stopRunningBatchForShutdown();

    // Where repairs run (worker processes or this process) and the private
    // folder their pictures pass through.
    bool isolationEnabled() const;
    RepairService& repairService();
    QString resultCacheDir();
    void endRepairProcesses();

    // Advanced repair.
    void storeAdvancedResult(int row, const QString& filePath, const RepairedImage& image);
    // The rebuilt picture takes the row's place, what the row showed before
    // kept for "Revert to Automatic Result".
    void useRebuiltPicture(int row, const QString& filePath, const RepairedImage& image,
                           const RepairReport& summary, const QString& doneMark);
    // Asks whether a rebuilt picture that is no better than the row's result
    // should take its place anyway, showing it meanwhile. True to use it.
    bool askToUseRebuilt(int row, const RepairedImage& image, const QString& why);
    // What the file gives on its own, as its batch repair finds it.
    RepairedImage ownRepair(const QString& filePath);
    void recoverHeicPreview(int row, const QString& filePath);
    void finishAdvancedRepair();
    // The row Advanced Repair and its revert work on: the first selected one.
    int advancedTargetRow() const;
    bool hasAdvancedResult(int row) const;
    void updateRevertAction();

    // Long commands: their work runs on a pool thread while the window keeps
    // answering. `steps` 0 shows a moving busy bar, else a count of `steps`.
    void beginCommand(const QString& statusText, int steps, bool cancellable);
    void advanceCommand(int done);
    void endCommand();
    // Runs `work` (which must not touch the window or its records) and
    // returns its answer; false when it threw.
    bool runWhileWindowAnswers(const std::function<bool()>& work);

    // Repaired pictures in memory beyond the budget go to the cache folder,
    // the least recently shown first.
    qint64 memoryBudgetBytes() const;
    void markUsed(int row);
    void keepWithinMemoryBudget();
    // The cache folder's files beyond the disk budget: the full-size files of
    // the least recently shown results that can be made again go first.
    qint64 diskBudgetBytes() const;
    void keepWithinDiskBudget();

    // Saving and export.
    QVector<int> collectTargetRows(const std::function<bool(const PhotoEntry&)>& predicate) const;
    // Writes the rows' files, asking before replacing one ("Yes to All" and
    // "No to All" answer for the rest of the run); skips loaded photos.
    // Returns the rows written; `stopped` tells whether the user cancelled.
    // Two rows that want one name get distinct ones (the second "-2"); only a
    // file that was there before the run is asked about. `names` hands out
    // the run's names.
    QVector<int> writeAskingBeforeOverwrite(const QVector<int>& rows, OutputNamePlanner* names,
                                            const std::function<QString(const PhotoEntry&)>& pathFor,
                                            const std::function<std::function<bool()>(const PhotoEntry&, const QString&, bool replace)>& writer,
                                            bool* stopped = nullptr);
    // Saves the repaired images of `rows` into a folder the user picks; the
    // rows written are marked saved. False when the user cancelled.
    bool saveRepairedRows(const QVector<int>& rows);

    QListWidget* photoList = nullptr;
    QCheckBox* selectAllCheck = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* repairAllButton = nullptr;
    QPushButton* repairSelectedButton = nullptr;
    QPushButton* advancedRepairButton = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* saveThumbnailsButton = nullptr;
    QPushButton* batchExportButton = nullptr;
    QPushButton* clearButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QLabel* previewLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* statusLabel = nullptr;
    QComboBox* exportFormatCombo = nullptr;
    QSpinBox* qualitySpin = nullptr;
    QLabel* qualityLabel = nullptr;
    QSplitter* splitter = nullptr;
    QPushButton* compareButton = nullptr;
    QLabel* previewCaption = nullptr;
    QLabel* zoomLabel = nullptr;
    PreviewView* previewView = nullptr;

    QAction* addPhotosAction = nullptr;
    QAction* recoverFromCardAction = nullptr;
    QAction* saveAction = nullptr;
    QAction* batchExportAction = nullptr;
    QAction* quitAction = nullptr;
    QAction* selectAllAction = nullptr;
    QAction* removeAction = nullptr;
    QAction* cancelAction = nullptr;
    QAction* compareAction = nullptr;
    QAction* manualAction = nullptr;
    QAction* revertAction = nullptr;
    QAction* zoomInAction = nullptr;
    QAction* zoomOutAction = nullptr;
    QAction* fitToPaneAction = nullptr;
    QAction* actualSizeAction = nullptr;
    // The row menu's commands, enabled as the window's own.
    QAction* rowRepairAction = nullptr;
    QAction* rowAdvancedRepairAction = nullptr;
    QAction* rowCompareAction = nullptr;
    QAction* rowRemoveAction = nullptr;
    QAction* openContainingFolderAction = nullptr;
    int menuRow = -1; // the row whose menu was opened last
    QHash<QObject*, QAction*> actionOfControl; // menu commands enabled as their buttons are

    QVector<PhotoEntry> entries;
    QVector<int> batchIndices;
    QHash<int, RepairedImage> storedResults; // by batch position, until the file's fileFinished
    QString exportFormat = QStringLiteral("jpg");
    int quality = 95;
    QPointer<QThread> batchThread;
    QPointer<BatchRunner> batchRunner;
    bool isRepairing = false;
    bool commandRunning = false;   // a long command (save, export, Advanced Repair) is under way
    bool commandCancelled = false; // ... and the user asked it to stop after the current file
    QString statusBeforeCommand;
    std::shared_ptr<RepairService> repairServiceInstance; // shared with the pictures a repair may have to make again
    PreviewLoader* listPreviews = nullptr; // made on first use, with the service it asks
    QHash<quint64, int> rowOfId;
    quint64 lastEntryId = 0;
    quint64 useClock = 0; // orders the records by when their picture was last stored or shown
    std::unique_ptr<ResultCacheFolder> resultCache;

    // What became of each file of the running batch, by batch position.
    QVector<FileOutcome> batchOutcomes;
    // What a file that gave a picture counts as.
    QPointer<QMessageBox> cancellingBox;
    bool batchCancelled = false;          // the user asked the running batch to stop
    bool askingToStopBatch = false;       // "Stop the repair?" is open
    std::function<void()> afterBatch;     // a command waiting for the batch's end
    std::function<void()> heldBatchReport; // the summary of a batch that ended under that question

    // What rows showed before Advanced Repair replaced their result, by record
    // id: restored by "Revert to Automatic Result".
    struct AutomaticResult
    {
        RepairedImage image;
        RepairReport summary;
        bool isRepaired = false;
        bool resultSaved = false;
        QString text;
        QString toolTip;
        QBrush foreground;
        QIcon icon;
    };
    QHash<quint64, AutomaticResult> automaticResults;

    QByteArray pendingSplitterState; // applied once the window has its size
    bool showingOriginal = false;
    QString originalCachePath;
    QPixmap originalCache;
    bool originalPending = false;
    // Comparing keeps the zoom and the part shown, for the row compared.
    int comparedRow = -1;
    PreviewView::View comparedView;
    OriginalPictureLoader* originalPictures = nullptr; // made on first use, with the service it asks
    OriginalPictureLoader* fullPictures = nullptr;     // the same, for the full pictures behind list previews
};
