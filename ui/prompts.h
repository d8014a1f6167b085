#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

// How the window asks its user: every box and dialog it opens goes through
// the current prompts. The program's own show them on screen; a test puts
// one in their place that answers from a script, at the moment each opens.
class Prompts
{
public:
    virtual ~Prompts() = default;

    // Runs `dialog` modally; its result, as QDialog::exec gives it.
    virtual int exec(QDialog& dialog) = 0;
    // Shows a notice that the program closes itself, without waiting for it.
    virtual void show(QDialog& notice) = 0;

    // The prompts in use: the ones put in place, else those on screen.
    static Prompts& current();
    // Puts `prompts` in place (nullptr: those on screen again); returns the
    // ones it replaces.
    static Prompts* replace(Prompts* prompts);
};

// The boxes and dialogs Qt's static functions open, opened through the
// current prompts and answered as those functions answer.
namespace Prompt {

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

QString openFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QStringList openFileNames(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QString existingFolder(QWidget* parent, const QString& caption, const QString& folder = QString());
// One of `items` (QInputDialog::getItem); `ok` false when cancelled.
QString item(QWidget* parent, const QString& title, const QString& label, const QStringList& items, int current,
             bool* ok);

} // namespace Prompt
