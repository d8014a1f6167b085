#pragma once

#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QVector>

#include <memory>

class RepairService;

// Makes list previews off the window's thread: a pool of threads takes the
// requests, visible rows first, and each finished preview comes back by
// signal with the identity it was asked for, so that it lands in its row
// whatever the order. Clearing drops what is pending and what is still
// running comes back to no one.
class PreviewLoader : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        quint64 id = 0;
        QString path;
    };

    // Previews are `side` x `side` squares; made through `service` (worker
    // processes) when it is isolated, else in the pool's threads.
    PreviewLoader(RepairService* service, int threads, int side, QObject* parent = nullptr);
    ~PreviewLoader() override;

    void request(const QVector<Request>& requests);
    // Requests whose identity is in `visible` go before the others.
    void setVisible(const QSet<quint64>& visible);
    // Drops every pending request; previews still being made are discarded.
    void cancelAll();
    // True while anything is pending or being made.
    bool busy() const;

signals:
    // A null image when the file gives none.
    void previewReady(quint64 id, QImage preview);

private:
    struct Queue;
    void startRunners(int count);

    std::shared_ptr<Queue> queue;
    RepairService* service;
    int side;
    QThreadPool pool;
};
