#pragma once

#include "mat_metatype.h"
#include "photo_entry.h"
#include "repair_worker.h"

#include <QMainWindow>
#include <QPointer>
#include <QThread>
#include <QVector>
#include <opencv2/core.hpp>

#include <functional>
#include <memory>

class QTemporaryDir;
class RepairService;

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QSpinBox;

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

    // The preview of a file as the list shows it: 120 x 120, or null.
    static QPixmap loadPreview(const QString& path);

private slots:
    void onAddFiles();
    void onClearAll();
    void onAdvancedRepair();
    void onSave();
    void onSaveThumbnail();
    void onBatchExport();
    void onCancelRepair();
    void onFileSummary(int localIndex, RepairSummary summary);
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

private:
    friend class TestMainWindow;
    friend class TestBatchRepair;
    friend class TestSaving;
    friend class TestAdvancedRepair;

    void setupUi();
    void setupMenus();
    QWidget* createLeftPane(QWidget* parent);
    QWidget* createRightPane(QWidget* parent);
    QLayout* createBottomRow();
    QWidget* createExportBox();
    void connectSignals();

    void showAboutDialog();
    void openSupportPage();
    void openUserManual();

    // Batch repair.
    void startBatchRepair(const QVector<int>& indices);
    QVector<int> selectedRows() const;
    void reportSeverelyCorrupted(int row);
    void showRepairSummary(int row);
    void cleanupRepairThread();
    void stopRunningBatchForShutdown();

    // Where repairs run (worker processes or this process) and the private
    // folder their pictures pass through.
    bool isolationEnabled() const;
    RepairService& repairService();
    QString resultCacheDir();
    void endRepairWorkers();

    // Advanced repair.
    void storeAdvancedResult(int row, const QString& filePath, const cv::Mat& image);
    cv::Mat rebuildWithSample(const QString& filePath, const QString& samplePath);
    // What the file gives on its own, as its batch repair finds it.
    cv::Mat ownRepair(const QString& filePath);
    void recoverHeicPreview(int row, const QString& filePath);
    void finishAdvancedRepair();

    // Saving and export.
    QVector<int> collectTargetRows(const std::function<bool(const PhotoEntry&)>& predicate) const;
    // Writes the rows' files, asking before replacing one; skips loaded photos.
    // Returns how many were written.
    int writeAskingBeforeOverwrite(const QVector<int>& rows,
                                   const std::function<QString(const PhotoEntry&)>& pathFor,
                                   const std::function<bool(const PhotoEntry&, const QString&)>& write);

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

    QVector<PhotoEntry> entries;
    QVector<int> batchIndices;
    QString exportFormat = QStringLiteral("jpg");
    int quality = 95;
    QPointer<QThread> workerThread;
    QPointer<RepairWorker> worker;
    bool isRepairing = false;
    std::unique_ptr<RepairService> repairServiceInstance;
    std::unique_ptr<QTemporaryDir> resultCache;
};
