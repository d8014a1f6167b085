/*
 * Holds one process-wide atomic switch that any thread may read or flip.
 */
#include "library_decoding.h"

#include <atomic>

namespace {
std::atomic<bool> decodingOn(true);
}

void setLibraryDecoding(bool on)
{
    decodingOn = on;
}

bool libraryDecoding()
{
    return decodingOn;
}
