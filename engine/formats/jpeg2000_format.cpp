// JPEG 2000 (JP2 files and bare codestreams): a plain decode. The size and
// the component count come from the codestream's SIZ segment, which is what
// the decoder allocates from (one 32-bit plane per component).
#include "format_handler.h"

#include <limits>

namespace {

const char kJp2Signature[] = "\x00\x00\x00\x0CjP  \x0D\x0A\x87\x0A";
const char kCodestreamStart[] = "\xFF\x4F\xFF\x51"; // SOC, then SIZ

class Jpeg2000Format : public FormatHandler
{
public:
    QString tag() const override { return QStringLiteral("jp2"); }
    QStringList suffixes() const override { return {"jp2", "j2k", "j2c", "jpf"}; }
    bool identifiesHead(const QByteArray&) const override { return false; }
    bool decodesWithOpenCv(const ByteReader& r) const override
    {
        return r.startsWith(kJp2Signature, 12) || r.startsWith(kCodestreamStart, 4);
    }

    ImageClaim readHeader(const ByteReader& r) const override
    {
        const qint64 codestream = r.startsWith(kCodestreamStart, 4) ? 0 : codestreamBox(r);
        ImageClaim claim;
        if (codestream < 0 || !r.matches(codestream, kCodestreamStart, 4))
            return claim;
        const qint64 siz = codestream + 2; // FF 51, Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, ..., Csiz
        if (!r.has(siz, 40))
            return claim;
        const qint64 xEnd = r.u32(siz + 6), yEnd = r.u32(siz + 10);
        const qint64 xStart = r.u32(siz + 14), yStart = r.u32(siz + 18);
        const qint64 components = r.u16(siz + 38);
        if (xStart > xEnd || yStart > yEnd || components == 0)
            return claim;
        claim.width = xEnd - xStart;
        claim.height = yEnd - yStart;
        claim.channels = 4;
        const qint64 pixels = claim.pixels();
        claim.workBytes = pixels > (std::numeric_limits<qint64>::max() / 4) / components
                              ? std::numeric_limits<qint64>::max()
                              : pixels * components * 4;
        return claim;
    }

private:
    // The contiguous codestream box (jp2c) among the file's top-level boxes.
    static qint64 codestreamBox(const ByteReader& r)
    {
        qint64 pos = 0;
        for (int boxes = 0; boxes < 64 && r.has(pos, 8); ++boxes) {
            quint64 size = r.u32(pos);
            qint64 header = 8;
            if (size == 1) {
                size = r.u64(pos + 8);
                header = 16;
            }
            if (r.matches(pos + 4, "jp2c"))
                return pos + header;
            if (size < quint64(header) || size > quint64(r.size() - pos))
                return -1;
            pos += qint64(size);
        }
        return -1;
    }
};

} // namespace

const FormatHandler& jpeg2000Format()
{
    static const Jpeg2000Format handler;
    return handler;
}
