/*
 * Makes previews on pool threads and hands them back on the loader's own thread. request appends
 * to a shared queue and starts runners; each runner takes requests until none is left, makes and
 * scales the image, then posts it back as a queued call that emits previewReady. The queue's mutex
 * guards all state the threads share. A generation number, taken along with each request, tells
 * results that cancelAll has made obsolete.
 */
#include "preview_loader.h"

#include "display_image.h"

#include "repair_job.h"
#include "repair_service.h"

#include <QMetaObject>
#include <QMutex>
#include <QPointer>

#include <deque>

// The shared list of pending requests; runners outlive nothing: the loader
// waits for them when it goes.
struct PreviewLoader::Queue
{
    QMutex mutex;
    std::deque<Request> pending;
    QSet<quint64> visible;
    quint64 generation = 0; // raised by cancelAll: results of older generations are dropped
    // Runners handed to the pool and not yet finished, those still waiting for a thread included.
    int running = 0;

    // The next request to make, visible ones first; false when none is left.
    bool take(Request& next, quint64& takenGeneration)
    {
        QMutexLocker lock(&mutex);
        if (pending.empty())
            return false;
        // The oldest request unless a visible one is found: with 1, 2, 3 pending and 3 visible,
        // the order is 3, 1, 2.
        auto chosen = pending.begin();
        if (!visible.isEmpty()) {
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (visible.contains(it->id)) {
                    chosen = it;
                    break;
                }
            }
        }
        next = *chosen;
        pending.erase(chosen);
        // Read under the lock that removed the request, so cancelAll cannot fall between the two.
        takenGeneration = generation;
        return true;
    }
};

PreviewLoader::PreviewLoader(RepairService* repairService, int threads, int previewSide, QObject* parent)
    : QObject(parent), queue(std::make_shared<Queue>()), service(repairService), side(previewSide)
{
    pool.setMaxThreadCount(qMax(1, threads));
}

PreviewLoader::~PreviewLoader()
{
    // Cancelling first leaves the runners nothing more to take; the wait then ends before the
    // members they use are destroyed.
    cancelAll();
    pool.waitForDone();
}

void PreviewLoader::request(const QVector<Request>& requests)
{
    {
        QMutexLocker lock(&queue->mutex);
        for (const Request& request : requests)
            queue->pending.push_back(request);
    }
    // With 4 threads, 50 requests start 4 runners and 2 start 2. Runners of earlier calls may take
    // these requests first; a runner that finds the queue empty just ends.
    startRunners(qMin(requests.size(), pool.maxThreadCount()));
}

void PreviewLoader::setVisible(const QSet<quint64>& visible)
{
    QMutexLocker lock(&queue->mutex);
    queue->visible = visible;
}

void PreviewLoader::cancelAll()
{
    QMutexLocker lock(&queue->mutex);
    queue->pending.clear();
    ++queue->generation;
}

bool PreviewLoader::busy() const
{
    QMutexLocker lock(&queue->mutex);
    return !queue->pending.empty() || queue->running > 0;
}

void PreviewLoader::startRunners(int count)
{
    const std::shared_ptr<Queue> shared = queue;
    RepairService* const previewService = service;
    const int previewSide = side;
    QPointer<PreviewLoader> loader(this);
    for (int i = 0; i < count; ++i) {
        {
            // Counted before the start, so busy does not report false while a runner waits for a
            // thread.
            QMutexLocker lock(&shared->mutex);
            ++shared->running;
        }
        pool.start([shared, previewService, previewSide, loader] {
            Request next;
            quint64 generation = 0;
            while (shared->take(next, generation)) {
                // Takes the mutex itself, so it must not be called with the lock held.
                const auto stale = [shared, generation] {
                    QMutexLocker lock(&shared->mutex);
                    return shared->generation != generation;
                };
                // The longer side first, then the box the list shows, keeping the photo's shape.
                const int longest = previewSide * 2;
                QImage image = toDisplayImage(previewService != nullptr && previewService->isolated()
                                                  ? previewService->preview(next.path, longest, stale)
                                                  : runPreviewJob(next.path, longest, stale));
                // With a side of 100, a 200 x 150 image becomes 100 x 75. A null image is passed
                // on as it is.
                if (!image.isNull())
                    image = image.scaled(previewSide, previewSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                if (stale())
                    continue;
                const quint64 id = next.id;
                QMetaObject::invokeMethod(
                    loader.data(),
                    [loader, id, image, shared, generation] {
                        // Checked again on delivery, as cancelAll may have run since the call was
                        // posted. The lock is released before the signal, so that a slot may call
                        // request or busy without a deadlock.
                        QMutexLocker lock(&shared->mutex);
                        const bool current = shared->generation == generation;
                        lock.unlock();
                        if (!loader.isNull() && current)
                            emit loader->previewReady(id, image);
                    },
                    Qt::QueuedConnection);
            }
            QMutexLocker lock(&shared->mutex);
            --shared->running;
        });
    }
}
