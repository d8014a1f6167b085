#pragma once

#include "repair_job.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <memory>

class RepairService;

// What a damaged file shows on its own, for Compare (PreviewKind::AsIs), or
// the full picture behind a row's list preview (PreviewKind::List): made through the repair
// service (in a worker process when repairs are isolated, so that a file
// which crashes a decoder cannot take the window down) on a thread of its
// own. Only the latest request is made; earlier ones still waiting are
// dropped, and one still running comes back to no one.
class OriginalPictureLoader : public QObject
{
    Q_OBJECT

public:
    OriginalPictureLoader(RepairService* service, PreviewKind kind, QObject* parent = nullptr);
    ~OriginalPictureLoader() override;

    void request(const QString& path, int longestSide);
    // Asks the running request to stop (before the service's workers end).
    void stop();

signals:
    // A null image when the file shows nothing on its own.
    void ready(const QString& path, const QImage& picture);

private:
    struct State
    {
        std::atomic<quint64> latest{0};
        std::atomic<bool> stopping{false};
    };
    RepairService* service;
    PreviewKind kind;
    std::shared_ptr<State> state = std::make_shared<State>();
    QThreadPool pool;
};
