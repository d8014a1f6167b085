#pragma once

// Helpers shared by the fuzz targets: the input as Qt bytes, and an input
// split into two files (damaged part, sample part).
#include <QByteArray>

#include <cstddef>
#include <cstdint>

inline QByteArray fuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), int(size));
}

// The first two bytes give where the split falls, as a share of the rest.
inline void splitFuzzInput(const uint8_t* data, size_t size, QByteArray& first, QByteArray& second)
{
    if (size < 2) {
        first = fuzzBytes(data, size);
        second.clear();
        return;
    }
    const size_t rest = size - 2;
    const size_t cut = rest * ((size_t(data[0]) << 8) | data[1]) / 65535;
    first = fuzzBytes(data + 2, cut);
    second = fuzzBytes(data + 2 + cut, rest - cut);
}
