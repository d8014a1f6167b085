#pragma once

#include <QtGlobal>

#include <cstring>
#include <limits>

// Bounds-checked reads over one buffer of untrusted bytes. Every read is
// checked before it happens; a read outside the buffer gives 0, so callers
// test `has` where a missing byte would change what they conclude.
class ByteReader
{
public:
    ByteReader(const char* bytes, qint64 size)
        : data(reinterpret_cast<const quint8*>(bytes)), length(bytes == nullptr || size < 0 ? 0 : size)
    {
    }

    bool has(qint64 pos, qint64 count) const
    {
        return pos >= 0 && count >= 0 && pos <= length && count <= length - pos;
    }
    quint8 at(qint64 pos) const { return has(pos, 1) ? data[pos] : 0; }
    const quint8* bytes(qint64 pos) const { return has(pos, 0) ? data + pos : nullptr; }

    // For signatures, which may hold a zero byte.
    bool matches(qint64 pos, const char* text, qint64 n) const
    {
        return n > 0 && has(pos, n) && std::memcmp(data + pos, text, size_t(n)) == 0;
    }
    bool matches(qint64 pos, const char* text) const { return matches(pos, text, qint64(std::strlen(text))); }
    bool startsWith(const char* text) const { return matches(0, text); }
    bool startsWith(const char* text, qint64 n) const { return matches(0, text, n); }

    quint32 u16(qint64 pos, bool bigEndian = true) const
    {
        return bigEndian ? (quint32(at(pos)) << 8) | at(pos + 1) : (quint32(at(pos + 1)) << 8) | at(pos);
    }
    quint32 u32(qint64 pos, bool bigEndian = true) const
    {
        return bigEndian ? (u16(pos, true) << 16) | u16(pos + 2, true) : (u16(pos + 2, false) << 16) | u16(pos, false);
    }
    quint64 u64(qint64 pos, bool bigEndian = true) const
    {
        return bigEndian ? (quint64(u32(pos, true)) << 32) | u32(pos + 4, true)
                         : (quint64(u32(pos + 4, false)) << 32) | u32(pos, false);
    }

    // First position of `needle` (n bytes) in [from, length); -1 when none.
    qint64 find(const char* needle, qint64 n, qint64 from = 0) const
    {
        if (n <= 0 || from < 0)
            return -1;
        for (qint64 pos = from; has(pos, n); ++pos) {
            const void* hit = std::memchr(data + pos, quint8(needle[0]), size_t(length - pos - n + 1));
            if (hit == nullptr)
                return -1;
            pos = static_cast<const quint8*>(hit) - data;
            if (std::memcmp(data + pos, needle, size_t(n)) == 0)
                return pos;
        }
        return -1;
    }

    qint64 size() const { return length; }

private:
    const quint8* data;
    qint64 length;
};

// a x b for counts that are not negative, without overflow: a product beyond
// what qint64 holds is the largest value, which every limit refuses.
inline qint64 saturatingProduct(qint64 a, qint64 b)
{
    if (a <= 0 || b <= 0)
        return 0;
    return a > std::numeric_limits<qint64>::max() / b ? std::numeric_limits<qint64>::max() : a * b;
}

// width x height without overflow: a product beyond what qint64 holds is
// reported as the largest value, which every limit refuses.
inline qint64 pixelProduct(quint64 width, quint64 height)
{
    const quint64 largest = quint64(std::numeric_limits<qint64>::max());
    if (width != 0 && height > largest / width)
        return std::numeric_limits<qint64>::max();
    return qint64(width * height);
}

// a + b for sizes that are not negative, saturating like saturatingProduct.
inline qint64 saturatingSum(qint64 a, qint64 b)
{
    a = qMax<qint64>(a, 0);
    b = qMax<qint64>(b, 0);
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}
