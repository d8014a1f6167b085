/*
 * Turns requests and replies between a parent and its worker processes into byte payloads and
 * back, and moves them over file descriptors with a 4-byte length in front. Each payload starts
 * with kind and id; readHeader gives those for choosing the matching read function, which then
 * skips them and takes the fields in the order the message function wrote them. Large byte arrays
 * can go into a reply file or an output file, leaving only a place code, offset and size in the
 * payload. Since the reply file is emptied and refilled from its start, a reply must be read
 * before the next one is written.
 */
#include "worker_protocol.h"

#include "preview_picture.h"

#include <QDataStream>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WorkerProtocol {

namespace {

// Both ends must set the same version before the first field, or the same bytes could decode
// differently.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_5_15;

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        // write may take only part of the data, so the loop goes on from where it stopped; a call
        // interrupted by a signal is repeated.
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
        // Zero means the other side closed; the read fails even if some bytes have already
        // arrived.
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
    // Must stay declared before stream, which is constructed with a pointer to it and must be
    // destroyed first.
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
        // Read only to move past them. The kind is not compared with anything here, so the caller
        // must have picked the reader from readHeader's answer.
        stream >> kind >> id;
    }
    QDataStream& in() { return stream; }
    // A QDataStream keeps its first error until it is reset, so one check covers all the reads
    // before it.
    bool ok() const { return stream.status() == QDataStream::Ok; }

private:
    QDataStream stream;
};

// All `size` bytes at `data` written to (pwrite) or read from (pread) the
// file `fd` at `at`; false when the file takes or gives no more.
template <typename Transfer, typename Bytes>
bool wholeAt(Transfer transfer, int fd, Bytes* data, qint64 size, qint64 at)
{
    while (size > 0) {
        // The position is passed with each call, so the descriptor's own file offset is neither
        // used nor moved.
        const ssize_t moved = transfer(fd, data, size_t(size), off_t(at));
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            return false;
        data += moved;
        size -= moved;
        at += moved;
    }
    return true;
}

// Byte arrays of at least this size go through the reply file when there is one.
constexpr int kSharedBlobBytes = 256 * 1024;

// The code goes ahead of each blob as one byte, so both ends must agree on these values. Inline is
// followed by the byte array, the other two by offset and size as 64-bit numbers.
enum class BlobPlace : qint8 { Inline = 0, ReplyFile = 1, OutputFile = 2 };

// Where a report's large byte arrays are put: the reply file, one after the
// other from its start (the file is emptied first), or the stream itself.
class BlobWriter
{
public:
    explicit BlobWriter(int replyFile) : fd(replyFile) {}
    void write(QDataStream& out, const QByteArray& bytes)
    {
        // With an empty reply file, blobs of 300,000, 20,000 and 500,000 bytes go to offset 0,
        // inline, and offset 300,000. If placing fails, the blob goes inline and offset stays put,
        // so the next placed blob overwrites whatever was partly written.
        if (fd >= 0 && bytes.size() >= kSharedBlobBytes && place(bytes)) {
            out << qint8(BlobPlace::ReplyFile) << offset << qint64(bytes.size());
            offset += bytes.size();
            return;
        }
        out << qint8(BlobPlace::Inline) << bytes;
    }
    // The encoded output, into the file the parent made for it when there
    // is one: it stays there until written out.
    void writeOutput(QDataStream& out, const QByteArray& bytes, int outputFile)
    {
        // There is no minimum size here, unlike in write(). An empty output or a failed write
        // falls through to write(), which picks the reply file or the stream.
        if (outputFile >= 0 && !bytes.isEmpty() && ::ftruncate(outputFile, 0) == 0
            && writeAllAt(outputFile, bytes.constData(), bytes.size(), 0)) {
            out << qint8(BlobPlace::OutputFile) << qint64(0) << qint64(bytes.size());
            return;
        }
        write(out, bytes);
    }

private:
    bool place(const QByteArray& bytes)
    {
        // Emptied once per writer, on the first large blob; emptying again would destroy blobs
        // whose places are already in the stream.
        if (!emptied) {
            if (::ftruncate(fd, 0) != 0)
                return false;
            emptied = true;
        }
        return writeAllAt(fd, bytes.constData(), bytes.size(), offset);
    }
    static bool writeAllAt(int fd, const char* data, qint64 size, qint64 at)
    {
        return wholeAt(::pwrite, fd, data, size, at);
    }
    int fd;
    bool emptied = false;
    qint64 offset = 0;
};

// Whether `size` bytes from `at` lie inside the file `fd`.
bool liesInside(int fd, qint64 at, qint64 size)
{
    struct stat status{};
    // Subtracting size instead of adding it to at keeps a huge offset from overflowing. In a
    // 1000-byte file, 400 bytes fit at 600 but not at 601. The size limit also keeps the later
    // conversion to int in range.
    return fd >= 0 && ::fstat(fd, &status) == 0 && at >= 0 && size >= 0 && size <= kMaxMessageBytes
           && at <= qint64(status.st_size) - size;
}

// Reads what a BlobWriter wrote; a place outside its file fails the read. An
// output left in `outputFile` is only noted in `inFile`.
bool readBlob(QDataStream& in, QByteArray& bytes, int replyFile, const std::shared_ptr<const int>& outputFile = {},
              OutputInFile* inFile = nullptr)
{
    qint8 place = 0;
    in >> place;
    if (in.status() != QDataStream::Ok)
        return false;
    if (place == qint8(BlobPlace::Inline)) {
        in >> bytes;
        return in.status() == QDataStream::Ok;
    }
    qint64 at = -1, size = -1;
    in >> at >> size;
    if (in.status() != QDataStream::Ok)
        return false;
    if (place == qint8(BlobPlace::OutputFile)) {
        // Callers that pass no inFile cannot accept an output file, so this place code fails for
        // every blob but the encoded output. The offset must be 0, where writeOutput puts it.
        if (inFile == nullptr || !outputFile || at != 0 || !liesInside(*outputFile, at, size))
            return false;
        // Sharing the descriptor keeps it held for as long as the report refers to it; bytes is
        // left untouched.
        inFile->descriptor = outputFile;
        inFile->size = size;
        return true;
    }
    if (place != qint8(BlobPlace::ReplyFile) || !liesInside(replyFile, at, size))
        return false;
    // Left uninitialised because the read fills it entirely or fails; after a failure its contents
    // mean nothing.
    bytes = QByteArray(int(size), Qt::Uninitialized);
    return wholeAt(::pread, replyFile, bytes.data(), size, at);
}

// Raw 8-bit BGR pixels, in the reply file when there is one and they are
// large (an actual-size view of a camera photo is 72 MB): a screen-sized
// picture is not worth encoding and decoding.
void writeImage(QDataStream& out, const cv::Mat& image, int replyFile)
{
    const cv::Mat shown = toShownPicture(image);
    // The pixels are sent as one run of bytes, so a picture with gaps between its rows is first
    // copied into one without.
    const cv::Mat plain = shown.isContinuous() ? shown : shown.clone();
    // fromRawData does not copy, so plain has to outlive pixels.
    const QByteArray pixels = QByteArray::fromRawData(reinterpret_cast<const char*>(plain.data),
                                                      int(plain.total() * plain.elemSize()));
    out << qint32(plain.cols) << qint32(plain.rows);
    BlobWriter(replyFile).write(out, pixels);
}

bool readImage(QDataStream& in, cv::Mat& image, int replyFile)
{
    qint32 width = 0, height = 0;
    in >> width >> height;
    // The limit is 67,108,864 pixels: 8000x6000 passes, 10000x7000 does not. The product is taken
    // in 64 bits, and three bytes for each allowed pixel still fit an int.
    if (in.status() != QDataStream::Ok || width < 0 || height < 0 || qint64(width) * height > (qint64(1) << 26))
        return false;
    QByteArray pixels;
    // The byte count must match the dimensions exactly, because the Mat below reads width * height
    // * 3 bytes from this buffer without checking.
    if (!readBlob(in, pixels, replyFile) || pixels.size() != qint64(width) * height * 3)
        return false;
    image = cv::Mat();
    // An empty picture is a valid reply and leaves image empty, so true does not promise pixels.
    if (width == 0 || height == 0)
        return true;
    try {
        // The temporary Mat only wraps the local buffer, so the pixels are copied out before that
        // buffer goes away.
        cv::Mat(height, width, CV_8UC3, pixels.data()).copyTo(image);
    } catch (const std::exception&) { // out of memory
        image = cv::Mat();
        return false;
    }
    return true;
}

QDataStream& operator<<(QDataStream& out, const RepairJob& job)
{
    // Field order must match operator>> below exactly, since the stream carries no names. The
    // numbers go as qint32 to fix their width.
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
    // Highest byte first: a payload of 300 bytes gets the header 00 00 01 2C. Header and payload
    // are separate writes, so only one thread at a time may write to fd.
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
        // Only silence counts as a timeout. A hang-up also wakes poll, and the read below then
        // reports Closed. Once something has arrived, the reads block until the message is whole
        // or the pipe ends.
        if (ready == 0)
            return ReadOutcome::TimedOut;
    }
    unsigned char header[4];
    if (!readAll(fd, reinterpret_cast<char*>(header), 4))
        return ReadOutcome::Closed;
    const quint32 size = (quint32(header[0]) << 24) | (quint32(header[1]) << 16) | (quint32(header[2]) << 8) | header[3];
    // Checked before allocating. The payload stays unread in the pipe, so after Closed the next
    // bytes are not a message header.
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
    // Only the descriptor's number travels, not an open file; the receiver has to know whose
    // descriptor it is.
    out << qint32(fd) << size;
    return message.bytes();
}

QByteArray repairMessage(quint64 id, const RepairJob& job, int cpuSeconds, int outputFile)
{
    MessageWriter message(Kind::Repair, id);
    QDataStream& out = message.out();
    out << job << qint32(cpuSeconds) << qint32(outputFile);
    return message.bytes();
}

QByteArray previewMessage(quint64 id, const QString& path, int longestSide, int cpuSeconds, PreviewKind kind)
{
    MessageWriter message(Kind::Preview, id);
    QDataStream& out = message.out();
    out << path << qint32(longestSide) << qint32(cpuSeconds) << qint32(kind);
    return message.bytes();
}

QByteArray reportMessage(quint64 id, const JobReport& r, int replyFile, int outputFile)
{
    MessageWriter message(Kind::Report, id);
    QDataStream& out = message.out();
    // One writer serves the whole report: a second would empty the reply file again and restart at
    // offset 0, over blobs already placed.
    BlobWriter blobs(replyFile);
    // The cast picks the operator for the base class, so the RepairReport part goes first, and
    // readReport takes it off the same way.
    out << static_cast<const RepairReport&>(r) << r.file << r.ok << qint32(r.width) << qint32(r.height)
         << qint32(r.channels) << qint32(r.depth) << qint32(r.thumbnailWidth) << qint32(r.thumbnailHeight)
         << r.output << r.thumbnailOutput << r.error << r.writeError << r.imageCachePath << r.screenCachePath
         << qint32(r.imageType);
    blobs.write(out, r.screenJpeg);
    blobs.writeOutput(out, r.outputBytes, outputFile);
    out << r.outputIsThumbnail;
    blobs.write(out, r.imageBytes);
    blobs.write(out, r.thumbnailBytes);
    out << r.cacheProblem;
    return message.bytes();
}

QByteArray previewImageMessage(quint64 id, const cv::Mat& image, int replyFile)
{
    MessageWriter message(Kind::PreviewImage, id);
    QDataStream& out = message.out();
    // writeImage makes its own BlobWriter, which works because the picture is the only blob in
    // this message.
    writeImage(out, image, replyFile);
    return message.bytes();
}

bool readHeader(const QByteArray& payload, Kind& kind, quint64& id)
{
    QDataStream in(payload);
    in.setVersion(kStreamVersion);
    quint32 rawKind = 0;
    in >> rawKind >> id;
    // Any number is taken as a Kind, so the caller's dispatch has to cope with values that match
    // no enumerator.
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
    // A negative descriptor or size fails the read even when the stream itself was complete.
    return message.ok() && fd >= 0 && size >= 0;
}

bool readRepair(const QByteArray& payload, RepairJob& job, int& cpuSeconds, int& outputFile)
{
    MessageReader message(payload);
    QDataStream& in = message.in();
    qint32 seconds = 0, output = -1;
    in >> job >> seconds >> output;
    cpuSeconds = seconds;
    outputFile = output;
    // The outputs are assigned even when the message was cut short, so use them only after true.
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
    // Any code other than AsIs becomes List, so an unknown number still gives a valid PreviewKind.
    kind = kindCode == qint32(PreviewKind::AsIs) ? PreviewKind::AsIs : PreviewKind::List;
    return message.ok();
}

bool readReport(const QByteArray& payload, JobReport& r, int replyFile, const std::shared_ptr<const int>& outputFile)
{
    MessageReader message(payload);
    QDataStream& in = message.in();
    // Read into qint32 locals to match the width reportMessage wrote, then copied into the report
    // after the blobs have been read.
    qint32 width = 0, height = 0, channels = 0, depth = 0, thumbnailWidth = 0, thumbnailHeight = 0;
    in >> static_cast<RepairReport&>(r) >> r.file >> r.ok >> width >> height >> channels >> depth >> thumbnailWidth
        >> thumbnailHeight >> r.output >> r.thumbnailOutput >> r.error >> r.writeError >> r.imageCachePath
        >> r.screenCachePath;
    qint32 imageType = 0;
    in >> imageType;
    // Blobs are read in the order they were written, because an inline one sits between the other
    // fields. Only outputBytes is given the output file; if the output lies there, r.outputFile is
    // set and r.outputBytes is not filled.
    if (!message.ok() || !readBlob(in, r.screenJpeg, replyFile) || !readBlob(in, r.outputBytes, replyFile, outputFile, &r.outputFile))
        return false;
    in >> r.outputIsThumbnail;
    if (!message.ok() || !readBlob(in, r.imageBytes, replyFile) || !readBlob(in, r.thumbnailBytes, replyFile))
        return false;
    in >> r.cacheProblem;
    r.imageType = imageType;
    r.width = width;
    r.height = height;
    r.channels = channels;
    r.depth = depth;
    r.thumbnailWidth = thumbnailWidth;
    r.thumbnailHeight = thumbnailHeight;
    // After false the report may be partly filled and should be dropped.
    return message.ok();
}

bool readPreviewImage(const QByteArray& payload, cv::Mat& image, int replyFile)
{
    MessageReader message(payload);
    QDataStream& in = message.in();
    return readImage(in, image, replyFile) && message.ok();
}

} // namespace WorkerProtocol
