#pragma once

#include "jpeg_markers.h"

#include <QByteArray>

// Huffman tables of JPEG's sequential mode: the standard tables of the JPEG
// standard's annex K (which most cameras use), decoding lookups built from a
// table as a DHT segment gives it, and DHT segments written back out.

namespace JpegStandardTables {
const JpegHuffmanTable& dcLuminance();
const JpegHuffmanTable& acLuminance();
const JpegHuffmanTable& dcChrominance();
const JpegHuffmanTable& acChrominance();
// Tables 0 (luminance) and 1 (chrominance), DC and AC.
JpegHuffmanSet set();
} // namespace JpegStandardTables

// True when both tables hold the same codes.
bool sameHuffmanTable(const JpegHuffmanTable& a, const JpegHuffmanTable& b);

// A lookup for decoding one table: codes of up to kFastBits bits in one step,
// longer ones by the canonical code ranges.
class JpegHuffmanDecoder
{
public:
    static constexpr int kFastBits = 9;

    // False when the table's counts overflow the code space of their length
    // or it defines no symbol; the decoder then decodes nothing.
    bool build(const JpegHuffmanTable& table);
    bool valid() const { return ready; }

    // The symbol whose code starts the top bits of `peek` (the next 16 bits of
    // the stream, first bit highest), with its code length in `length`; -1 when
    // no code of the table starts these bits.
    int decode(quint32 peek16, int& length) const
    {
        const quint16 entry = fast[peek16 >> (16 - kFastBits)];
        if (entry != 0) {
            length = entry >> 8;
            return entry & 0xFF;
        }
        return decodeSlow(peek16, length);
    }

    // For AC tables: a code and its value bits that together take at most
    // kFastBits bits, decoded at once: (value << 16) | (run << 8) | bits taken;
    // 0 when the top bits of `peek16` hold no such pair.
    qint32 fastAc(quint32 peek16) const { return fastPairs[peek16 >> (16 - kFastBits)]; }

private:
    int decodeSlow(quint32 peek16, int& length) const;

    quint16 fast[1 << kFastBits] = {};
    qint32 fastPairs[1 << kFastBits] = {};
    qint32 maxCode[18] = {};   // largest code of each length, -1 when none
    qint32 valueOffset[17] = {};
    quint8 symbols[256] = {};
    bool ready = false;
};

// The code of `symbol` in `table` (canonical, as decoders assign them); false
// when the table does not hold the symbol.
bool huffmanCode(const JpegHuffmanTable& table, quint8 symbol, quint32& code, int& length);

// Codes for writing entropy-coded data with one table: symbol -> code.
struct JpegHuffmanEncoder
{
    quint32 code[256] = {};
    quint8 length[256] = {}; // 0: the table does not hold the symbol
    explicit JpegHuffmanEncoder(const JpegHuffmanTable& table);
};

// Entropy-coded bytes written bit by bit: FF bytes stuffed with 00, the last
// byte padded with 1 bits.
class JpegBitWriter
{
public:
    // The low `count` bits of `bits` (count 0 to 32).
    void put(quint32 bits, int count)
    {
        buffer = (buffer << count) | (count == 0 ? 0 : quint64(bits) & ((quint64(1) << count) - 1));
        used += count;
        while (used >= 8)
            emitByte();
    }
    // Pads to a whole byte with 1 bits.
    void flush();
    void appendMarker(quint8 marker);
    QByteArray& bytes() { return out; }

private:
    void emitByte()
    {
        used -= 8;
        const char byte = char((buffer >> used) & 0xFF);
        out.append(byte);
        if (byte == char(0xFF))
            out.append(char(0));
    }

    QByteArray out;
    quint64 buffer = 0;
    int used = 0;
};

// A DHT segment (marker, length and payload) defining `table` as class
// `tableClass` (0 DC, 1 AC) number `id`.
QByteArray huffmanSegment(int tableClass, int id, const JpegHuffmanTable& table);
