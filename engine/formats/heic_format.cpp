// HEIC/HEIF: the HEVC picture decoded (whole, or tile by tile when damaged),
// the largest JPEG preview embedded in the file, and rebuilding from a
// healthy sample of the same phone.
#include "format_handler.h"
#include "preview_picture.h"
#include "heic_decode.h"
#include "heic_preview.h"
#include "image_decoding.h"
#include "sample_repair.h"

namespace {

// Pixels of a result that came from the file.
double recoveredPixels(const RepairResult& result)
{
    return result.ok() ? double(result.image.total()) * result.recoveredFraction : 0.0;
}

class HeicFormat : public FormatHandler
{
public:
    QString tag() const override { return QStringLiteral("heic"); }
    QStringList suffixes() const override { return {"heic", "heif"}; }
    QString displayTag() const override { return QStringLiteral(" [HEIC]"); }
    QString openFilterGroup() const override { return QStringLiteral("HEIC/HEIF Files"); }
    QString strategyName() const override { return QStringLiteral("heic-decode"); }

    bool identifiesHead(const QByteArray& head) const override
    {
        return head.contains("ftyp") && (head.contains("heic") || head.contains("heif"));
    }

    // HEVC data is never handed to OpenCV.
    bool hasDecoderSignature(const ByteReader&) const override { return false; }
    ImageClaim readHeader(const ByteReader&) const override { return ImageClaim(); }

    // The decoded picture first; an embedded JPEG preview only when the
    // decode left part of the picture out, and then the one that holds more
    // of the photo wins.
    RepairResult repair(const QByteArray& bytes, RepairContext& context) const override
    {
        RepairResult decoded = heicDecodeResult(bytes, context);
        // A rebuilt structure's strategy names where its settings came from.
        if (decoded.recovery != Recovery::HeicHeaderRebuilt)
            decoded.strategy = QStringLiteral("heic-decode");
        if ((decoded.ok() && decoded.recoveredFraction >= 1.0) || context.cancelled()) {
            decoded.cancelled = decoded.cancelled || context.cancelled();
            explainEmptyResult(decoded);
            return decoded;
        }
        RepairResult preview = heicPreviewResult(bytes, context);
        preview.strategy = QStringLiteral("heic-preview");
        if (preview.ok() && recoveredPixels(preview) > recoveredPixels(decoded)) {
            preview.recordedSize = decoded.recordedSize;
            return preview;
        }
        if (!decoded.ok()) {
            preview.recordedSize = decoded.recordedSize;
            preview.budgetSpent = preview.budgetSpent || decoded.budgetSpent;
            preview.outOfMemory = preview.outOfMemory || decoded.outOfMemory;
            explainEmptyResult(preview);
            return preview;
        }
        return decoded;
    }

    cv::Mat preview(const QByteArray& bytes, int longestSide, RepairContext& context) const override
    {
        cv::Mat image = toPreviewPicture(heicPreviewResult(bytes, context).image, longestSide);
        if (image.empty())
            image = heicDecodePreview(bytes, longestSide, context);
        return image;
    }

    cv::Mat plainPreview(const QByteArray& bytes, int longestSide, RepairContext& context) const override
    {
        return heicPlainPreview(bytes, longestSide, context);
    }

    bool repairsWithSample() const override { return true; }
    RepairResult repairWithSample(const QByteArray& damaged, const QByteArray& sample,
                                  RepairContext& context) const override
    {
        return repairHeicBytesWithSample(damaged, sample, context);
    }
};

} // namespace

const FormatHandler& heicFormat()
{
    static const HeicFormat handler;
    return handler;
}
