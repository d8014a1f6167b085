// Nothing lost by a click: before repaired images that were never saved
// would be dropped (a new list, Clear All, removing rows, closing the
// window), the user is asked.
#include "quillon_photo_repair.h"
#include "prompts.h"

#include <QStatusBar>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

QVector<int> QuillonPhotoRepair::unsavedRows(const QVector<int>& rows) const
{
    QVector<int> unsaved;
    const auto consider = [&](int row) {
        if (row >= 0 && row < entries.size() && !entries.at(row).repairedImage.empty()
            && !entries.at(row).resultSaved && !unsaved.contains(row))
            unsaved.append(row);
    };
    if (rows.isEmpty()) {
        for (int row = 0; row < entries.size(); ++row)
            consider(row);
    } else {
        for (int row : rows)
            consider(row);
    }
    return unsaved;
}

bool QuillonPhotoRepair::confirmDroppingResults(const QVector<int>& rows)
{
    const QVector<int> unsaved = unsavedRows(rows);
    if (unsaved.isEmpty())
        return true;

    QString text;
    if (unsaved.size() == 1)
        text = tr("The repaired image of %1 has not been saved.").arg(QFileInfo(entries.at(unsaved.first()).filePath).fileName());
    else
        text = tr("%1 repaired images have not been saved.").arg(unsaved.size());
    QMessageBox box(QMessageBox::Warning, tr("Unsaved Repairs"), text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setInformativeText(unsaved.size() == 1 ? tr("Save it before it is dropped?")
                                               : tr("Save them before they are dropped?"));
    // The same words on every desktop (some themes say "Close without Saving").
    box.button(QMessageBox::Save)->setText(tr("&Save"));
    box.button(QMessageBox::Discard)->setText(tr("&Discard"));
    box.button(QMessageBox::Cancel)->setText(tr("Cancel"));
    box.setDefaultButton(QMessageBox::Save);
    switch (Prompts::current().exec(box)) {
    case QMessageBox::Discard:
        return true;
    case QMessageBox::Save:
        // Go on only when every one of them is on disk now.
        return saveRepairedRows(unsaved) && unsavedRows(unsaved).isEmpty();
    default:
        return false;
    }
}

void QuillonPhotoRepair::closeEvent(QCloseEvent* event)
{
    // A save, an export or Advanced Repair finishes first: its file is half written.
    if (commandRunning) {
        event->ignore();
        statusBar()->showMessage(tr("Wait for the running command to finish, or cancel it"), 5000);
        return;
    }
    // A running batch is stopped or finished first, so that the question
    // below counts every repaired picture, the last ones included.
    if (!settleBatchFirst([this] { close(); })) {
        event->ignore();
        return;
    }
    if (!confirmDroppingResults()) {
        event->ignore();
        return;
    }
    saveSettings();
    QMainWindow::closeEvent(event);
}
