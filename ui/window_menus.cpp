// The menus and their keyboard shortcuts.
#include "quillon_photo_repair.h"

#include "help_links.h"
#include "preview_view.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

namespace {

// Builds the window's commands as shared QAction objects and lays them out in the menu bar.
// createActions() makes the actions and wires them to slots, to the preview and to the matching
// buttons; setupMenus() then places those same objects in menus, so it has to run second. Because
// menu entry and shortcut are one object, its enabled or checked state holds for both. Commands
// with a control on the window take their enabled state from it, through actionOfControl and an
// event filter.
QAction* shortcutAction(const QString& text, const QKeySequence& key, QObject* parent)
{
    auto* action = new QAction(text, parent);
    action->setShortcut(key);
    return action;
}

} // namespace

// The buttons, the check box and previewView must exist before this runs, since it connects to
// them and reads their state. A shortcut works only once its action has been added to a widget, so
// a new action with a key also belongs in the QWidget::addAction() loop below;
// recoverFromCardAction and revertAction have no key and are not in it.
void QuillonPhotoRepair::createActions()
{
    addPhotosAction = shortcutAction(tr("&Add Photos..."), QKeySequence::Open, this);
    connect(addPhotosAction, &QAction::triggered, this, &QuillonPhotoRepair::onAddFiles);
    recoverFromCardAction = new QAction(tr("Recover from Card\u2026"), this);
    connect(recoverFromCardAction, &QAction::triggered, this, &QuillonPhotoRepair::onRecoverFromCard);
    saveAction = shortcutAction(tr("&Save Repaired..."), QKeySequence::Save, this);
    connect(saveAction, &QAction::triggered, this, &QuillonPhotoRepair::onSave);
    // Qt maps Qt::CTRL to the Command key on macOS, so this is Ctrl+E or Command+E.
    batchExportAction = shortcutAction(tr("Batch &Export..."), QKeySequence(Qt::CTRL + Qt::Key_E), this);
    connect(batchExportAction, &QAction::triggered, this, &QuillonPhotoRepair::onBatchExport);
    quitAction = shortcutAction(tr("&Quit"), QKeySequence::Quit, this);
    // Goes through close() rather than ending the application, so the window's closeEvent() runs
    // first and can refuse.
    connect(quitAction, &QAction::triggered, this, &QWidget::close);

    selectAllAction = shortcutAction(tr("Select &All"), QKeySequence::SelectAll, this);
    connect(selectAllAction, &QAction::triggered, this, &QuillonPhotoRepair::onSelectAllShortcut);
    removeAction = shortcutAction(tr("&Remove Selected"), QKeySequence::Delete, this);
    connect(removeAction, &QAction::triggered, this, &QuillonPhotoRepair::onRemoveSelected);
    // The selected photo's result as the automatic repair made it, once
    // Advanced Repair has replaced it.
    revertAction = new QAction(tr("Revert to Automatic Result"), this);
    revertAction->setObjectName("revertAction");
    revertAction->setEnabled(false);
    connect(revertAction, &QAction::triggered, this, &QuillonPhotoRepair::onRevertToAutomatic);
    cancelAction = shortcutAction(tr("&Cancel Repair"), QKeySequence(Qt::Key_Escape), this);
    connect(cancelAction, &QAction::triggered, this, &QuillonPhotoRepair::onCancelRepair);

    // One key flips between the repair and the damaged file as it is.
    compareAction = shortcutAction(tr("&Compare with Damaged File"), QKeySequence(Qt::Key_C), this);
    compareAction->setCheckable(true);
    // The two connections keep button and action in step without looping, because toggled is
    // emitted only on a real change. Pressing C checks the action, which checks the button; the
    // button's toggled(true) then finds the action already checked and the chain ends.
    connect(compareAction, &QAction::toggled, compareButton, &QPushButton::setChecked);
    connect(compareButton, &QPushButton::toggled, compareAction, &QAction::setChecked);

    // The preview's zoom, as the mouse wheel and a double-click set it.
    // Letters typed into the list never reach these: they all need Ctrl.
    zoomInAction = new QAction(tr("Zoom &In"), this);
    zoomInAction->setObjectName("zoomInAction");
    // A platform can bind several keys to zooming in. Ctrl+= is added only where that list lacks
    // it, so it is not listed twice.
    QList<QKeySequence> zoomInKeys = QKeySequence::keyBindings(QKeySequence::ZoomIn);
    if (!zoomInKeys.contains(QKeySequence(Qt::CTRL + Qt::Key_Equal)))
        zoomInKeys << QKeySequence(Qt::CTRL + Qt::Key_Equal); // the + key without Shift
    zoomInAction->setShortcuts(zoomInKeys);
    connect(zoomInAction, &QAction::triggered, previewView, &PreviewView::zoomIn);
    zoomOutAction = new QAction(tr("Zoom &Out"), this);
    zoomOutAction->setObjectName("zoomOutAction");
    // Takes every key the platform binds to zooming out, where shortcutAction() would keep only
    // the first.
    zoomOutAction->setShortcuts(QKeySequence::ZoomOut);
    connect(zoomOutAction, &QAction::triggered, previewView, &PreviewView::zoomOut);
    fitToPaneAction = shortcutAction(tr("&Fit to Preview"), QKeySequence(Qt::CTRL + Qt::Key_0), this);
    fitToPaneAction->setObjectName("fitToPaneAction");
    connect(fitToPaneAction, &QAction::triggered, previewView, &PreviewView::fitToPane);
    actualSizeAction = shortcutAction(tr("&Actual Pixels (100 %)"), QKeySequence(Qt::CTRL + Qt::Key_1), this);
    actualSizeAction->setObjectName("actualSizeAction");
    connect(actualSizeAction, &QAction::triggered, previewView, &PreviewView::showActualSize);
    // Read once, as a starting state: these four have no control to follow, so a picture that
    // arrives or goes later has to switch them separately.
    for (QAction* action : {zoomInAction, zoomOutAction, fitToPaneAction, actualSizeAction})
        action->setEnabled(previewView->hasPicture());

    manualAction = shortcutAction(tr("User Manual"), QKeySequence::HelpContents, this);
    manualAction->setIcon(QIcon(":/icons/icons/manual.png"));
    connect(manualAction, &QAction::triggered, this, &QuillonPhotoRepair::openUserManual);

    // Shortcuts work whatever has the focus, menus open or not.
    for (QAction* action : {addPhotosAction, saveAction, batchExportAction, quitAction, selectAllAction, removeAction,
                            cancelAction, compareAction, zoomInAction, zoomOutAction, fitToPaneAction,
                            actualSizeAction, manualAction})
        QWidget::addAction(action);

    // A command is enabled in the menus exactly when its control is.
    const auto follow = [this](QWidget* control, QAction* action) {
        // The map leads from a control back to its action, and is filled before the filter can
        // deliver an event for that control.
        actionOfControl.insert(control, action);
        // Events tell only of later changes, so the present state is copied here. isEnabled() is
        // also false while a parent widget is disabled.
        action->setEnabled(control->isEnabled());
        // From here the control's events, EnabledChange among them, pass through this window's
        // eventFilter() first.
        control->installEventFilter(this);
    };
    follow(addButton, addPhotosAction);
    follow(saveButton, saveAction);
    follow(batchExportButton, batchExportAction);
    follow(selectAllCheck, selectAllAction);
    // A disabled action's shortcut does not fire, so Escape cancels only while the Cancel button
    // is enabled.
    follow(cancelButton, cancelAction);
    follow(compareButton, compareAction);
    // No control is followed here, so Delete does nothing until the action is enabled elsewhere.
    removeAction->setEnabled(false);

    createRowMenuActions();
}

void QuillonPhotoRepair::setupMenus()
{
    QMenuBar* bar = menuBar();
    // Empties the bar only. The actions from createActions() belong to the window, not to a menu,
    // and survive this.
    bar->clear();

    QMenu* fileMenu = bar->addMenu(tr("&File"));
    fileMenu->addAction(addPhotosAction);
    fileMenu->addAction(recoverFromCardAction);
    fileMenu->addAction(saveAction);
    fileMenu->addAction(batchExportAction);
    fileMenu->addSeparator();
    fileMenu->addAction(quitAction);

    QMenu* editMenu = bar->addMenu(tr("&Edit"));
    editMenu->addAction(selectAllAction);
    editMenu->addAction(removeAction);
    editMenu->addAction(revertAction);
    editMenu->addSeparator();
    editMenu->addAction(cancelAction);

    QMenu* viewMenu = bar->addMenu(tr("&View"));
    viewMenu->addAction(compareAction);
    viewMenu->addSeparator();
    viewMenu->addAction(zoomInAction);
    viewMenu->addAction(zoomOutAction);
    viewMenu->addAction(fitToPaneAction);
    viewMenu->addAction(actualSizeAction);

    QMenu* aboutMenu = bar->addMenu(tr("&About"));
    auto* aboutAction = new QAction(QIcon(":/icons/icons/info.png"),
                                    tr("&About Quillon Photo Repair Advanced "), this);
    connect(aboutAction, &QAction::triggered, this, &QuillonPhotoRepair::showAboutDialog);
    aboutMenu->addAction(aboutAction);

    QMenu* optionsMenu = bar->addMenu(tr("&Options"));
    auto* isolationAction = new QAction(tr("Repair in Separate Processes"), this);
    isolationAction->setObjectName("isolationAction");
    isolationAction->setCheckable(true);
    // Set before the connection below, so showing the current setting does not call
    // onIsolationToggled() as if the user had changed it.
    isolationAction->setChecked(isolationEnabled());
    isolationAction->setToolTip(tr("A file that crashes or hangs a decoder then costs that file, never the window"));
    connect(isolationAction, &QAction::toggled, this, &QuillonPhotoRepair::onIsolationToggled);
    optionsMenu->addAction(isolationAction);

    QMenu* helpMenu = bar->addMenu(tr("&Help"));
    auto* supportAction = new QAction(QIcon(":/icons/icons/support.png"), tr("&Support"), this);
    connect(supportAction, &QAction::triggered, this, &QuillonPhotoRepair::openSupportPage);
    helpMenu->addAction(supportAction);
    // Made in createActions(), unlike the support action, because its help key must work without
    // the menu.
    helpMenu->addAction(manualAction);
}

void QuillonPhotoRepair::openSupportPage()
{
    // openUrl() passes the address to whichever program the desktop has for its scheme and does
    // not wait for that program to close.
    QDesktopServices::openUrl(HelpLinks::supportPage());
}

void QuillonPhotoRepair::openUserManual()
{
    QDesktopServices::openUrl(HelpLinks::userManual());
}
