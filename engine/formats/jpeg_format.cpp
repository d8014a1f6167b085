// JPEG: the repair (whole decode, carving, the structure-based candidates,
// Exif thumbnail), previews decoded at reduced size, and rebuilding from a
// sample's header.
#include "format_handler.h"
#include "exif_orientation.h"
#include "image_decoding.h"
#include "jpeg_markers.h"
#include "jpeg_repair.h"
#include "sample_repair.h"

namespace {

class JpegFormat : public FormatHandler
{
public:
    QString tag() const override { return QStringLiteral("jpeg"); }
    QStringList suffixes() const override { return {"jpg", "jpeg"}; }
    QString displayTag() const override { return QStringLiteral(" [JPEG]"); }
    QString openFilterGroup() const override { return QStringLiteral("JPEG Files"); }
    QString strategyName() const override { return QStringLiteral("standard"); }

    bool identifiesHead(const QByteArray& head) const override
    {
        // Two bytes are enough here, while hasDecoderSignature() also wants the 0xFF that opens
        // the next marker. A file damaged right after its start marker therefore still counts as
        // JPEG by its head.
        return head.size() >= 2 && quint8(head.at(0)) == 0xFF && quint8(head.at(1)) == 0xD8;
    }

    bool hasDecoderSignature(const ByteReader& r) const override
    {
        return r.at(0) == 0xFF && r.at(1) == JpegMarker::SOI && r.at(2) == 0xFF && r.has(0, 3);
    }

    ImageClaim readHeader(const ByteReader& r) const override
    {
        ImageClaim claim;
        JpegFrameHeader frame;
        // Without a readable frame header the claim goes back as constructed, with no size filled
        // in.
        if (!firstFrameHeader(reinterpret_cast<const char*>(r.bytes(0)), r.size(), frame))
            return claim;
        claim.width = frame.width;
        claim.height = frame.height;
        claim.channels = 3;
        // 8-bit samples take one byte; 12-bit ones need two.
        claim.bytesPerSample = frame.precision > 8 ? 2 : 1;
        // Progressive scans refine the same coefficients again and again, so those of the whole
        // picture stay in memory besides the pixels.
        if (frame.progressive())
            claim.workBytes = progressiveCoefficientBytes(frame);
        return claim;
    }

    RepairResult repair(const QByteArray& bytes, RepairContext& context) const override
    {
        RepairResult result = repairJpegBytes(bytes, context);
        // Replaces whatever name the repair set, so each result of this path reads "standard", the
        // same name plannedStrategyName() gives for a JPEG without a sample.
        result.strategy = strategyName();
        return result;
    }

    // The main image's Exif block; a damaged file may have lost its start.
    int recordedOrientation(const QByteArray& bytes) const override { return exifBlockOrientation(bytes); }

    bool repairsWithSample() const override { return true; }
    RepairResult repairWithSample(const QByteArray& damaged, const QByteArray& sample,
                                  RepairContext& context) const override
    {
        // Unlike repair(), this leaves the strategy as the sample repair set it.
        return repairJpegBytesWithSample(damaged, sample, context);
    }
};

} // namespace

const FormatHandler& jpegFormat()
{
    // Built on the first call and kept until the program ends, so the address stored in the format
    // table stays valid.
    static const JpegFormat handler;
    return handler;
}
