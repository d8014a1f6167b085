#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

// "Recover from Card…": scans a card image or a removable disk on a thread
// of its own and writes every photo found into a folder, as it was on the
// card where it is whole and as found otherwise (the window's repair takes
// it from there). Progress is read from the counters while it runs.
class CardRecoveryRun : public QObject
{
    Q_OBJECT

public:
    explicit CardRecoveryRun(QObject* parent = nullptr);
    ~CardRecoveryRun() override;

    // Starts scanning `source` into `folder`. False (with `problem`) when the
    // source cannot be read or the folder cannot be made.
    bool start(const QString& source, const QString& folder, QString* problem);
    void cancel() { cancelled = true; }
    bool isCancelled() const { return cancelled; }

    qint64 scannedBytes() const { return scanned; }
    qint64 totalBytes() const { return total; }
    int photosFound() const { return found; }

signals:
    // The files written, in the order found.
    void finished(const QStringList& written);

private:
    std::atomic<bool> cancelled{false};
    std::atomic<qint64> scanned{0};
    std::atomic<qint64> total{0};
    std::atomic<int> found{0};
    class Worker;
    Worker* worker = nullptr;
};

// The removable disks this computer has now, as "/dev/sdb (7.4 GiB)" with
// their device paths; empty where none can be listed.
QList<QPair<QString, QString>> removableDisks();
