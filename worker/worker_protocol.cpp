#include "worker_protocol.h"

#include <QDataStream>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace WorkerProtocol {

namespace {

constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_5_15;

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool readAll(int fd, char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size_t(size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= got;
    }
    return true;
}

// A message being written: its kind and id first, then what the caller adds.
class MessageWriter
{
public:
    MessageWriter(Kind kind, quint64 id) : stream(&payload, QIODevice::WriteOnly)
    {
        stream.setVersion(kStreamVersion);
        stream << quint32(kind) << id;
    }
    QDataStream& out() { return stream; }
    const QByteArray& bytes() const { return payload; }

private:
    QByteArray payload;
    QDataStream stream;
};

// A message being read, past its kind and id.
class MessageReader
{
public:
    explicit MessageReader(const QByteArray& payload) : stream(payload)
    {
        stream.setVersion(kStreamVersion);
        quint32 kind = 0;
        quint64 id = 0;
        stream >> kind >> id;
    }
    QDataStream& in() { return stream; }
    bool ok() const { return stream.status() == QDataStream::Ok; }

private:
    QDataStream stream;
};

void writeImage(QDataStream& out, const QImage& image)
{
    // Raw pixels: a screen-sized picture is encoded and decoded for nothing
    // by QImage's own PNG streaming.
    const QImage plain = image.isNull() ? QImage() : image.convertToFormat(QImage::Format_RGB888);
    out << qint32(plain.width()) << qint32(plain.height());
    for (int y = 0; y < plain.height(); ++y)
        out.writeRawData(reinterpret_cast<const char*>(plain.constScanLine(y)), plain.width() * 3);
}

bool readImage(QDataStream& in, QImage& image)
{
    qint32 width = 0, height = 0;
    in >> width >> height;
    if (in.status() != QDataStream::Ok || width < 0 || height < 0 || qint64(width) * height > (qint64(1) << 26))
        return false;
    image = QImage();
    if (width == 0 || height == 0)
        return true;
    image = QImage(width, height, QImage::Format_RGB888);
    if (image.isNull())
        return false;
    for (int y = 0; y < height; ++y) {
        if (in.readRawData(reinterpret_cast<char*>(image.scanLine(y)), width * 3) != width * 3)
            return false;
    }
    return true;
}

QDataStream& operator<<(QDataStream& out, const RepairJob& job)
{
    return out << job.path << job.withSample << job.rebuildOnly << job.keepOrientation << job.encodeOutput
               << job.format << qint32(job.quality) << job.cacheDir << qint32(job.previewSide) << job.keepMetadata;
}

QDataStream& operator>>(QDataStream& in, RepairJob& job)
{
    qint32 quality = 0, previewSide = 0;
    in >> job.path >> job.withSample >> job.rebuildOnly >> job.keepOrientation >> job.encodeOutput >> job.format
        >> quality >> job.cacheDir >> previewSide >> job.keepMetadata;
    job.quality = quality;
    job.previewSide = previewSide;
    return in;
}

} // namespace

bool writeMessage(int fd, const QByteArray& payload)
{
    const quint32 size = quint32(payload.size());
    const char header[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    return writeAll(fd, header, 4) && writeAll(fd, payload.constData(), payload.size());
}

ReadOutcome readMessage(int fd, QByteArray& payload, int timeoutMs)
{
    if (timeoutMs >= 0) {
        pollfd waiting{fd, POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&waiting, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0)
            return ReadOutcome::TimedOut;
    }
    unsigned char header[4];
    if (!readAll(fd, reinterpret_cast<char*>(header), 4))
        return ReadOutcome::Closed;
    const quint32 size = (quint32(header[0]) << 24) | (quint32(header[1]) << 16) | (quint32(header[2]) << 8) | header[3];
    if (size > kMaxMessageBytes)
        return ReadOutcome::Closed;
    payload.resize(int(size));
    return readAll(fd, payload.data(), size) ? ReadOutcome::Message : ReadOutcome::Closed;
}

QByteArray sampleMessage(quint64 generation, const QByteArray& sample)
{
    MessageWriter message(Kind::Sample, generation);
    QDataStream& out = message.out();
    out << sample;
    return message.bytes();
}

QByteArray sharedSampleMessage(quint64 generation, int fd, qint64 size)
{
    MessageWriter message(Kind::SharedSample, generation);
    QDataStream& out = message.out();
    out << qint32(fd) << size;
    return message.bytes();
}

QByteArray repairMessage(quint64 id, const RepairJob& job, int cpuSeconds)
{
    MessageWriter message(Kind::Repair, id);
    QDataStream& out = message.out();
    out << job << qint32(cpuSeconds);
    return message.bytes();
}

QByteArray previewMessage(quint64 id, const QString& path, int longestSide, int cpuSeconds, PreviewKind kind)
{
    MessageWriter message(Kind::Preview, id);
    QDataStream& out = message.out();
    out << path << qint32(longestSide) << qint32(cpuSeconds) << qint32(kind);
    return message.bytes();
}

QByteArray reportMessage(quint64 id, const JobReport& r)
{
    MessageWriter message(Kind::Report, id);
    QDataStream& out = message.out();
    out << r.file << r.ok << r.strategy << r.recovery << r.recoveredFraction << r.approximateColours
         << r.budgetSpent << r.outOfMemory << r.recordedSize << qint32(r.width) << qint32(r.height)
         << qint32(r.channels) << qint32(r.depth) << qint32(r.thumbnailWidth) << qint32(r.thumbnailHeight)
         << r.output << r.thumbnailOutput << r.error << r.writeError << r.imageCachePath << r.thumbnailCachePath
         << qint32(r.imageType) << r.screenJpeg << r.outputBytes << r.outputIsThumbnail << r.imageBytes
         << r.thumbnailBytes << r.cacheProblem << r.metadata << r.sample << r.sampleReason;
    return message.bytes();
}

QByteArray previewImageMessage(quint64 id, const QImage& image)
{
    MessageWriter message(Kind::PreviewImage, id);
    QDataStream& out = message.out();
    writeImage(out, image);
    return message.bytes();
}

bool readHeader(const QByteArray& payload, Kind& kind, quint64& id)
{
    QDataStream in(payload);
    in.setVersion(kStreamVersion);
    quint32 rawKind = 0;
    in >> rawKind >> id;
    kind = Kind(rawKind);
    return in.status() == QDataStream::Ok;
}

bool readSample(const QByteArray& payload, QByteArray& sample)
{
    MessageReader message(payload);
    QDataStream& in = message.in();
    in >> sample;
    return message.ok();
}

bool readSharedSample(const QByteArray& payload, int& fd, qint64& size)
{
    MessageReader message(payload);
    QDataStream& in = message.in();
    qint32 descriptor = -1;
    in >> descriptor >> size;
    fd = descriptor;
    return message.ok() && fd >= 0 && size >= 0;
}

bool readRepair(const QByteArray& payload, RepairJob& job, int& cpuSeconds)
{
    MessageReader message(payload);
    QDataStream& in = message.in();
    qint32 seconds = 0;
    in >> job >> seconds;
    cpuSeconds = seconds;
    return message.ok();
}

bool readPreview(const QByteArray& payload, QString& path, int& longestSide, int& cpuSeconds, PreviewKind& kind)
{
    MessageReader message(payload);
    QDataStream& in = message.in();
    qint32 side = 0, seconds = 0, kindCode = 0;
    in >> path >> side >> seconds >> kindCode;
    longestSide = side;
    cpuSeconds = seconds;
    kind = kindCode == qint32(PreviewKind::AsIs) ? PreviewKind::AsIs : PreviewKind::List;
    return message.ok();
}

bool readReport(const QByteArray& payload, JobReport& r)
{
    MessageReader message(payload);
    QDataStream& in = message.in();
    qint32 width = 0, height = 0, channels = 0, depth = 0, thumbnailWidth = 0, thumbnailHeight = 0;
    in >> r.file >> r.ok >> r.strategy >> r.recovery >> r.recoveredFraction >> r.approximateColours
        >> r.budgetSpent >> r.outOfMemory >> r.recordedSize >> width >> height >> channels >> depth >> thumbnailWidth
        >> thumbnailHeight >> r.output >> r.thumbnailOutput >> r.error >> r.writeError >> r.imageCachePath
        >> r.thumbnailCachePath;
    qint32 imageType = 0;
    in >> imageType >> r.screenJpeg >> r.outputBytes >> r.outputIsThumbnail >> r.imageBytes >> r.thumbnailBytes
        >> r.cacheProblem >> r.metadata >> r.sample >> r.sampleReason;
    r.imageType = imageType;
    r.width = width;
    r.height = height;
    r.channels = channels;
    r.depth = depth;
    r.thumbnailWidth = thumbnailWidth;
    r.thumbnailHeight = thumbnailHeight;
    return message.ok();
}

bool readPreviewImage(const QByteArray& payload, QImage& image)
{
    MessageReader message(payload);
    QDataStream& in = message.in();
    return readImage(in, image) && message.ok();
}

} // namespace WorkerProtocol
