/*
 * Gives libtiff a file that lives in memory, by handing it callbacks that treat a MemoryTiff
 * object as the file handle. A reader works on the caller's bytes, normally through the mapping; a
 * writer goes through write and seek, which share one position and one length over a growing
 * buffer. Closing the handle is what completes a written file, so its bytes are taken from finish
 * and not before.
 */
#include "memory_tiff.h"

#include "picture_codecs.h"

#include <cstdio>
#include <cstring>

// The bytes are not copied, so they must outlive this object. They are set before the open call
// because libtiff already reads the header through the callbacks while opening.
MemoryTiff::MemoryTiff(const char* data, qint64 size, qint64 maxAllocation) : source(data), length(size)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // The cap never falls below 1 MiB: a maxAllocation of 0 still leaves 1,048,576 bytes for one
    // allocation.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(qMax<qint64>(1 << 20, maxAllocation)));
    TIFFOpenOptionsSetErrorHandlerExtR(options, onMessage, this);
    // Warnings get a null user pointer, which is how onMessage knows not to record them as the
    // last error.
    TIFFOpenOptionsSetWarningHandlerExtR(options, onMessage, nullptr);
    handle = TIFFClientOpenExt("picture", "r", this, read, write, seek, close, sizeOf, map, unmap, options);
    TIFFOpenOptionsFree(options);
}

MemoryTiff::MemoryTiff() : writing(true)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, onMessage, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onMessage, nullptr);
    handle = TIFFClientOpenExt("picture", "wm", this, read, write, seek, close, sizeOf, map, unmap, options);
    TIFFOpenOptionsFree(options);
}

MemoryTiff::~MemoryTiff()
{
    if (handle != nullptr)
        TIFFClose(handle);
}

QByteArray MemoryTiff::finish()
{
    if (handle != nullptr) {
        TIFFClose(handle);
        // Cleared so that the destructor does not close the handle a second time.
        handle = nullptr;
    }
    // The buffer may be larger than the file after doubling; length, final only once the close has
    // flushed, marks the true end.
    written.truncate(int(length));
    return written;
}

tmsize_t MemoryTiff::read(thandle_t h, void* buffer, tmsize_t n)
{
    auto* self = static_cast<MemoryTiff*>(h);
    const char* base = self->writing ? self->written.constData() : self->source;
    if (n <= 0 || self->position >= self->length)
        return 0;
    const qint64 count = qMin<qint64>(n, self->length - self->position);
    std::memcpy(buffer, base + self->position, size_t(count));
    self->position += count;
    return tmsize_t(count);
}

tmsize_t MemoryTiff::write(thandle_t h, void* buffer, tmsize_t n)
{
    auto* self = static_cast<MemoryTiff*>(h);
    if (!self->writing || n < 0)
        return 0;
    const qint64 end = self->position + n;
    if (end > 0x7FFFFFFF)
        return 0;
    // Growth at least doubles the buffer to keep many small writes cheap: with 1000 bytes held, a
    // write ending at 1500 resizes to 2000 while length becomes 1500.
    if (end > self->written.size())
        self->written.resize(int(qMax<qint64>(end, qMin<qint64>(qint64(self->written.size()) * 2, 0x7FFFFFFF))));
    std::memcpy(self->written.data() + self->position, buffer, size_t(n));
    self->position = end;
    self->length = qMax(self->length, end);
    return n;
}

toff_t MemoryTiff::seek(thandle_t h, toff_t offset, int whence)
{
    auto* self = static_cast<MemoryTiff*>(h);
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = self->position;
    else if (whence == SEEK_END)
        base = self->length;
    const qint64 target = base + qint64(offset);
    // A refused seek leaves the position as it was. A target past the end is accepted: reads there
    // return 0, and a write extends the file.
    if (offset > toff_t(0x7FFFFFFFFFFFLL) || target < 0)
        return toff_t(-1);
    self->position = target;
    return toff_t(target);
}

int MemoryTiff::close(thandle_t)
{
    return 0;
}

toff_t MemoryTiff::sizeOf(thandle_t h)
{
    return toff_t(static_cast<MemoryTiff*>(h)->length);
}

int MemoryTiff::map(thandle_t h, void** base, toff_t* size)
{
    auto* self = static_cast<MemoryTiff*>(h);
    // Refusing the mapping makes libtiff use the read callback; a growing buffer may move, so a
    // mapped pointer would go stale.
    if (self->writing)
        return 0;
    *base = const_cast<char*>(self->source);
    *size = toff_t(self->length);
    return 1;
}

void MemoryTiff::unmap(thandle_t, void*, toff_t) {}

int MemoryTiff::onMessage(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (decoderWarningsShown())
        std::fprintf(stderr, "%s: %s\n", module != nullptr ? module : "libtiff", text);
    // A later error replaces an earlier one, so lastError gives the most recent.
    if (user != nullptr) {
        auto* self = static_cast<MemoryTiff*>(user);
        self->error = QString::fromLatin1(module != nullptr ? module : "") + QStringLiteral(": ")
                      + QString::fromLatin1(text);
    }
    return 1; // handled: nothing is printed
}
