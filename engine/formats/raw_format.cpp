// Camera RAW files, one row per family: the largest preview the camera
// stored in the file, and the sensor data developed with LibRaw when that
// preview is missing, broken or much smaller than the sensor.
#include "format_handler.h"
#include "preview_picture.h"
#include "exif_orientation.h"
#include "image_decoding.h"
#include "raw_develop.h"
#include "raw_preview.h"

namespace {

// A preview with fewer pixels than a quarter of the sensor's (half of each
// side) stands in for the photo only when nothing better comes out.
bool muchSmallerThanSensor(const cv::Mat& image, const RawSensorInfo& sensor)
{
    return image.empty() || (sensor.pixels() > 0 && qint64(image.total()) * 4 < sensor.pixels());
}

double recoveredPixels(const RepairResult& result)
{
    return result.ok() ? double(result.image.total()) * result.recoveredFraction : 0.0;
}

class RawFormat : public FormatHandler
{
public:
    explicit RawFormat(const char* suffix) : suffix(QString::fromLatin1(suffix)) {}

    QString tag() const override { return QStringLiteral("raw"); }
    QStringList suffixes() const override { return {suffix}; }
    QString displayTag() const override { return QStringLiteral(" [RAW]"); }
    QString openFilterGroup() const override { return QStringLiteral("RAW Files"); }
    QString strategyName() const override { return QStringLiteral("raw-preview"); }

    // The RAW families share TIFF's first bytes or have their own; either way
    // the tag comes from the suffix.
    bool identifiesHead(const QByteArray&) const override { return false; }
    // Sensor data is never handed to OpenCV; the previews inside are JPEG
    // streams, which the JPEG row decodes.
    bool hasDecoderSignature(const ByteReader&) const override { return false; }
    ImageClaim readHeader(const ByteReader&) const override { return ImageClaim(); }

    // TIFF-based RAW files record it in their first directory.
    int recordedOrientation(const QByteArray& bytes) const override { return tiffOrientation(bytes); }

    RepairResult repair(const QByteArray& bytes, RepairContext& context) const override
    {
        RepairResult preview = rawPreviewResult(bytes, context);
        preview.strategy = strategyName();
        const RawSensorInfo sensor = readRawSensorInfo(bytes);
        if (sensor.opened)
            preview.recordedSize = sensor.size;
        if (!sensor.opened || !muchSmallerThanSensor(preview.image, sensor) || context.cancelled())
            return preview;
        // LibRaw's own idea of the thumbnail finds bitmaps carving cannot.
        const cv::Mat thumbnail = rawLibraryThumbnail(bytes, context);
        if (!thumbnail.empty() && thumbnail.total() > preview.image.total()) {
            takeImage(preview, thumbnail, Recovery::EmbeddedPreview);
            preview.why.clear();
        }
        if (!muchSmallerThanSensor(preview.image, sensor) || context.cancelled())
            return preview;
        RepairResult developed = developRaw(bytes, false, context);
        if (developed.ok() && recoveredPixels(developed) > recoveredPixels(preview))
            return developed;
        if (!preview.ok() && !developed.why.isEmpty())
            preview.why = developed.why;
        preview.budgetSpent = preview.budgetSpent || developed.budgetSpent;
        explainEmptyResult(preview);
        return preview;
    }

    // The camera's own preview first: decoded as a TIFF, a RAW file gives its
    // first directory, which cameras fill with a tiny thumbnail or a
    // placeholder, not the photo. Developing, at half size, comes last.
    cv::Mat preview(const QByteArray& bytes, int longestSide, RepairContext& context) const override
    {
        const int orientation = context.keepOrientation() ? 1 : recordedOrientation(bytes);
        cv::Mat image = toPreviewPicture(applyOrientation(rawPreviewResult(bytes, context).image, orientation), longestSide);
        if (image.empty())
            image = toPreviewPicture(applyOrientation(rawLibraryThumbnail(bytes, context), orientation), longestSide);
        if (image.empty()) {
            const RepairResult developed = developRaw(bytes, true, context);
            const int turn = context.keepOrientation() ? 1 : developed.orientation;
            image = toPreviewPicture(applyOrientation(developed.image, turn), longestSide);
        }
        if (image.empty())
            image = previewByDecoding(bytes.constData(), bytes.size(), longestSide, context, orientation);
        return image;
    }

private:
    QString suffix;
};

} // namespace

const FormatHandler& cr2Format() { static const RawFormat handler("cr2"); return handler; }
const FormatHandler& nefFormat() { static const RawFormat handler("nef"); return handler; }
const FormatHandler& arwFormat() { static const RawFormat handler("arw"); return handler; }
const FormatHandler& orfFormat() { static const RawFormat handler("orf"); return handler; }
const FormatHandler& rw2Format() { static const RawFormat handler("rw2"); return handler; }
const FormatHandler& dngFormat() { static const RawFormat handler("dng"); return handler; }
