// Where the window's repairs run: worker processes by default, so that a
// decoder that crashes or hangs on one file costs that file, never the window;
// in the window's own process when the user turns isolation off.
#include "quillon_photo_repair.h"

#include "repair_service.h"

#include <QSettings>
#include <QTemporaryDir>

namespace {

const char* const kIsolationKey = "repair/isolated";

} // namespace

bool QuillonPhotoRepair::isolationEnabled() const
{
    return QSettings().value(kIsolationKey, true).toBool();
}

void QuillonPhotoRepair::onIsolationToggled(bool isolated)
{
    QSettings().setValue(kIsolationKey, isolated);
    if (!isRepairing)
        repairServiceInstance.reset(); // made anew, as now set, for the next repair
}

RepairService& QuillonPhotoRepair::repairService()
{
    if (!repairServiceInstance) {
        RepairService::Settings settings;
        settings.isolated = isolationEnabled();
        settings.workers = 1;
        repairServiceInstance = std::make_unique<RepairService>(settings);
    }
    return *repairServiceInstance;
}

QString QuillonPhotoRepair::resultCacheDir()
{
    // A folder only the user can read, removed with the window.
    if (!resultCache)
        resultCache = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("quillon-XXXXXX")));
    return resultCache->isValid() ? resultCache->path() : QString();
}

void QuillonPhotoRepair::endRepairWorkers()
{
    if (repairServiceInstance)
        repairServiceInstance->endWorkers();
}
