#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The bytes of a card, a disk or an image of one, read at any offset and
// never written. A device or file is opened read-only; nothing else is asked
// of it.
class ScanSource
{
public:
    virtual ~ScanSource() = default;
    virtual qint64 size() const = 0;
    // Reads up to `length` bytes at `offset` into `out`; the count read (short
    // at the end of the source or on a read error, which reads as missing).
    virtual qint64 readAt(qint64 offset, char* out, qint64 length) const = 0;
    // The first offset at or after `offset` that may hold data: a sparse
    // image's holes (which read as zeros) are passed over without reading.
    virtual qint64 nextData(qint64 offset) const { return offset; }

    QByteArray read(qint64 offset, qint64 length) const;
};

// A file or block device. open() says why it cannot be read.
std::unique_ptr<ScanSource> openScanSource(const QString& path, QString* problem);

// Bytes in memory (tests, fuzzing).
class MemoryScanSource : public ScanSource
{
public:
    explicit MemoryScanSource(QByteArray bytes) : bytes(std::move(bytes)) {}
    qint64 size() const override { return bytes.size(); }
    qint64 readAt(qint64 offset, char* out, qint64 length) const override;

private:
    QByteArray bytes;
};
