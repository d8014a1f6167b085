#pragma once

#include "repair_job.h"

#include <QByteArray>
#include <opencv2/core.hpp>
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
// `outputFile`: a memory file of the parent's, by its descriptor there, that
// the job's encoded output is to be written into, or -1.
QByteArray repairMessage(quint64 id, const RepairJob& job, int cpuSeconds, int outputFile = -1);
QByteArray previewMessage(quint64 id, const QString& path, int longestSide, int cpuSeconds, PreviewKind kind);
// `replyFile`: the worker's shared reply file, or -1; `outputFile`: the
// job's output file as the worker opened it, or -1. The report's large byte
// arrays (the encoded output, a picture kept in memory) are written there
// and only their place goes over the pipe: a 72 MB BMP through a pipe costs
// more than its whole decode.
QByteArray reportMessage(quint64 id, const JobReport& report, int replyFile = -1, int outputFile = -1);
QByteArray previewImageMessage(quint64 id, const cv::Mat& image, int replyFile = -1);

// The kind and id of a message, then its contents. False when malformed.
bool readHeader(const QByteArray& payload, Kind& kind, quint64& id);
bool readSample(const QByteArray& payload, QByteArray& sample);
bool readSharedSample(const QByteArray& payload, int& fd, qint64& size);
bool readRepair(const QByteArray& payload, RepairJob& job, int& cpuSeconds, int& outputFile);
bool readPreview(const QByteArray& payload, QString& path, int& longestSide, int& cpuSeconds, PreviewKind& kind);
// `replyFile` and `outputFile` as the worker was given them; what the report
// placed in them is checked against the files' sizes. The output stays in
// its file (JobReport::outputFile).
bool readReport(const QByteArray& payload, JobReport& report, int replyFile = -1,
                const std::shared_ptr<const int>& outputFile = {});
bool readPreviewImage(const QByteArray& payload, cv::Mat& image, int replyFile = -1);

} // namespace WorkerProtocol
