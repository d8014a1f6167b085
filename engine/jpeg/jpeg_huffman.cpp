/*
 * Holds the standard Huffman tables and turns tables of counts and symbols into decoder lookups,
 * encoder codes and DHT segments. The decoder, the encoder and the single-code search each number
 * the codes by the same canonical walk: count up within a length, double when moving to the next.
 * That shared numbering is what lets data written with a table be read back with it, so a change
 * to one walk has to be made in the others. A decoder must be built successfully before it
 * decodes.
 */
#include "jpeg_huffman.h"

#include <cstring>

namespace {

// `symbolCount` must equal the sum of `counts`, or JpegHuffmanDecoder::build() refuses the table.
JpegHuffmanTable makeTable(const quint8 (&counts)[16], const quint8* symbols, int symbolCount)
{
    JpegHuffmanTable table;
    std::memcpy(table.counts, counts, sizeof(table.counts));
    table.symbols.resize(symbolCount);
    for (int i = 0; i < symbolCount; ++i)
        table.symbols[i] = symbols[i];
    return table;
}

const quint8 kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The order carries meaning: symbols stand in code order, shortest codes first, and the counts in
// acLuminance() divide them into lengths.
const quint8 kAcLuminanceSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};

const quint8 kAcChrominanceSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};

} // namespace

namespace JpegStandardTables {

// Built on the first call and kept for the life of the program, so the reference stays valid. The
// counts add up to the 12 symbols passed.
const JpegHuffmanTable& dcLuminance()
{
    static const quint8 counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    static const JpegHuffmanTable table = makeTable(counts, kDcSymbols, 12);
    return table;
}

const JpegHuffmanTable& dcChrominance()
{
    static const quint8 counts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    static const JpegHuffmanTable table = makeTable(counts, kDcSymbols, 12);
    return table;
}

const JpegHuffmanTable& acLuminance()
{
    static const quint8 counts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
    static const JpegHuffmanTable table = makeTable(counts, kAcLuminanceSymbols, 162);
    return table;
}

const JpegHuffmanTable& acChrominance()
{
    static const quint8 counts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
    static const JpegHuffmanTable table = makeTable(counts, kAcChrominanceSymbols, 162);
    return table;
}

// Slot 0 is luminance and slot 1 chrominance, the numbering that synthesiseHeader() requires of a
// scan.
JpegHuffmanSet set()
{
    JpegHuffmanSet tables;
    tables.dc[0] = dcLuminance();
    tables.ac[0] = acLuminance();
    tables.dc[1] = dcChrominance();
    tables.ac[1] = acChrominance();
    return tables;
}

} // namespace JpegStandardTables

// Both parts must match: the same symbols under different counts get different codes.
bool sameHuffmanTable(const JpegHuffmanTable& a, const JpegHuffmanTable& b)
{
    return std::memcmp(a.counts, b.counts, sizeof(a.counts)) == 0 && a.symbols == b.symbols;
}

bool JpegHuffmanDecoder::build(const JpegHuffmanTable& table)
{
    // Stays false on every early return, so decodeSlow() refuses a table that failed to build.
    ready = false;
    // Zero marks an empty entry in both lookups; a filled one holds a length of at least 1 and
    // cannot be zero.
    std::memset(fast, 0, sizeof(fast));
    std::memset(fastPairs, 0, sizeof(fastPairs));
    int total = 0;
    for (int i = 0; i < 16; ++i)
        total += table.counts[i];
    // Checked before the copy below, which reads `total` symbols from the table.
    if (total == 0 || total > 256 || total != table.symbols.size())
        return false;
    for (int i = 0; i < total; ++i)
        symbols[i] = table.symbols[i];

    // Canonical codes: each length continues from the last code of the one
    // before, shifted left by one bit.
    qint32 code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
        const int count = table.counts[length - 1];
        // Added to a code of this length, this gives its symbol's index. In dcLuminance() the
        // 3-bit codes run from 2 to 6 and their symbols from index 1 to 5, so the offset is -1.
        valueOffset[length] = index - code;
        if (count > 0) {
            if (code + count > (1 << length))
                return false; // more codes than the length can hold
            for (int i = 0; i < count; ++i, ++code, ++index) {
                if (length <= kFastBits) {
                    const int shift = kFastBits - length;
                    const int first = code << shift;
                    // The bits after a short code can be anything, so it fills every entry that
                    // begins with it: a code two bits shorter than kFastBits takes four.
                    for (int j = 0; j < (1 << shift); ++j)
                        fast[first + j] = quint16((length << 8) | symbols[index]);
                }
            }
            maxCode[length] = code - 1;
        } else {
            // No code of this length; decodeSlow() skips it.
            maxCode[length] = -1;
        }
        code <<= 1;
    }
    maxCode[17] = 0x7FFFFFFF;

    // Code and value bits together within kFastBits bits.
    for (int index = 0; index < (1 << kFastBits); ++index) {
        const quint16 entry = fast[index];
        if (entry == 0)
            continue;
        const int length = entry >> 8;
        const int run = (entry >> 4) & 15;
        const int size = entry & 15;
        // Left empty when no value bits follow the code or when they reach beyond the window.
        if (size == 0 || length + size > kFastBits)
            continue;
        const int raw = (index >> (kFastBits - length - size)) & ((1 << size) - 1);
        // A leading 0 bit means a negative value: with size 3, raw 5 stays 5, while raw 2 becomes
        // 2 - 7 = -5.
        const int value = raw < (1 << (size - 1)) ? raw - ((1 << size) - 1) : raw;
        // Value in the upper 16 bits, run from bit 8, total bits used in the low byte. The shift
        // is done unsigned because the value may be negative.
        fastPairs[index] = qint32(quint32(value) << 16) | (run << 8) | (length + size);
    }
    ready = true;
    return true;
}

// Finds codes longer than kFastBits, so the fast lookup has to be tried first. `peek16` holds the
// next 16 bits, the first one highest; `length` is set only on success, and -1 means no code
// matched.
int JpegHuffmanDecoder::decodeSlow(quint32 peek16, int& length) const
{
    if (!ready)
        return -1;
    for (int l = kFastBits + 1; l <= 16; ++l) {
        const qint32 code = qint32(peek16 >> (16 - l));
        // Going from short to long, the first length whose highest code is not exceeded is the
        // right one: the leading bits of a longer code are always above the last code of a shorter
        // length.
        if (maxCode[l] >= 0 && code <= maxCode[l]) {
            const int index = code + valueOffset[l];
            if (index < 0 || index > 255)
                return -1;
            length = l;
            return symbols[index];
        }
    }
    return -1;
}

QByteArray huffmanSegment(int tableClass, int id, const JpegHuffmanTable& table)
{
    // Counts itself, the class and id byte, the 16 counts and the symbols, but not the two marker
    // bytes: 31 for a DC table of 12 symbols.
    const int length = 2 + 1 + 16 + table.symbols.size();
    QByteArray segment;
    segment.reserve(length + 2);
    segment.append(char(0xFF)).append(char(JpegMarker::DHT));
    segment.append(char(length >> 8)).append(char(length & 0xFF));
    segment.append(char((tableClass << 4) | id));
    for (quint8 count : table.counts)
        segment.append(char(count));
    for (quint8 symbol : table.symbols)
        segment.append(char(symbol));
    return segment;
}

// Leaves `code` and `length` untouched when the symbol has no code. In dcLuminance() symbol 5 is
// the last of the five 3-bit codes and gets code 6, length 3.
bool huffmanCode(const JpegHuffmanTable& table, quint8 symbol, quint32& code, int& length)
{
    quint32 next = 0;
    int index = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < table.counts[l - 1]; ++i, ++index, ++next) {
            // The counts promise more symbols than the table holds.
            if (index >= table.symbols.size())
                return false;
            if (table.symbols[index] == symbol) {
                code = next;
                length = l;
                return true;
            }
        }
        next <<= 1;
    }
    return false;
}

JpegHuffmanEncoder::JpegHuffmanEncoder(const JpegHuffmanTable& table)
{
    quint32 next = 0;
    int index = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < table.counts[l - 1] && index < table.symbols.size(); ++i, ++index, ++next) {
            const quint8 symbol = table.symbols[index];
            // A length of 0 means no code yet. A repeated symbol keeps its first code, which is
            // never longer than a later one, as in huffmanCode().
            if (length[symbol] == 0) {
                code[symbol] = next;
                length[symbol] = quint8(l);
            }
        }
        next <<= 1;
    }
}

// Fills the last byte with 1 bits, as JPEG requires: with 3 bits used, five ones are added. On a
// byte boundary nothing is written.
void JpegBitWriter::flush()
{
    if (used > 0)
        put((1u << (8 - used)) - 1, 8 - used);
}

void JpegBitWriter::appendMarker(quint8 marker)
{
    // A marker must start on a whole byte, so pending bits go out first. It is then appended
    // directly, since an FF within entropy-coded data is followed by a stuffed zero and would not
    // read as a marker.
    flush();
    out.append(char(0xFF)).append(char(marker));
}
