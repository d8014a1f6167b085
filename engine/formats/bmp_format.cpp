// BMP: a plain decode.
#include "format_handler.h"

namespace {

class BmpFormat : public FormatHandler
{
public:
    QString tag() const override { return QStringLiteral("bmp"); }
    QStringList suffixes() const override { return {"bmp", "dib"}; }
    bool identifiesHead(const QByteArray&) const override { return false; }
    // The size check refuses a file that is nothing but the two letters.
    bool hasDecoderSignature(const ByteReader& r) const override { return r.startsWith("BM") && r.has(0, 4); }

    ImageClaim readHeader(const ByteReader& r) const override
    {
        ImageClaim claim;
        // 26 bytes reach just past the height field at offset 22, the last one read below; a
        // shorter file gets an empty claim.
        if (!r.has(0, 26))
            return claim;
        const quint32 headerSize = r.u32(14, false);
        if (headerSize == 12) { // the old OS/2 header: 16-bit sizes
            claim.width = r.u16(18, false);
            claim.height = r.u16(20, false);
        } else {
            // Sizes are signed, and a negative height marks rows stored top-down. Widening to 64
            // bits before qAbs keeps -2147483648 from overflowing; 0xFFFFFC18 reads as -1000 and
            // gives 1000.
            claim.width = qAbs(qint64(qint32(r.u32(18, false))));
            claim.height = qAbs(qint64(qint32(r.u32(22, false))));
        }
        claim.channels = 4;
        return claim;
    }
};

} // namespace

const FormatHandler& bmpFormat()
{
    static const BmpFormat handler;
    return handler;
}
