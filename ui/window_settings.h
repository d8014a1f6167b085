#pragma once

#include <QSettings>

// The settings the window keeps between runs, in one INI file per user.
class WindowSettings : public QSettings
{
public:
    WindowSettings() : QSettings(QSettings::IniFormat, QSettings::UserScope, "Quillon", "Quillon Photo Repair") {}
};
