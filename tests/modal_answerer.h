#pragma once

// Answers the boxes and dialogs a command opens, one after another, at the
// moment each opens (it stands in for the window's prompts while it lives),
// and keeps a log of every message box seen.

#include "prompts.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QQueue>

#include <functional>

class ModalAnswerer : public QObject, public Prompts
{
public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QString informativeText;
    };
    using Handler = std::function<void(QWidget*)>;

    ModalAnswerer() : replaced(Prompts::replace(this)) {}
    ~ModalAnswerer() override { Prompts::replace(replaced); }
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

    // A dialog run modally: answered, then waited on as exec waits where
    // its answer left it open (a notice the program closes itself).
    int exec(QDialog& dialog) override
    {
        const bool wasModal = dialog.testAttribute(Qt::WA_ShowModal);
        dialog.setAttribute(Qt::WA_ShowModal, true);
        answer(dialog);
        if (dialog.isVisible()) {
            QEventLoop loop;
            connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        dialog.setAttribute(Qt::WA_ShowModal, wasModal);
        return dialog.result();
    }

    void show(QDialog& notice) override { answer(notice); }

    // The next message box gets `button`; its title and text are logged.
    ModalAnswerer& box(QMessageBox::StandardButton button = QMessageBox::Ok)
    {
        handlers.enqueue([this, button](QWidget* widget) {
            auto* messageBox = qobject_cast<QMessageBox*>(widget);
            if (messageBox == nullptr) {
                unexpected << widget->windowTitle();
                static_cast<QDialog*>(widget)->reject();
                return;
            }
            QAbstractButton* target = messageBox->button(button);
            if (target == nullptr) {
                unexpected << "no such button in " + messageBox->windowTitle();
                target = messageBox->buttons().first();
            }
            target->click();
        });
        return *this;
    }

    // The next file dialog picks the folder `path`.
    ModalAnswerer& folder(const QString& path) { return pick(path, true); }

    // The next file dialog picks the file `path`.
    ModalAnswerer& file(const QString& path) { return pick(path, false); }

    // The next dialog is cancelled.
    ModalAnswerer& cancel()
    {
        handlers.enqueue([this](QWidget* widget) {
            dialogCaptions << widget->windowTitle();
            if (auto* dialog = qobject_cast<QFileDialog*>(widget))
                dialogFolders << dialog->directory().absolutePath();
            static_cast<QDialog*>(widget)->reject();
        });
        return *this;
    }

    // The next dialog is handled by `handler`.
    ModalAnswerer& custom(Handler handler)
    {
        handlers.enqueue(std::move(handler));
        return *this;
    }

    // Types `path` into the dialog's file name field and accepts, as a user
    // would; the dialog's own list may still be loading, so selecting an entry
    // in it is not reliable.
    static void typeAndAccept(QFileDialog* dialog, const QString& path)
    {
        if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit"))
            edit->setText(path);
        static_cast<QDialog*>(dialog)->accept();
    }

    QList<Box> boxes;
    QStringList dialogCaptions;
    QStringList dialogFilters;
    QStringList dialogFolders; // where each file dialog opened
    QStringList unexpected;

    bool done() const { return handlers.isEmpty(); }

private:
    ModalAnswerer& pick(const QString& path, bool isFolder)
    {
        handlers.enqueue([this, path, isFolder](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (dialog == nullptr) {
                unexpected << widget->windowTitle();
                static_cast<QDialog*>(widget)->reject();
                return;
            }
            dialogCaptions << dialog->windowTitle();
            dialogFilters << dialog->nameFilters().join(";;");
            dialogFolders << dialog->directory().absolutePath();
            if (isFolder)
                dialog->setDirectory(path);
            typeAndAccept(dialog, path);
        });
        return *this;
    }

    // Shown as the program would show it, logged, and given to the next
    // handler; one nobody expected is cancelled.
    void answer(QDialog& dialog)
    {
        dialog.show();
        if (auto* messageBox = qobject_cast<QMessageBox*>(&dialog))
            boxes.append({messageBox->windowTitle(), messageBox->text(), messageBox->icon(),
                          messageBox->informativeText()});
        if (handlers.isEmpty()) {
            unexpected << dialog.windowTitle();
            dialog.reject();
            return;
        }
        handlers.dequeue()(&dialog);
    }

    Prompts* replaced;
    QQueue<Handler> handlers;
};

// Handles every event already posted to this thread, and every one those
// post in turn, until none is left: what a command queued when it ended has
// run, so that a check that something did not happen waits on that state
// rather than on a clock. A box such a follow-up opens is met by any
// ModalAnswerer running.
inline void drainPostedEvents()
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (int idle = 0; idle < 3;) {
        QCoreApplication::sendPostedEvents();
        idle = dispatcher->processEvents(QEventLoop::AllEvents) ? 0 : idle + 1;
    }
}
