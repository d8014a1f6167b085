/*
 * Builds Qt's message, file and list-choice dialogs, runs them through one replaceable object and
 * turns what the user did into a plain return value. The Prompt functions set up a dialog or pass
 * their arguments to a shared helper, which asks Prompts::current() to run it. The dialog itself
 * holds the answer, so whatever runs it must leave it in the state a user would.
 */
#include "prompts.h"

#include <QDialog>
#include <QInputDialog>

namespace {

class ScreenPrompts : public Prompts
{
public:
    int exec(QDialog& dialog) override { return dialog.exec(); }
    // Returns at once, so the caller has to keep the notice alive while it is on screen.
    void show(QDialog& notice) override { notice.show(); }
};

// Not owned: nothing here deletes it, so an object put in place must live until it is replaced.
Prompts* replacement = nullptr;

// As QMessageBox's static functions make and answer their boxes.
QMessageBox::StandardButton askWithBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                       const QString& text, QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // Apart from -1, the result of exec is ignored: the answer is the button the box recorded as
    // clicked. A replacement therefore has to click a button, not just return its code.
    if (Prompts::current().exec(box) == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

QStringList openFiles(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                      QFileDialog::FileMode mode)
{
    QFileDialog dialog(parent, caption, folder, filter);
    dialog.setFileMode(mode);
    if (mode == QFileDialog::Directory)
        dialog.setOption(QFileDialog::ShowDirsOnly);
    if (Prompts::current().exec(dialog) != QDialog::Accepted)
        return QStringList();
    return dialog.selectedFiles();
}

} // namespace

Prompts& Prompts::current()
{
    // Looked up anew for each dialog, so a replacement takes effect from the next one opened.
    static ScreenPrompts screen;
    return replacement != nullptr ? *replacement : screen;
}

Prompts* Prompts::replace(Prompts* prompts)
{
    // Null when the screen prompts were in use; handing the returned value back to replace()
    // restores the earlier state either way.
    Prompts* previous = replacement;
    replacement = prompts;
    return previous;
}

namespace Prompt {

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return askWithBox(parent, QMessageBox::Information, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return askWithBox(parent, QMessageBox::Warning, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return askWithBox(parent, QMessageBox::Question, title, text, buttons, defaultButton);
}

QString openFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    // value(0) turns the empty list of a cancelled dialog into an empty string, where indexing
    // would be out of range.
    return openFiles(parent, caption, folder, filter, QFileDialog::ExistingFile).value(0);
}

QStringList openFileNames(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return openFiles(parent, caption, folder, filter, QFileDialog::ExistingFiles);
}

QString existingFolder(QWidget* parent, const QString& caption, const QString& folder)
{
    return openFiles(parent, caption, folder, QString(), QFileDialog::Directory).value(0);
}

QString item(QWidget* parent, const QString& title, const QString& label, const QStringList& items, int current,
             bool* ok)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setComboBoxItems(items);
    dialog.setComboBoxEditable(false);
    // An index outside the list gives an empty text instead of failing: with two items, 1
    // preselects the second and 5 names none.
    dialog.setTextValue(items.value(current));
    const bool accepted = Prompts::current().exec(dialog) == QDialog::Accepted;
    if (ok != nullptr)
        *ok = accepted;
    return accepted ? dialog.textValue() : QString();
}

} // namespace Prompt
