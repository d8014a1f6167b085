#pragma once

#include <QMutex>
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

    // Starts scanning `source` into `folder` (made when missing). False when
    // the source cannot be read or the folder cannot be made or opened, with
    // `problem` saying so in a sentence for the user.
    bool start(const QString& source, const QString& folder, QString* problem);
    void cancel() { cancelled = true; }
    bool isCancelled() const { return cancelled; }

    qint64 scannedBytes() const { return scanned; }
    qint64 totalBytes() const { return total; }
    int photosFound() const { return found; }
    // Photos found that the folder did not take, and the first one's reason
    // in the system's words ("cannot write ...: No space left on device").
    int photosNotWritten() const { return notWritten; }
    QString writeProblem() const;

signals:
    // The files written, in the order found.
    void finished(const QStringList& written);

private:
    std::atomic<bool> cancelled{false};
    std::atomic<qint64> scanned{0};
    std::atomic<qint64> total{0};
    std::atomic<int> found{0};
    std::atomic<int> notWritten{0};
    mutable QMutex problemMutex;
    QString firstWriteProblem;
    class Worker;
    Worker* worker = nullptr;
};

// The removable disks this computer has now, as "/dev/sdb (7.4 GiB)" with
// their device paths; empty where none can be listed.
QList<QPair<QString, QString>> removableDisks();
