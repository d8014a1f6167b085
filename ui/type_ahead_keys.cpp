/*
 * Restarts a timer at each printable key press and, while the next such key follows within the
 * keyboard input interval, accepts its ShortcutOverride, so that Qt delivers it as an ordinary key
 * press and fires no shortcut.
 */
#include "type_ahead_keys.h"

#include <QApplication>
#include <QKeyEvent>

namespace {

// Shift and the keypad may be held; Ctrl, Alt or Meta, a space or an empty text rule the key out.
bool isPlainLetter(const QKeyEvent* key)
{
    return (key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == 0 && !key->text().isEmpty()
           && key->text().at(0).isPrint() && !key->text().at(0).isSpace();
}

} // namespace

bool TypeAheadKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (isPlainLetter(key) && lastLetter.isValid()
            && lastLetter.elapsed() < QApplication::keyboardInputInterval()) {
            event->accept(); // the list takes it, to go on searching
            return true;
        }
    } else if (event->type() == QEvent::KeyPress) {
        if (isPlainLetter(static_cast<QKeyEvent*>(event)))
            lastLetter.restart();
    }
    return QObject::eventFilter(watched, event);
}
