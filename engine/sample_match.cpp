/*
 * Compares a damaged file with a sample and lists in words what differs, an empty list meaning
 * that nothing comparable disagrees. For JPEG it picks one main stream from each file and compares
 * frames, quantisation tables and Huffman tables; for HEIC it compares the parameter sets and grid
 * of the two plans. Both end with the Exif camera names. Throughout, a value missing on either
 * side is skipped rather than counted as a difference, except that once both HEIC configurations
 * are valid their parameter sets must agree in full.
 */
#include "sample_match.h"

#include "camera_profiles.h"
#include "heic_decode.h"
#include "heic_plan.h"
#include "heif_boxes.h"
#include "jpeg_huffman.h"
#include "jpeg_quant_estimate.h"
#include "jpeg_stream.h"
#include "repair_result.h"

#include <cstring>

namespace {

QString sizeText(int width, int height)
{
    return QStringLiteral("%1x%2").arg(width).arg(height);
}

// The frame header as far as it can be trusted: 8-bit, a size, one to four
// components with sampling factors of 1 to 4.
bool frameReadable(const JpegStream& stream)
{
    if (!stream.hasFrame || stream.frame.precision != 8 || stream.frame.width < 1 || stream.frame.height < 1)
        return false;
    const int count = stream.frame.components.size();
    if (count < 1 || count > 4)
        return false;
    for (const JpegComponent& c : stream.frame.components) {
        if (c.horizontalSampling < 1 || c.horizontalSampling > 4 || c.verticalSampling < 1 || c.verticalSampling > 4)
            return false;
    }
    return true;
}

// "4:2:0", "4:2:2", "4:4:4", "greyscale"; the factors themselves otherwise.
QString samplingText(const JpegFrameHeader& frame)
{
    if (frame.components.size() == 1)
        return QStringLiteral("greyscale");
    QStringList factors;
    for (const JpegComponent& c : frame.components)
        factors << QStringLiteral("%1x%2").arg(c.horizontalSampling).arg(c.verticalSampling);
    if (frame.components.size() == 3) {
        const JpegComponent& y = frame.components.at(0);
        const bool plainChroma = frame.components.at(1).horizontalSampling == 1
                                 && frame.components.at(1).verticalSampling == 1
                                 && frame.components.at(2).horizontalSampling == 1
                                 && frame.components.at(2).verticalSampling == 1;
        // The usual names hold only while both chroma components are 1x1, since the luma factors
        // alone then give the ratio.
        if (plainChroma) {
            if (y.horizontalSampling == 1 && y.verticalSampling == 1)
                return QStringLiteral("4:4:4");
            if (y.horizontalSampling == 2 && y.verticalSampling == 1)
                return QStringLiteral("4:2:2");
            if (y.horizontalSampling == 2 && y.verticalSampling == 2)
                return QStringLiteral("4:2:0");
            if (y.horizontalSampling == 1 && y.verticalSampling == 2)
                return QStringLiteral("4:4:0");
            if (y.horizontalSampling == 4 && y.verticalSampling == 1)
                return QStringLiteral("4:1:1");
        }
    }
    // Anything without a common name is spelled out, such as "2x2,2x1,2x1" when the chroma factors
    // are not 1x1.
    return factors.join(QLatin1Char(','));
}

// Compares the factors component by component in frame order, as written and not reduced to a
// ratio. The count is checked first because the loop indexes both lists by the length of one.
bool sameSampling(const JpegFrameHeader& a, const JpegFrameHeader& b)
{
    if (a.components.size() != b.components.size())
        return false;
    for (int i = 0; i < a.components.size(); ++i) {
        if (a.components[i].horizontalSampling != b.components[i].horizontalSampling
            || a.components[i].verticalSampling != b.components[i].verticalSampling)
            return false;
    }
    return true;
}

// The main image's stream: the first one that is not embedded in another
// (an Exif thumbnail) and reaches a scan. A stream whose frame is a
// thumbnail's beside `reference` (the sample's frame) is passed over: a
// damaged Exif block can hide that its thumbnail is one.
const JpegStream* mainStream(const QVector<JpegStream>& streams, const QSize& reference = QSize())
{
    for (const JpegStream& stream : streams) {
        if (stream.embedded || !stream.reachedScan())
            continue;
        // With a 4000x3000 reference, a 160x120 stream is skipped because both sides are at most
        // half. A stream with an unreadable frame is not skipped: its size proves nothing, and its
        // tables may still be worth comparing.
        if (reference.isValid() && frameReadable(stream)
            && isThumbnailSized(QSize(stream.frame.width, stream.frame.height), reference))
            continue;
        return &stream;
    }
    return nullptr;
}

// Compares the four table slots by number, and only where both streams define the slot. A table
// lost to damage therefore never counts against the sample.
bool quantDiffers(const JpegStream& a, const JpegStream& b)
{
    for (int i = 0; i < 4; ++i) {
        if (a.quant[i].defined && b.quant[i].defined
            && std::memcmp(a.quant[i].values, b.quant[i].values, sizeof(a.quant[i].values)) != 0)
            return true;
    }
    return false;
}

// A table a baseline DQT segment can carry.
bool eightBitTable(const JpegQuantTable& table)
{
    for (quint16 value : table.values) {
        if (value < 1 || value > 255)
            return false;
    }
    return true;
}

// Applies the same rule to the DC and AC tables of each slot: both sides must define a table
// before it can differ.
bool huffmanDiffers(const JpegStream& a, const JpegStream& b)
{
    for (int i = 0; i < 4; ++i) {
        if (a.huffman.dc[i].defined() && b.huffman.dc[i].defined() && !sameHuffmanTable(a.huffman.dc[i], b.huffman.dc[i]))
            return true;
        if (a.huffman.ac[i].defined() && b.huffman.ac[i].defined() && !sameHuffmanTable(a.huffman.ac[i], b.huffman.ac[i]))
            return true;
    }
    return false;
}

// Make and model, where both files still record them.
void compareCameras(const QByteArray& damaged, const QByteArray& sample, QStringList& differences)
{
    const QString own = exifCameraName(damaged);
    const QString lent = exifCameraName(sample);
    // Case is ignored, so "CANON" and "Canon" count as the same make.
    if (!own.isEmpty() && !lent.isEmpty() && own.compare(lent, Qt::CaseInsensitive) != 0)
        differences << QStringLiteral("camera %1, this photo's %2").arg(lent, own);
}

QString nalName(const QByteArray& unit)
{
    if (unit.isEmpty())
        return QStringLiteral("parameter set");
    // An HEVC unit keeps its type in bits 1 to 6 of the first byte: 0x42 shifted right by one is
    // 0x21, or 33, a sequence parameter set.
    switch ((quint8(unit.at(0)) >> 1) & 0x3F) {
    case 32: return QStringLiteral("video parameter set");
    case 33: return QStringLiteral("sequence parameter set");
    case 34: return QStringLiteral("picture parameter set");
    default: return QStringLiteral("parameter set");
    }
}

} // namespace

QStringList jpegSampleDifferences(const QByteArray& damaged, const QByteArray& sample, QByteArray* ownTables)
{
    QStringList differences;
    const QVector<JpegStream> lentStreams = findJpegStreams(sample.constData(), sample.size());
    const JpegStream* lent = mainStream(lentStreams);
    // The sample is read first because its size guides the choice of the damaged file's stream. An
    // unreadable sample frame leaves this size invalid, which turns off both the thumbnail test in
    // mainStream and the frame comparison below.
    const QSize lentSize = lent != nullptr && frameReadable(*lent) ? QSize(lent->frame.width, lent->frame.height)
                                                                   : QSize();
    const QVector<JpegStream> ownStreams = findJpegStreams(damaged.constData(), damaged.size());
    const JpegStream* own = mainStream(ownStreams, lentSize);
    if (lent != nullptr && own != nullptr) {
        // Both frames must be readable here, or a damaged header's nonsense size would be reported
        // as a real difference.
        if (lentSize.isValid() && frameReadable(*own)) {
            if (lentSize != QSize(own->frame.width, own->frame.height))
                differences << QStringLiteral("frame size %1, this photo's %2")
                                   .arg(sizeText(lentSize.width(), lentSize.height()),
                                        sizeText(own->frame.width, own->frame.height));
            if (!sameSampling(lent->frame, own->frame))
                differences << QStringLiteral("chroma sampling %1, this photo's %2")
                                   .arg(samplingText(lent->frame), samplingText(own->frame));
        }
        if (quantDiffers(*lent, *own)) {
            // Without somewhere to put the tables, or without components to say which are needed,
            // the difference has to be reported.
            bool allKept = ownTables != nullptr && !lent->frame.components.isEmpty();
            QVector<int> used;
            for (const JpegComponent& c : lent->frame.components) {
                // The order of the tests matters: the range check on the slot number guards the
                // array index after it. One missing table, or one with a value outside 1 to 255,
                // rules out lending for the whole frame.
                allKept = allKept && c.quantTable >= 0 && c.quantTable < 4 && own->quant[c.quantTable].defined
                          && eightBitTable(own->quant[c.quantTable]);
                // Components often share a table. With luma on slot 0 and both chroma components
                // on slot 1, the list becomes 0, 1 and two segments are written instead of three.
                if (!used.contains(c.quantTable))
                    used.append(c.quantTable);
            }
            if (allKept) {
                // The caller's array is emptied only on this path, so when the tables agree or
                // cannot be lent it keeps what it held before the call.
                ownTables->clear();
                for (int id : used)
                    ownTables->append(quantSegment(id, own->quant[id]));
            } else {
                differences << QStringLiteral("other quantisation tables");
            }
        }
        if (huffmanDiffers(*lent, *own))
            differences << QStringLiteral("other Huffman tables");
    }
    // Runs even when either file has no main stream, as the Exif names may be the only evidence
    // left.
    compareCameras(damaged, sample, differences);
    return differences;
}

QStringList heicSampleDifferences(const QByteArray& damaged, const QByteArray& sample)
{
    QStringList differences;
    const HeifLayout lentLayout = readHeifLayout(sample.constData(), sample.size());
    const HeifLayout ownLayout = readHeifLayout(damaged.constData(), damaged.size());
    const HeicPlan lent = planFor(sample.constData(), sample.size(), lentLayout);
    const HeicPlan own = planFor(damaged.constData(), damaged.size(), ownLayout);
    if (lent.config.valid() && own.config.valid() && lent.config.parameterSets != own.config.parameterSets) {
        QStringList which;
        for (int i = 0; i < qMax(lent.config.parameterSets.size(), own.config.parameterSets.size()); ++i) {
            // value() gives an empty array past the end of the shorter list, so a set that only
            // one file has also shows up as a difference.
            const QByteArray a = lent.config.parameterSets.value(i);
            const QByteArray b = own.config.parameterSets.value(i);
            if (a != b) {
                // When the sample lacks the set, its name is taken from the damaged file's unit,
                // because an empty one has no type to read. Names are listed once even if several
                // sets of a kind differ.
                const QString name = nalName(a.isEmpty() ? b : a);
                if (!which.contains(name))
                    which << name;
            }
        }
        differences << QStringLiteral("other parameter sets (%1)").arg(which.join(QStringLiteral(", ")));
    }
    const TileGridShape& a = lent.shape;
    const TileGridShape& b = own.shape;
    // A width of zero marks a grid that was not found, and such a grid is not compared.
    if (a.width > 0 && b.width > 0
        && (a.rows != b.rows || a.columns != b.columns || a.tileWidth != b.tileWidth || a.tileHeight != b.tileHeight
            || a.width != b.width || a.height != b.height)) {
        auto grid = [](const TileGridShape& shape) {
            return QStringLiteral("%1 by %2 tiles of %3 for %4")
                .arg(shape.columns)
                .arg(shape.rows)
                .arg(sizeText(shape.tileWidth, shape.tileHeight), sizeText(shape.width, shape.height));
        };
        differences << QStringLiteral("grid %1, this photo's %2").arg(grid(a), grid(b));
    }
    compareCameras(damaged, sample, differences);
    return differences;
}

QStringList sampleDifferences(const QByteArray& damaged, const QByteArray& sample, const QString& format)
{
    // No table array is passed, so differing quantisation tables are always reported through this
    // entry point.
    if (format == QLatin1String("jpeg"))
        return jpegSampleDifferences(damaged, sample);
    if (format == QLatin1String("heic"))
        return heicSampleDifferences(damaged, sample);
    // Other formats are not compared at all; the empty list reads as a match.
    return QStringList();
}

QString otherCameraReason(const QStringList& differences)
{
    return QStringLiteral("the sample comes from another camera: %1").arg(differences.join(QStringLiteral("; ")));
}

bool isOtherCameraReason(const QString& reason)
{
    // The prefix has to stay word for word the same as the opening of otherCameraReason, since the
    // refusal is recognised by its text alone. The HEIC reason is a fixed sentence and is compared
    // whole.
    return reason.startsWith(QLatin1String("the sample comes from another camera")) || reason == heicWrongSampleReason();
}
