/*
 * Answers two questions through the format table without decoding: how many pixels a header
 * claims, and whether a decoder takes the bytes.
 */
#include "image_header.h"

#include "format_table.h"

qint64 claimedPixelCount(const char* data, qint64 length)
{
    const ByteReader reader(data, length);
    const FormatHandler* handler = decoderForBytes(reader);
    return handler != nullptr ? handler->readHeader(reader).pixels() : -1;
}

bool isDecodableFormat(const char* data, qint64 length)
{
    return decoderForBytes(ByteReader(data, length)) != nullptr;
}
