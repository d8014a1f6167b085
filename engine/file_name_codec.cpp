/*
 * Converts file names between bytes and text without losing bytes that are not valid UTF-8.
 * Decoding checks one sequence at a time and turns a byte that starts none into a lone low
 * surrogate; encoding recognises those surrogates and restores the bytes. The two directions must
 * agree on the escape range, and the strict validity check keeps real text out of it.
 */
#include "file_name_codec.h"

#include <QTextCodec>

namespace {

constexpr ushort kEscapeBase = 0xDC00;

bool isEscapedByte(ushort unit)
{
    // Bytes below 0x80 are valid on their own and never need escaping, hence the upper half alone.
    return unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF;
}

// The length of the valid UTF-8 sequence at `in` (1-4), or 0 when it is not one.
int validSequenceLength(const uchar* in, int left, uint& codePoint)
{
    const uchar lead = in[0];
    int length = 0;
    uint minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((in[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (in[i] & 0x3F);
    }
    // Overlong forms would come back shorter: C0 AF would decode to U+002F and be written as the
    // single byte 2F. Encoded surrogates would collide with the escapes: ED B2 80 would give
    // U+DC80, which stands for the byte 80.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

class EscapingUtf8Codec : public QTextCodec
{
public:
    QByteArray name() const override { return QByteArrayLiteral("UTF-8 (file names kept)"); }
    int mibEnum() const override { return -106; }

protected:
    QString convertToUnicode(const char* chars, int length, ConverterState*) const override
    {
        const auto* in = reinterpret_cast<const uchar*>(chars);
        QString text;
        text.reserve(length);
        for (int i = 0; i < length;) {
            uint codePoint = 0;
            const int n = validSequenceLength(in + i, length - i, codePoint);
            if (n == 0) {
                text.append(QChar(ushort(kEscapeBase + in[i])));
                // Just one byte is skipped, so a valid sequence starting at the next one is still
                // found.
                ++i;
                continue;
            }
            if (codePoint > 0xFFFF) {
                text.append(QChar(QChar::highSurrogate(codePoint)));
                text.append(QChar(QChar::lowSurrogate(codePoint)));
            } else {
                text.append(QChar(ushort(codePoint)));
            }
            i += n;
        }
        return text;
    }

    QByteArray convertFromUnicode(const QChar* input, int length, ConverterState*) const override
    {
        QByteArray bytes;
        // Three bytes per unit is the most needed, since a surrogate pair takes four bytes for two
        // units.
        bytes.reserve(length * 3);
        for (int i = 0; i < length; ++i) {
            const ushort unit = input[i].unicode();
            // Pairs must be tested before escapes: U+1F480 is D83D DC80, whose second half alone
            // would look like an escaped byte.
            if (QChar::isHighSurrogate(unit) && i + 1 < length && input[i + 1].isLowSurrogate()) {
                bytes.append(QString(input + i, 2).toUtf8());
                ++i;
            } else if (isEscapedByte(unit)) {
                bytes.append(char(unit - kEscapeBase));
            } else if (QChar::isSurrogate(unit)) {
                // The decoder above produces no such unit, so it has no byte to be restored to.
                bytes.append('?');
            } else {
                bytes.append(QString(input[i]).toUtf8());
            }
        }
        return bytes;
    }
};

} // namespace

void installFileNameCodec()
{
    // Codecs register themselves and live as long as the program.
    static QTextCodec* const codec = new EscapingUtf8Codec;
    QTextCodec::setCodecForLocale(codec);
}

QString readableFileName(const QString& name)
{
    // Works on a copy for display; the replacement forgets which byte stood there, so the result
    // cannot be used to open the file.
    QString readable = name;
    for (QChar& c : readable) {
        if (isEscapedByte(c.unicode()))
            c = QChar(QChar::ReplacementCharacter);
    }
    return readable;
}
