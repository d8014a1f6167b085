// JPEG 2000 (JP2 files and bare codestreams), decoded by OpenJPEG. The size,
// the component count and the tile grid come from the codestream's SIZ
// segment, which is what the decoder allocates from: one 32-bit plane per
// component, and state for every tile and component.
#include "format_handler.h"
#include "jp2_codestream.h"

#include <limits>

namespace {

const char kJp2Signature[] = "\x00\x00\x00\x0CjP  \x0D\x0A\x87\x0A";
const char kCodestreamStart[] = "\xFF\x4F\xFF\x51"; // SOC, then SIZ

// What OpenJPEG keeps for each tile and component besides the pixels (coding
// parameters, the tile's resolution and code-block structures), measured on
// pictures of tiny tiles.
constexpr qint64 kBytesPerTileComponent = 16 * 1024;

class Jpeg2000Format : public FormatHandler
{
public:
    QString tag() const override { return QStringLiteral("jp2"); }
    QStringList suffixes() const override { return {"jp2", "j2k", "j2c", "jpf"}; }
    bool identifiesHead(const QByteArray&) const override { return false; }
    bool hasDecoderSignature(const ByteReader& r) const override
    {
        return r.startsWith(kJp2Signature, 12) || r.startsWith(kCodestreamStart, 4);
    }

    ImageClaim readHeader(const ByteReader& r) const override
    {
        ImageClaim claim;
        const Jp2TileGrid grid = readJp2TileGrid(r);
        if (!grid.valid)
            return claim;
        claim.width = grid.width();
        claim.height = grid.height();
        claim.channels = 4;
        const qint64 components = grid.components;
        const qint64 planes = saturatingProduct(claim.pixels(), components * 4);
        // More tiles than the standard allows cannot be decoded at all.
        const qint64 tiles = grid.tileCount() > 65535 ? std::numeric_limits<qint64>::max() : grid.tileCount();
        claim.workBytes = saturatingSum(planes, saturatingProduct(saturatingProduct(tiles, components),
                                                                  kBytesPerTileComponent));
        return claim;
    }
};

} // namespace

const FormatHandler& jpeg2000Format()
{
    static const Jpeg2000Format handler;
    return handler;
}
