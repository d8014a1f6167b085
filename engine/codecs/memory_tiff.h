#pragma once

// libtiff over bytes in memory: a read-only view for decoding (mapped, no
// copy) and a growing buffer for encoding. Errors and warnings are kept, never
// printed; every allocation the library makes for one file is capped.
#include <QByteArray>
#include <QString>

#include <tiffio.h>

class MemoryTiff
{
public:
    // Opens `size` bytes at `data` for reading.
    MemoryTiff(const char* data, qint64 size, qint64 maxAllocation);
    // Opens an empty buffer for writing.
    MemoryTiff();
    ~MemoryTiff();
    MemoryTiff(const MemoryTiff&) = delete;
    MemoryTiff& operator=(const MemoryTiff&) = delete;

    TIFF* tiff() const { return handle; }
    // Closes the file (a writer flushes its directory) and hands the bytes over.
    QByteArray finish();
    const QString& lastError() const { return error; }
    qint64 size() const { return length; }

private:
    static tmsize_t read(thandle_t, void*, tmsize_t);
    static tmsize_t write(thandle_t, void*, tmsize_t);
    static toff_t seek(thandle_t, toff_t, int);
    static int close(thandle_t);
    static toff_t sizeOf(thandle_t);
    static int map(thandle_t, void**, toff_t*);
    static void unmap(thandle_t, void*, toff_t);
    static int onMessage(TIFF*, void*, const char*, const char*, va_list);

    const char* source = nullptr;
    QByteArray written;
    qint64 length = 0;
    qint64 position = 0;
    bool writing = false;
    QString error;
    TIFF* handle = nullptr;
};
