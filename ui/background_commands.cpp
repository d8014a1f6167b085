// Long commands (Advanced Repair, saving, export) run their work on a pool
// thread while the window goes on painting, moving its busy bar and taking
// Cancel; the commands that could start something else meanwhile stay off.
#include "quillon_photo_repair.h"

#include <QApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtConcurrent>

void QuillonPhotoRepair::beginCommand(const QString& statusText, int steps, bool cancellable)
{
    commandRunning = true;
    commandCancelled = false;
    updateButtonStates();
    if (cancelButton != nullptr)
        cancelButton->setEnabled(cancellable);
    if (progressBar != nullptr) {
        progressBar->setRange(0, steps); // 0: the moving "busy" bar
        progressBar->setValue(0);
    }
    if (statusLabel != nullptr) {
        statusBeforeCommand = statusLabel->text();
        if (!statusText.isEmpty())
            statusLabel->setText(statusText);
    }
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
}

void QuillonPhotoRepair::advanceCommand(int done)
{
    if (progressBar != nullptr && progressBar->maximum() > 0)
        progressBar->setValue(done);
}

void QuillonPhotoRepair::endCommand()
{
    QGuiApplication::restoreOverrideCursor();
    commandRunning = false;
    if (progressBar != nullptr) {
        progressBar->setRange(0, 100);
        progressBar->setValue(0);
    }
    if (cancelButton != nullptr)
        cancelButton->setEnabled(false);
    if (statusLabel != nullptr)
        statusLabel->setText(statusBeforeCommand);
    updateButtonStates();
}

bool QuillonPhotoRepair::runWhileWindowAnswers(const std::function<bool()>& work)
{
    // An exception on the pool thread is the command's failure, never the window's end.
    const std::function<bool()> guarded = [work] {
        try {
            return work();
        } catch (...) {
            return false;
        }
    };
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(guarded));
    if (!watcher.isFinished())
        loop.exec();
    return watcher.result();
}
