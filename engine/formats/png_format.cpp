// PNG: a plain decode; its header (IHDR) gives size, colour type and depth.
#include "format_handler.h"

namespace {

class PngFormat : public FormatHandler
{
public:
    QString tag() const override { return QStringLiteral("png"); }
    QStringList suffixes() const override { return {"png"}; }
    QString openFilterGroup() const override { return QStringLiteral("Other Formats"); }

    bool identifiesHead(const QByteArray& head) const override
    {
        return head.size() >= 8 && head.startsWith("\x89PNG");
    }

    bool hasDecoderSignature(const ByteReader& r) const override { return r.startsWith("\x89PNG\r\n\x1A\n", 8); }

    ImageClaim readHeader(const ByteReader& r) const override
    {
        ImageClaim claim;
        if (!r.has(0, 26) || !r.matches(12, "IHDR"))
            return claim;
        claim.width = r.u32(16);
        claim.height = r.u32(20);
        claim.bytesPerSample = r.at(24) > 8 ? 2 : 1;
        claim.channels = 4;
        // Interlaced pictures are decoded whole into a second buffer first.
        if (r.at(28) != 0)
            claim.workBytes = saturatingProduct(claim.pixels(), 4 * claim.bytesPerSample);
        return claim;
    }
};

} // namespace

const FormatHandler& pngFormat()
{
    static const PngFormat handler;
    return handler;
}
