// Settings kept between runs: where Add Photos opens, the export format and
// quality, the window's geometry and the splitter.
#include "quillon_photo_repair.h"

#include "window_settings.h"

#include <QComboBox>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>

QString QuillonPhotoRepair::settingsFile()
{
    return WindowSettings().fileName();
}

void QuillonPhotoRepair::restoreSettings()
{
    WindowSettings settings;
    const int formatIndex = exportFormatCombo->findData(settings.value("export/format").toString());
    if (formatIndex >= 0)
        exportFormatCombo->setCurrentIndex(formatIndex);
    bool ok = false;
    const int savedQuality = settings.value("export/quality").toInt(&ok);
    if (ok && savedQuality >= qualitySpin->minimum() && savedQuality <= qualitySpin->maximum())
        qualitySpin->setValue(savedQuality);
    // A saved geometry larger than today's screen is fitted to it by Qt.
    if (!settings.value("window/geometry").toByteArray().isEmpty())
        restoreGeometry(settings.value("window/geometry").toByteArray());
    // The panes' sizes need the window's own size first: restored when shown.
    pendingSplitterState = settings.value("window/splitter").toByteArray();
}

void QuillonPhotoRepair::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (pendingSplitterState.isEmpty())
        return;
    // Once the layouts have given the splitter its width.
    QTimer::singleShot(0, this, [this] {
        if (!pendingSplitterState.isEmpty())
            splitter->restoreState(pendingSplitterState);
        pendingSplitterState.clear();
    });
}

void QuillonPhotoRepair::saveSettings() const
{
    WindowSettings settings;
    settings.setValue("export/format", exportFormat);
    settings.setValue("export/quality", quality);
    settings.setValue("window/geometry", saveGeometry());
    settings.setValue("window/splitter", pendingSplitterState.isEmpty() ? splitter->saveState() : pendingSplitterState);
}
