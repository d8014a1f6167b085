/*
 * Makes pictures on a pool thread and delivers them on the loader's own thread through a queued
 * call. Each request takes a new number from the shared state, and a job gives up once its number
 * is no longer the latest.
 */
#include "original_picture_loader.h"

#include "display_image.h"

#include "repair_service.h"

#include <QMetaObject>
#include <QPointer>

OriginalPictureLoader::OriginalPictureLoader(RepairService* repairService, PreviewKind previewKind, QObject* parent)
    : QObject(parent), service(repairService), kind(previewKind)
{
    pool.setMaxThreadCount(1);
}

OriginalPictureLoader::~OriginalPictureLoader()
{
    stop();
    // The running job uses the service through a plain pointer, so the service must outlive this
    // wait.
    pool.waitForDone();
}

void OriginalPictureLoader::stop()
{
    // The flag is not set back: requests made after a stop deliver nothing.
    state->stopping.store(true);
    pool.clear();
}

void OriginalPictureLoader::request(const QString& path, int longestSide)
{
    const quint64 id = ++state->latest;
    const std::shared_ptr<State> shared = state;
    RepairService* repairs = service;
    const PreviewKind asked = kind;
    QPointer<OriginalPictureLoader> self(this);
    pool.clear(); // requests not started yet are for rows no longer shown
    pool.start([shared, repairs, asked, id, path, longestSide, self] {
        // If request 6 arrives while 5 is running, latest is 6 and job 5 sees itself superseded,
        // also from inside preview().
        const auto superseded = [shared, id] { return shared->stopping.load() || shared->latest.load() != id; };
        if (superseded())
            return;
        const QImage picture = toDisplayImage(repairs->preview(path, longestSide, superseded, asked));
        if (superseded())
            return;
        // Delivered on the loader's thread; a loader gone by then has stopped
        // first, so `superseded` held above.
        QMetaObject::invokeMethod(
            self.data(),
            [self, path, picture] {
                if (self)
                    emit self->ready(path, picture);
            },
            Qt::QueuedConnection);
    });
}
