#pragma once

#include <QString>

// The application's look, set on the main window.
QString mainStyleSheet();
