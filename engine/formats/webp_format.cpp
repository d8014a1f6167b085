// WebP, decoded by libwebp; the size comes from its VP8, VP8L or VP8X chunk.
#include "format_handler.h"

namespace {

class WebpFormat : public FormatHandler
{
public:
    QString tag() const override { return QStringLiteral("webp"); }
    QStringList suffixes() const override { return {"webp"}; }
    bool identifiesHead(const QByteArray&) const override { return false; }
    bool hasDecoderSignature(const ByteReader& r) const override
    {
        return r.startsWith("RIFF") && r.matches(8, "WEBP");
    }

    ImageClaim readHeader(const ByteReader& r) const override
    {
        ImageClaim claim;
        const qint64 chunk = 20; // the first chunk's data
        if (r.matches(12, "VP8 ") && r.has(chunk, 10) && r.at(chunk + 3) == 0x9D && r.at(chunk + 4) == 0x01
            && r.at(chunk + 5) == 0x2A) {
            claim.width = r.u16(chunk + 6, false) & 0x3FFF;
            claim.height = r.u16(chunk + 8, false) & 0x3FFF;
        } else if (r.matches(12, "VP8L") && r.has(chunk, 5) && r.at(chunk) == 0x2F) {
            const quint32 bits = r.u32(chunk + 1, false);
            claim.width = (bits & 0x3FFF) + 1;
            claim.height = ((bits >> 14) & 0x3FFF) + 1;
        } else if (r.matches(12, "VP8X") && r.has(chunk, 10)) {
            claim.width = qint64(r.u32(chunk + 4, false) & 0xFFFFFF) + 1;
            claim.height = qint64(r.u32(chunk + 7, false) & 0xFFFFFF) + 1;
        }
        claim.channels = 4;
        // The lossless decoder holds the whole picture as 32-bit pixels of
        // its own besides ours (VP8L, and VP8X files that may hold it).
        if (!r.matches(12, "VP8 "))
            claim.workBytes = saturatingProduct(claim.pixels(), 4);
        return claim;
    }
};

} // namespace

const FormatHandler& webpFormat()
{
    static const WebpFormat handler;
    return handler;
}
