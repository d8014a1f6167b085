// HEIC/HEIF: the largest JPEG preview embedded in the file, and rebuilding
// from a healthy sample's leading boxes.
#include "format_handler.h"
#include "display_image.h"
#include "heic_preview.h"
#include "image_decoding.h"
#include "sample_repair.h"

namespace {

class HeicFormat : public FormatHandler
{
public:
    QString tag() const override { return QStringLiteral("heic"); }
    QStringList suffixes() const override { return {"heic", "heif"}; }
    QString displayTag() const override { return QStringLiteral(" [HEIC]"); }
    QString openFilterGroup() const override { return QStringLiteral("HEIC/HEIF Files"); }
    QString strategyName() const override { return QStringLiteral("heic-preview"); }

    bool identifiesHead(const QByteArray& head) const override
    {
        return head.contains("ftyp") && (head.contains("heic") || head.contains("heif"));
    }

    // HEVC data is never handed to OpenCV.
    bool decodesWithOpenCv(const ByteReader&) const override { return false; }
    ImageClaim readHeader(const ByteReader&) const override { return ImageClaim(); }

    RepairResult repair(const QByteArray& bytes, RepairContext& context) const override
    {
        RepairResult result = heicPreviewResult(bytes, context);
        result.strategy = strategyName();
        return result;
    }

    QImage preview(const QByteArray& bytes, int longestSide, RepairContext& context) const override
    {
        QImage image = previewByDecoding(bytes.constData(), bytes.size(), longestSide, context);
        if (image.isNull())
            image = toPreviewImage(heicPreviewResult(bytes, context).image, longestSide);
        return image;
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
