#pragma once

#include "jpeg_frame_rebuild.h"
#include "jpeg_stream.h"

#include <QByteArray>

#include <functional>

// A new header for a scan whose own header is lost (everything in front of
// it zeroed or overwritten, no sample at hand): the standard Huffman tables of
// the JPEG standard's annex K, which most cameras use; quantisation tables
// estimated from the coefficients; sampling, restart interval and size as the
// frame rebuild finds them. A scan that the standard tables do not read to its
// end was coded with tables of its own and is refused, not guessed at.

struct JpegSynthesis
{
    QByteArray stream;     // SOI, the new header, the scan, EOI
    JpegFrameGuess guess;
    int quality = 0;       // of the estimated quantisation tables
};

// False when the scan cannot be read with the standard tables.
bool synthesiseHeader(const char* data, qint64 size, const JpegStream& stream, JpegSynthesis& synthesis,
                      const std::function<bool()>& cancelled);

// A stream with its own Huffman tables but no quantisation tables (they were
// lost): the same, keeping its Huffman tables.
bool synthesiseQuantTables(const char* data, qint64 size, const JpegStream& stream, JpegSynthesis& synthesis,
                           const std::function<bool()>& cancelled);
