#pragma once

#include <QElapsedTimer>
#include <QObject>

// While a name is being typed into a list (keys closer together than the
// platform's keyboard input interval), its letters go to the list's search,
// not to the window's one-key shortcuts (C for Compare).
class TypeAheadKeys : public QObject
{
public:
    explicit TypeAheadKeys(QObject* parent = nullptr) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QElapsedTimer lastLetter;
};
