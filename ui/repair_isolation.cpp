// Where the window's repairs run: worker processes by default, so that a
// decoder that crashes or hangs on one file costs that file, never the window;
// in the window's own process when the user turns isolation off.
#include "quillon_photo_repair.h"

#include "original_picture_loader.h"
#include "preview_loader.h"
#include "repair_service.h"

#include "window_settings.h"

#include "result_cache_folder.h"

namespace {

const char* const kIsolationKey = "repair/isolated";

} // namespace

bool QuillonPhotoRepair::isolationEnabled() const
{
    return WindowSettings().value(kIsolationKey, true).toBool();
}

void QuillonPhotoRepair::onIsolationToggled(bool isolated)
{
    WindowSettings().setValue(kIsolationKey, isolated);
    if (isRepairing)
        return; // the running batch keeps its service; the setting counts from the next start
    // Made anew, as now set: the list previews still to come, then the service.
    QVector<PreviewLoader::Request> pending;
    for (const PhotoEntry& entry : entries) {
        if (entry.previewState == PhotoEntry::PreviewState::Pending)
            pending.append({entry.id, entry.filePath});
    }
    if (listPreviews != nullptr) {
        listPreviews->cancelAll();
        endRepairProcesses();
        delete listPreviews;
        listPreviews = nullptr;
    }
    if (fullPictures != nullptr) {
        fullPictures->stop();
        endRepairProcesses();
        delete fullPictures; // it asked the service that goes now
        fullPictures = nullptr;
    }
    if (originalPictures != nullptr) {
        originalPictures->stop();
        endRepairProcesses();
        delete originalPictures; // it asked the service that goes now
        originalPictures = nullptr;
        originalCachePath.clear();
        originalPending = false;
    }
    repairServiceInstance.reset();
    if (!pending.isEmpty())
        previewLoader()->request(pending);
}

RepairService& QuillonPhotoRepair::repairService()
{
    if (!repairServiceInstance) {
        RepairService::Settings settings;
        settings.isolated = isolationEnabled();
        // The window's own thread comes first: painting and answering the
        // user must not wait behind a decode.
        settings.worker.niceness = 5;
        // "repair/workers" caps the worker processes (0: as many as cores and memory allow).
        const int chosen = WindowSettings().value("repair/workers", 0).toInt();
        settings.workers = chosen > 0 ? qMin(chosen, RepairService::defaultWorkerCount()) : RepairService::defaultWorkerCount();
        repairServiceInstance = std::make_shared<RepairService>(settings);
    }
    return *repairServiceInstance;
}

QString QuillonPhotoRepair::resultCacheDir()
{
    // A folder only the user can read, removed with the window.
    if (!resultCache)
        resultCache = std::make_unique<ResultCacheFolder>();
    return resultCache->isValid() ? resultCache->path() : QString();
}

void QuillonPhotoRepair::endRepairProcesses()
{
    if (repairServiceInstance)
        repairServiceInstance->endWorkers();
}
