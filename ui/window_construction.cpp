// Building and tearing down the main window.
#include "quillon_photo_repair.h"

#include "elided_label.h"
#include "export_formats.h"
#include "main_style_sheet.h"
#include "original_picture_loader.h"
#include "preview_loader.h"
#include "preview_view.h"
#include "type_ahead_keys.h"
#include "photo_list_widget.h"
#include "photo_row_delegate.h"
#include "repair_service.h"
#include "resources_init.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>

#include "result_cache_folder.h"
#include <QVBoxLayout>

namespace {

// Without a parent the button belongs to nobody until its layout is installed on a widget, which
// then adopts it; the bottom row relies on this.
QPushButton* commandButton(const QString& text, const QString& name, QWidget* parent = nullptr)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setMinimumHeight(40);
    return button;
}

QLabel* headingLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet("font: bold 16px;");
    return label;
}

} // namespace

// The order counts: setupUi creates the widgets and connects their signals, so a value that a
// later step changes in a widget already reaches the window's slots. restoreSettings comes last,
// after the default size has been fitted to the screen.
QuillonPhotoRepair::QuillonPhotoRepair()
    : QMainWindow(nullptr)
{
    // Comes before the window icon, which is read from a ":/" resource path.
    initQuillonResources();
    registerRepairMetaTypes();
    // What windows that were killed left in the temporary folder.
    ResultCacheFolder::removeAbandoned();
    setWindowTitle(tr("Quillon Photo Repair Advanced"));
    resize(1280, 880);
    setWindowIcon(QIcon(":/icons/icons/Orvoicon64.ico"));
    setAcceptDrops(true); // photos and folders dropped anywhere on the window
    setupUi();
    createActions();
    setupMenus();
    setStyleSheet(mainStyleSheet());
    fitToScreen();
    restoreSettings();
}

// With 1366 x 728 available, room is 1350 x 680: the width of 1280 stays and the height of 880
// shrinks to 680. The window is never enlarged to fill the screen.
void QuillonPhotoRepair::fitToScreen()
{
    // 1280 x 880 where there is room; on a smaller screen (a 1366 x 768
    // laptop) what the screen leaves beside its panels and the title bar.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen there is nothing to measure against, and the size set by the constructor
    // stays.
    if (screen == nullptr)
        return;
    const QSize room = screen->availableGeometry().size() - QSize(16, 48);
    // The minimum is applied last and so wins: on a very small screen the window may be larger
    // than the room, but its layout is not squeezed below what it needs.
    resize(size().boundedTo(room).expandedTo(minimumSizeHint()));
}

// The panes and the bottom row come first, because they create the members used further down:
// statusLabel, exportFormatCombo and qualitySpin are null or unset until createBottomRow has run.
void QuillonPhotoRepair::setupUi()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* mainLayout = new QVBoxLayout(central);
    mainLayout->setContentsMargins(8, 8, 8, 8);
    mainLayout->setSpacing(6);

    splitter = new QSplitter(Qt::Horizontal, central);
    splitter->setObjectName("splitter");
    // A QSplitter takes in widgets created with it as their parent, in the order of creation. That
    // is why the returned panes are not added here, and why the left one is built first.
    createLeftPane(splitter);
    createRightPane(splitter);
    mainLayout->addWidget(splitter, 1);
    // Installing the layout gives the parentless buttons, export box and progress bar of the
    // bottom row their parent, the central widget.
    mainLayout->addLayout(createBottomRow(), 0);

    // The status sits in the status bar, cut to the space there is: a long
    // status never widens the window.
    statusBar()->addPermanentWidget(statusLabel);

    // The translated label is what the user sees; the suffix travels along as item data, so code
    // can identify the format in any language.
    for (const ExportFormat& format : exportFormats())
        exportFormatCombo->addItem(QCoreApplication::translate("ExportFormat", format.label.toUtf8().constData()),
                                   format.suffix);
    exportFormatCombo->setCurrentIndex(0);
    // A new spin box stops at 99, so the range has to be widened before 100 can be entered.
    qualitySpin->setRange(1, 100);
    qualitySpin->setValue(95);
    qualitySpin->setSuffix("%");

    // Connected last, so that filling the combo box and setting the default quality above do not
    // call the slots for a change by the user.
    connectSignals();
}

QWidget* QuillonPhotoRepair::createLeftPane(QWidget* parent)
{
    auto* pane = new QWidget(parent);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 6, 0);
    layout->addWidget(headingLabel(tr("Photos to Repair"), pane), 0);

    selectAllCheck = new QCheckBox(tr("Select All"), pane);
    selectAllCheck->setObjectName("selectAllCheck");
    layout->addWidget(selectAllCheck, 0);

    auto* list = new PhotoListWidget(pane);
    list->setEmptyHint(tr("Drop photos or folders here"));
    connect(list, &PhotoListWidget::rowMenuRequested, this, &QuillonPhotoRepair::onRowMenuRequested);
    photoList = list;
    photoList->setObjectName("photoList");
    photoList->setIconSize(QSize(80, 80));
    // The view does not take ownership of a delegate; the list as its parent is what deletes it.
    photoList->setItemDelegate(new PhotoRowDelegate(photoList));
    // Every row is as tall as its icon box: one row's size stands for all, so that a
    // preview landing in one of twenty thousand rows does not lay out the others.
    photoList->setUniformItemSizes(true);
    // Several rows can be selected while one is current: the current row drives the preview and
    // the status, the selection drives Repair Selected.
    photoList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    photoList->setToolTip(tr("Drop photos or folders here"));
    // Drops on the list are the window's: photos and folders join the list.
    photoList->viewport()->setAcceptDrops(true);
    // A scroll area receives mouse and drop events on its viewport, not on itself, so a filter on
    // the list alone would miss them.
    photoList->viewport()->installEventFilter(this);
    layout->addWidget(photoList, 1);

    addButton = commandButton(tr("Add Photos..."), "addButton", pane);
    layout->addWidget(addButton, 0);
    return pane;
}

QWidget* QuillonPhotoRepair::createRightPane(QWidget* parent)
{
    auto* pane = new QWidget(parent);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(6, 0, 0, 0);
    auto* header = new QHBoxLayout;
    header->addWidget(headingLabel(tr("Preview"), pane));
    header->addStretch();
    previewCaption = new QLabel(pane);
    previewCaption->setObjectName("previewCaption");
    header->addWidget(previewCaption);
    zoomLabel = new QLabel(pane);
    zoomLabel->setObjectName("zoomLabel");
    header->addWidget(zoomLabel);
    compareButton = new QPushButton(tr("Compare"), pane);
    compareButton->setObjectName("compareButton");
    // Being checkable, the button holds the compare state itself, and its toggled signal reports
    // changes made by a click and by code alike.
    compareButton->setCheckable(true);
    compareButton->setStyleSheet("QPushButton:checked { background: #3498db; }"); // on while the original shows
    compareButton->setEnabled(false);
    compareButton->setToolTip(tr("Show the damaged file as it is, then the repair again (C)"));
    header->addWidget(compareButton);
    layout->addLayout(header, 0);

    previewView = new PreviewView(pane);
    previewView->setObjectName("previewView");
    previewView->setMinimumSize(500, 360); // the window fits a 768-pixel-high screen
    previewView->setStyleSheet("background:#1e1e1e;");
    previewView->setToolTip(tr("Double-click: 100 % or fitted (Ctrl+1, Ctrl+0); mouse wheel: zoom (Ctrl++, Ctrl+-)"));
    // The label comes from the preview view, so it is only styled here and not added to the layout
    // a second time.
    previewLabel = previewView->label();
    previewLabel->setObjectName("previewLabel");
    previewLabel->setStyleSheet("background:#1e1e1e; color:#aaa;");
    previewLabel->setText(tr("Select a photo to preview"));
    layout->addWidget(previewView, 1);
    return pane;
}

// Leaves the combo box empty and the quality at its default range; setupUi fills both in once the
// bottom row exists. The box itself has no parent until the finished rows are installed.
QWidget* QuillonPhotoRepair::createExportBox()
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(tr("Export as:"), box));
    exportFormatCombo = new QComboBox(box);
    exportFormatCombo->setObjectName("exportFormatCombo");
    layout->addWidget(exportFormatCombo);
    qualityLabel = new QLabel(tr("Quality:"), box);
    qualityLabel->setObjectName("qualityLabel");
    layout->addWidget(qualityLabel);
    qualitySpin = new QSpinBox(box);
    qualitySpin->setObjectName("qualitySpin");
    layout->addWidget(qualitySpin);
    layout->addStretch();
    return box;
}

// Returns a layout whose widgets are still without a parent, so the caller must install it.
// statusLabel is created here too but is in neither row: setupUi hands it to the status bar, which
// adopts it.
QLayout* QuillonPhotoRepair::createBottomRow()
{
    repairAllButton = commandButton(tr("Repair All"), "repairAllButton");
    repairSelectedButton = commandButton(tr("Repair Selected"), "repairSelectedButton");
    advancedRepairButton = commandButton(tr("Advanced Repair"), "advancedRepairButton");
    saveButton = commandButton(tr("Save Repaired"), "saveButton");
    saveThumbnailsButton = commandButton(tr("Save Thumbnails"), "saveThumbnailsButton");
    batchExportButton = commandButton(tr("Batch Export"), "batchExportButton");
    clearButton = commandButton(tr("Clear All"), "clearButton");
    cancelButton = commandButton(tr("Cancel"), "cancelButton");
    progressBar = new QProgressBar;
    progressBar->setObjectName("progressBar");
    progressBar->setMinimumHeight(24);
    progressBar->setMinimumWidth(140); // "12 of 120" stays readable
    // The count of steps instead of a percentage: value 12 with maximum 120 reads "12 of 120".
    progressBar->setFormat(tr("%v of %m"));
    progressBar->setAlignment(Qt::AlignCenter);
    progressBar->setTextVisible(false); // shown while a batch runs: no "0%" before or after
    statusLabel = new ElidedLabel(tr("Ready"));
    statusLabel->setObjectName("statusLabel");

    // The commands in their order, over two rows: in one row they need more
    // than a 1366-pixel laptop screen gives.
    auto* repairRow = new QHBoxLayout;
    repairRow->setSpacing(8);
    repairRow->addWidget(repairAllButton);
    repairRow->addWidget(repairSelectedButton);
    repairRow->addWidget(advancedRepairButton);
    // The stretch of 1 gives the export box the width the three buttons leave, as the progress bar
    // gets it in the row below.
    repairRow->addWidget(createExportBox(), 1);

    auto* outputRow = new QHBoxLayout;
    outputRow->setSpacing(8);
    for (QPushButton* button : {saveButton, saveThumbnailsButton, batchExportButton, clearButton, cancelButton})
        outputRow->addWidget(button);
    outputRow->addWidget(progressBar, 1);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    rows->addLayout(repairRow);
    rows->addLayout(outputRow);

    // At the start the list is empty and there is nothing to repair, save, clear or cancel. Add
    // Photos is left out on purpose, since it is the way to get the first rows.
    for (QPushButton* button : {repairAllButton, repairSelectedButton, advancedRepairButton, saveButton,
                                saveThumbnailsButton, batchExportButton, clearButton, cancelButton})
        button->setEnabled(false);
    return rows;
}

// Needs every widget from the panes and the bottom row to exist, as connecting a null sender fails
// with no more than a warning at run time.
void QuillonPhotoRepair::connectSignals()
{
    connect(addButton, &QPushButton::clicked, this, &QuillonPhotoRepair::onAddFiles);
    // The rows are collected at the click, not when connecting: with three entries the batch gets
    // 0, 1, 2, and with none an empty list.
    connect(repairAllButton, &QPushButton::clicked, this, [this] {
        QVector<int> all;
        for (int i = 0; i < entries.size(); ++i)
            all.append(i);
        startBatchRepair(all);
    });
    connect(repairSelectedButton, &QPushButton::clicked, this, [this] { startBatchRepair(selectedRows()); });
    connect(advancedRepairButton, &QPushButton::clicked, this, &QuillonPhotoRepair::onAdvancedRepair);
    connect(saveButton, &QPushButton::clicked, this, &QuillonPhotoRepair::onSave);
    connect(saveThumbnailsButton, &QPushButton::clicked, this, &QuillonPhotoRepair::onSaveThumbnail);
    connect(batchExportButton, &QPushButton::clicked, this, &QuillonPhotoRepair::onBatchExport);
    connect(clearButton, &QPushButton::clicked, this, &QuillonPhotoRepair::onClearAll);
    connect(cancelButton, &QPushButton::clicked, this, &QuillonPhotoRepair::onCancelRepair);
    // In Qt 5 this signal and the spin box's valueChanged also exist with a text argument, so the
    // int version has to be named.
    connect(exportFormatCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QuillonPhotoRepair::onExportFormatChanged);
    connect(qualitySpin, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &QuillonPhotoRepair::onQualityChanged);
    // The filter sits on the list and not on its viewport, because the list has the keyboard
    // focus. As the list's child it is deleted with it.
    photoList->installEventFilter(new TypeAheadKeys(photoList));
    // Slots run in the order they were connected, so for a new current row the preview is updated
    // before the status text.
    connect(photoList, &QListWidget::currentRowChanged, this, &QuillonPhotoRepair::updatePreview);
    // The status follows the current row, chosen with the keys too.
    connect(photoList, &QListWidget::currentRowChanged, this, &QuillonPhotoRepair::showRepairSummary);
    // A click on the row that is already current changes no row and emits no currentRowChanged;
    // this signal still arrives.
    connect(photoList, &QListWidget::itemClicked, this, &QuillonPhotoRepair::onItemClicked);
    connect(photoList, &QListWidget::itemSelectionChanged, this, &QuillonPhotoRepair::onSelectionChanged);
    // Unlike clicked, toggled also fires when code changes the check mark, so a slot that sets it
    // from the selection has to block signals or expect the call.
    connect(selectAllCheck, &QCheckBox::toggled, this, &QuillonPhotoRepair::onSelectAllToggled);
    connect(compareButton, &QPushButton::toggled, this, &QuillonPhotoRepair::onCompareToggled);
    connect(previewView, &PreviewView::viewChanged, this, &QuillonPhotoRepair::onPreviewViewChanged);
    connect(previewView, &PreviewView::fullPictureWanted, this, &QuillonPhotoRepair::onFullPictureWanted);
    connect(photoList->verticalScrollBar(), &QScrollBar::valueChanged, this, &QuillonPhotoRepair::updateVisibleRows);
}

// Settings are saved first, while the widgets and entries are still whole. Then the work is
// stopped, and only after that are the loaders deleted and the images released. The child widgets
// outlive this body; the base class deletes them.
QuillonPhotoRepair::~QuillonPhotoRepair()
{
    saveSettings();
    stopRunningBatchForShutdown();
    // Previews still being made end with the workers; the loader goes
    // before the service it asks.
    cancelListPreviews();
    // The two picture loaders may be null here, so each is checked before the call; the deletes
    // below need no check, since deleting null does nothing.
    if (originalPictures != nullptr)
        originalPictures->stop();
    if (fullPictures != nullptr)
        fullPictures->stop();
    // Runs after the loaders have been told to stop and before they are deleted.
    endRepairProcesses();
    delete listPreviews;
    // Set to null, as the other two loaders are, so that code still called during the teardown
    // finds no dangling pointer.
    listPreviews = nullptr;
    delete originalPictures;
    originalPictures = nullptr;
    delete fullPictures;
    fullPictures = nullptr;
    // Repaired images go without a question here, saved or not; the user is asked in closeEvent,
    // before the window gets this far.
    for (PhotoEntry& entry : entries) {
        if (!entry.repairedImage.empty())
            entry.repairedImage.release();
    }
    entries.clear();
}
