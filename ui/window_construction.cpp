// Building and tearing down the main window.
#include "quillon_photo_repair.h"

#include "export_formats.h"
#include "main_style_sheet.h"
#include "repair_service.h"
#include "resources_init.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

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

QuillonPhotoRepair::QuillonPhotoRepair()
    : QMainWindow(nullptr)
{
    initQuillonResources();
    registerRepairMetaTypes();
    setWindowTitle("Quillon Photo Repair Advanced");
    resize(1280, 880);
    setWindowIcon(QIcon(":/icons/icons/Orvoicon64.ico"));
    setupUi();
    setupMenus();
    setStyleSheet(mainStyleSheet());
    statusBar();
}

void QuillonPhotoRepair::setupUi()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* mainLayout = new QVBoxLayout(central);
    mainLayout->setContentsMargins(8, 8, 8, 8);
    mainLayout->setSpacing(6);

    auto* splitter = new QSplitter(Qt::Horizontal, central);
    createLeftPane(splitter);
    createRightPane(splitter);
    mainLayout->addWidget(splitter, 1);
    mainLayout->addLayout(createBottomRow(), 0);

    for (const ExportFormat& format : exportFormats())
        exportFormatCombo->addItem(format.label, format.suffix);
    exportFormatCombo->setCurrentIndex(0);
    qualitySpin->setRange(1, 100);
    qualitySpin->setValue(95);
    qualitySpin->setSuffix("%");

    connectSignals();
}

QWidget* QuillonPhotoRepair::createLeftPane(QWidget* parent)
{
    auto* pane = new QWidget(parent);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 6, 0);
    layout->addWidget(headingLabel("Photos to Repair", pane), 0);

    selectAllCheck = new QCheckBox("Select All", pane);
    selectAllCheck->setObjectName("selectAllCheck");
    layout->addWidget(selectAllCheck, 0);

    photoList = new QListWidget(pane);
    photoList->setObjectName("photoList");
    photoList->setIconSize(QSize(80, 80));
    photoList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(photoList, 1);

    addButton = commandButton("Add Photos...", "addButton", pane);
    layout->addWidget(addButton, 0);
    return pane;
}

QWidget* QuillonPhotoRepair::createRightPane(QWidget* parent)
{
    auto* pane = new QWidget(parent);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(6, 0, 0, 0);
    layout->addWidget(headingLabel("Preview", pane), 0);

    previewLabel = new QLabel(pane);
    previewLabel->setObjectName("previewLabel");
    previewLabel->setAlignment(Qt::AlignCenter);
    previewLabel->setMinimumSize(500, 500);
    previewLabel->setStyleSheet("background:#1e1e1e; color:#aaa;");
    previewLabel->setText("Select a photo to preview");
    layout->addWidget(previewLabel, 1);
    return pane;
}

QWidget* QuillonPhotoRepair::createExportBox()
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel("Export as:", box));
    exportFormatCombo = new QComboBox(box);
    exportFormatCombo->setObjectName("exportFormatCombo");
    layout->addWidget(exportFormatCombo);
    qualityLabel = new QLabel("Quality:", box);
    qualityLabel->setObjectName("qualityLabel");
    layout->addWidget(qualityLabel);
    qualitySpin = new QSpinBox(box);
    qualitySpin->setObjectName("qualitySpin");
    layout->addWidget(qualitySpin);
    layout->addStretch();
    return box;
}

QLayout* QuillonPhotoRepair::createBottomRow()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    repairAllButton = commandButton("Repair All", "repairAllButton");
    repairSelectedButton = commandButton("Repair Selected", "repairSelectedButton");
    advancedRepairButton = commandButton("Advanced Repair", "advancedRepairButton");
    saveButton = commandButton("Save Repaired", "saveButton");
    saveThumbnailsButton = commandButton("Save Thumbnails", "saveThumbnailsButton");
    batchExportButton = commandButton("Batch Export", "batchExportButton");
    clearButton = commandButton("Clear All", "clearButton");
    cancelButton = commandButton("Cancel", "cancelButton");
    progressBar = new QProgressBar;
    progressBar->setObjectName("progressBar");
    progressBar->setMinimumHeight(24);
    statusLabel = new QLabel("Ready");
    statusLabel->setObjectName("statusLabel");

    row->addWidget(repairAllButton);
    row->addWidget(repairSelectedButton);
    row->addWidget(advancedRepairButton);
    row->addWidget(createExportBox());
    for (QPushButton* button : {saveButton, saveThumbnailsButton, batchExportButton, clearButton, cancelButton})
        row->addWidget(button);
    row->addWidget(progressBar, 1);
    row->addWidget(statusLabel);

    for (QPushButton* button : {repairAllButton, repairSelectedButton, advancedRepairButton, saveButton,
                                saveThumbnailsButton, batchExportButton, clearButton, cancelButton})
        button->setEnabled(false);
    return row;
}

void QuillonPhotoRepair::connectSignals()
{
    connect(addButton, &QPushButton::clicked, this, &QuillonPhotoRepair::onAddFiles);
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
    connect(exportFormatCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QuillonPhotoRepair::onExportFormatChanged);
    connect(qualitySpin, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &QuillonPhotoRepair::onQualityChanged);
    connect(photoList, &QListWidget::currentRowChanged, this, &QuillonPhotoRepair::updatePreview);
    connect(photoList, &QListWidget::itemClicked, this, &QuillonPhotoRepair::onItemClicked);
    connect(photoList, &QListWidget::itemSelectionChanged, this, &QuillonPhotoRepair::onSelectionChanged);
    connect(selectAllCheck, &QCheckBox::toggled, this, &QuillonPhotoRepair::onSelectAllToggled);
}

QuillonPhotoRepair::~QuillonPhotoRepair()
{
    stopRunningBatchForShutdown();
    endRepairWorkers();
    for (PhotoEntry& entry : entries) {
        if (!entry.repairedImage.empty())
            entry.repairedImage.release();
    }
    entries.clear();
}
