#pragma once

#include "repair_job.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// What a window or the command-line tool and its worker processes say to
// each other over a pair of pipes: messages of a 4-byte big-endian length and
// a QDataStream payload, one request and then one reply at a time.
namespace WorkerProtocol {

enum class Kind : quint32 {
    Sample = 1,        // the sample bytes for jobs that rebuild from one (no reply)
    Repair = 2,        // a RepairJob; answered by a Report
    Preview = 3,       // a path and a size; answered by a PreviewImage
    SharedSample = 4,  // where the sample lies in the parent's memory (no reply): read, never copied
    Report = 10,
    PreviewImage = 11,
};

// The largest message either side accepts: a sample of up to 1 GiB and change.
constexpr quint32 kMaxMessageBytes = (quint32(1) << 30) + (quint32(1) << 20);

// Writes one message; false when the other side is gone.
bool writeMessage(int fd, const QByteArray& payload);
// Reads one message, waiting at most `timeoutMs` (-1: for as long as it
// takes). `ReadOutcome::TimedOut` leaves the stream where it was.
enum class ReadOutcome { Message, TimedOut, Closed };
ReadOutcome readMessage(int fd, QByteArray& payload, int timeoutMs);

QByteArray sampleMessage(quint64 generation, const QByteArray& sample);
// The sample in a sealed memory file of the parent, descriptor `fd`, of
// `size` bytes: every worker maps the same pages.
QByteArray sharedSampleMessage(quint64 generation, int fd, qint64 size);
QByteArray repairMessage(quint64 id, const RepairJob& job, int cpuSeconds);
QByteArray previewMessage(quint64 id, const QString& path, int longestSide, int cpuSeconds, PreviewKind kind);
QByteArray reportMessage(quint64 id, const JobReport& report);
QByteArray previewImageMessage(quint64 id, const QImage& image);

// The kind and id of a message, then its contents. False when malformed.
bool readHeader(const QByteArray& payload, Kind& kind, quint64& id);
bool readSample(const QByteArray& payload, QByteArray& sample);
bool readSharedSample(const QByteArray& payload, int& fd, qint64& size);
bool readRepair(const QByteArray& payload, RepairJob& job, int& cpuSeconds);
bool readPreview(const QByteArray& payload, QString& path, int& longestSide, int& cpuSeconds, PreviewKind& kind);
bool readReport(const QByteArray& payload, JobReport& report);
bool readPreviewImage(const QByteArray& payload, QImage& image);

} // namespace WorkerProtocol
