// The About and Help menus.
#include "quillon_photo_repair.h"

#include "help_links.h"

#include <QAction>
#include <QDesktopServices>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>

void QuillonPhotoRepair::setupMenus()
{
    QMenuBar* bar = menuBar();
    bar->clear();

    QMenu* aboutMenu = bar->addMenu("&About");
    auto* aboutAction = new QAction(QIcon(":/icons/icons/info.png"),
                                    "&About Quillon Photo Repair Advanced ", this);
    connect(aboutAction, &QAction::triggered, this, &QuillonPhotoRepair::showAboutDialog);
    aboutMenu->addAction(aboutAction);

    QMenu* optionsMenu = bar->addMenu(tr("&Options"));
    auto* isolationAction = new QAction(tr("Repair in Separate Processes"), this);
    isolationAction->setObjectName("isolationAction");
    isolationAction->setCheckable(true);
    isolationAction->setChecked(isolationEnabled());
    isolationAction->setToolTip(tr("A file that crashes or hangs a decoder then costs that file, never the window"));
    connect(isolationAction, &QAction::toggled, this, &QuillonPhotoRepair::onIsolationToggled);
    optionsMenu->addAction(isolationAction);

    QMenu* helpMenu = bar->addMenu("&Help");
    auto* supportAction = new QAction(QIcon(":/icons/icons/support.png"), "&Support", this);
    connect(supportAction, &QAction::triggered, this, &QuillonPhotoRepair::openSupportPage);
    helpMenu->addAction(supportAction);
    auto* manualAction = new QAction(QIcon(":/icons/icons/manual.png"), "User Manual", this);
    connect(manualAction, &QAction::triggered, this, &QuillonPhotoRepair::openUserManual);
    helpMenu->addAction(manualAction);
}

void QuillonPhotoRepair::openSupportPage()
{
    QDesktopServices::openUrl(HelpLinks::supportPage());
}

void QuillonPhotoRepair::openUserManual()
{
    QDesktopServices::openUrl(HelpLinks::userManual());
}
