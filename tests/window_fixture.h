#pragma once

#include "quillon_photo_repair.h"

#include <QtTest>

// The window as the program opens it, in place of `window` (deleted first,
// as a run of the program ends before the next starts): made, shown and on
// screen. False when it never got on screen.
inline bool reopenWindow(QuillonPhotoRepair*& window)
{
    delete window;
    window = new QuillonPhotoRepair;
    window->show();
    return QTest::qWaitForWindowExposed(window);
}
