// The menu a right-click on a photo row opens: the window's own commands
// for that row.
#include "quillon_photo_repair.h"

#include "folder_opening.h"

#include <QAction>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>

// The five actions are made once, belong to the window and are shared by each menu rowMenu builds.
// The buttons and the compare and remove actions must exist before this runs, since their state is
// read and their signals are connected here.
void QuillonPhotoRepair::createRowMenuActions()
{
    // A command is enabled here exactly when the window's control for it is.
    const auto followControl = [this](QPushButton* control, QAction* action) {
        // A QPushButton announces a change of its enabled state by an event, not a signal, so the
        // window filters the button's events and the map leads from the button to its action.
        actionOfControl.insert(control, action);
        action->setEnabled(control->isEnabled());
        control->installEventFilter(this);
    };
    // QAction does have a changed signal, so no event filter is needed here; naming `action` as
    // the context ends the connection when it is destroyed.
    const auto followAction = [](QAction* source, QAction* action) {
        action->setEnabled(source->isEnabled());
        connect(source, &QAction::changed, action, [source, action] { action->setEnabled(source->isEnabled()); });
    };

    rowRepairAction = new QAction(tr("Repair"), this);
    rowRepairAction->setObjectName("rowRepairAction");
    followControl(repairSelectedButton, rowRepairAction);
    connect(rowRepairAction, &QAction::triggered, repairSelectedButton, &QPushButton::click);

    rowAdvancedRepairAction = new QAction(tr("Advanced Repair"), this);
    rowAdvancedRepairAction->setObjectName("rowAdvancedRepairAction");
    followControl(advancedRepairButton, rowAdvancedRepairAction);
    connect(rowAdvancedRepairAction, &QAction::triggered, this, [this] {
        // Advanced Repair works on the first selected row: the row clicked.
        if (menuRow >= 0 && menuRow < photoList->count() && advancedTargetRow() != menuRow)
            photoList->setCurrentRow(menuRow, QItemSelectionModel::ClearAndSelect);
        advancedRepairButton->click();
    });

    rowCompareAction = new QAction(tr("Compare"), this);
    rowCompareAction->setObjectName("rowCompareAction");
    rowCompareAction->setCheckable(true);
    followAction(compareAction, rowCompareAction);
    // triggered carries the new check state and comes only from a user's choice or trigger(), not
    // from setChecked, so matching the mark in rowMenu does not press the button.
    connect(rowCompareAction, &QAction::triggered, compareButton, &QPushButton::setChecked);

    rowRemoveAction = new QAction(tr("Remove"), this);
    rowRemoveAction->setObjectName("rowRemoveAction");
    followAction(removeAction, rowRemoveAction);
    connect(rowRemoveAction, &QAction::triggered, removeAction, &QAction::trigger);

    openContainingFolderAction = new QAction(tr("Open Containing Folder"), this);
    openContainingFolderAction->setObjectName("openContainingFolderAction");
    connect(openContainingFolderAction, &QAction::triggered, this,
            [this] { openFolderOnDesktop(openContainingFolderAction->data().toString()); });
}

// Returns a new menu that the caller must dispose of, or null, with selection and menuRow
// untouched, when the row is not in both the list and the records.
QMenu* QuillonPhotoRepair::rowMenu(int row)
{
    if (photoList == nullptr || row < 0 || row >= entries.size() || row >= photoList->count())
        return nullptr;
    // As in a file manager: a row outside the selection becomes the
    // selection, a row inside it keeps it; either way it is the current row.
    if (!photoList->item(row)->isSelected())
        photoList->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    else if (photoList->currentRow() != row)
        photoList->setCurrentRow(row, QItemSelectionModel::NoUpdate);
    menuRow = row;
    {
        const QSignalBlocker blocker(rowCompareAction);
        rowCompareAction->setChecked(compareButton->isChecked());
    }
    // The action outlives each menu, so the folder of the clicked row travels in its data and is
    // read back when it is triggered.
    const QString folder = QFileInfo(entries.at(row).filePath).absolutePath();
    openContainingFolderAction->setData(folder);
    openContainingFolderAction->setEnabled(QFileInfo(folder).isDir());

    // addAction(QAction*) does not take ownership: deleting this menu leaves the window's actions
    // for the next one.
    auto* menu = new QMenu(this);
    menu->setObjectName("rowMenu");
    menu->addAction(rowRepairAction);
    menu->addAction(rowAdvancedRepairAction);
    menu->addAction(rowCompareAction);
    menu->addSeparator();
    menu->addAction(rowRemoveAction);
    menu->addSeparator();
    menu->addAction(openContainingFolderAction);
    return menu;
}

void QuillonPhotoRepair::onRowMenuRequested(int row, const QPoint& globalPos)
{
    QMenu* menu = rowMenu(row);
    if (menu == nullptr)
        return;
    // popup returns at once, so the menu must live on after this method and delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}
