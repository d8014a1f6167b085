#include "heic_decode.h"

#include "byte_reader.h"
#include "preview_picture.h"
#include "heic_plan.h"
#include "heic_preview.h"
#include "heic_rebuild.h"
#include "heic_tiles.h"
#include "heif_boxes.h"
#include "hevc_nal.h"
#include "hevc_tile_decoder.h"
#include "library_decoding.h"
#include "image_decoding.h"
#include "ycbcr_conversion.h"

#include <libheif/heif.h>

#include <opencv2/core/utility.hpp>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <exception>
#include <memory>

namespace {


// ---- whole-file decode with libheif ----------------------------------------

struct HeifContextDeleter { void operator()(heif_context* c) const { heif_context_free(c); } };
struct HeifHandleDeleter { void operator()(const heif_image_handle* h) const { heif_image_handle_release(h); } };
struct HeifImageDeleter { void operator()(const heif_image* i) const { heif_image_release(i); } };
struct HeifOptionsDeleter { void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); } };
using HeifContextPtr = std::unique_ptr<heif_context, HeifContextDeleter>;
using HeifHandlePtr = std::unique_ptr<const heif_image_handle, HeifHandleDeleter>;
using HeifImagePtr = std::unique_ptr<const heif_image, HeifImageDeleter>;

// The colour description to convert with: our own reading of the colr box
// and the stream's VUI (which matches libheif's own RGB output), else what
// libheif attached to the picture.
HeifColour imageColour(const heif_image* image, const HeicPlan& plan)
{
    if (plan.usable)
        return plan.colour;
    heif_color_profile_nclx* nclx = nullptr;
    const heif_error error = heif_image_get_nclx_color_profile(image, &nclx);
    if (error.code != heif_error_Ok || nclx == nullptr)
        return chooseColour(HeifColour(), false, HeifColour());
    HeifColour colour;
    colour.known = true;
    colour.primaries = int(nclx->color_primaries);
    colour.transfer = int(nclx->transfer_characteristics);
    colour.matrix = int(nclx->matrix_coefficients);
    colour.fullRange = nclx->full_range_flag != 0;
    heif_nclx_color_profile_free(nclx);
    return colour;
}

// The decoded heif image as BGR with `transforms` applied: Y'CbCr converted
// here (no full-size RGB copy inside libheif), RGB swapped.
cv::Mat toBgr(const heif_image* image, const HeicPlan& plan, const QVector<HeifTransform>& transforms = {})
{
    const int width = heif_image_get_primary_width(image);
    const int height = heif_image_get_primary_height(image);
    if (width <= 0 || height <= 0)
        return cv::Mat();
    const heif_colorspace space = heif_image_get_colorspace(image);
    if (space == heif_colorspace_YCbCr || space == heif_colorspace_monochrome) {
        YcbcrPlanes planes;
        planes.width = width;
        planes.height = height;
        const heif_chroma chroma = heif_image_get_chroma_format(image);
        planes.chromaFormat = chroma == heif_chroma_420 ? 1 : chroma == heif_chroma_422 ? 2 : chroma == heif_chroma_444 ? 3 : 0;
        planes.bitDepth = heif_image_get_bits_per_pixel_range(image, heif_channel_Y);
        const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
        for (int c = 0; c < (planes.chromaFormat == 0 ? 1 : 3); ++c) {
            int stride = 0;
            planes.planes[c] = heif_image_get_plane_readonly(image, channels[c], &stride);
            planes.strides[c] = stride;
            if (planes.planes[c] == nullptr)
                return cv::Mat();
        }
        if (planes.bitDepth < 8 || planes.bitDepth > 16)
            return cv::Mat();
        return convertTransformed(planes, imageColour(image, plan), planes.bitDepth > 8 ? CV_16U : CV_8U, transforms);
    }
    if (space == heif_colorspace_RGB && heif_image_get_chroma_format(image) == heif_chroma_interleaved_RGB) {
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        if (plane == nullptr)
            return cv::Mat();
        const cv::Mat rgb(height, width, CV_8UC3, const_cast<uint8_t*>(plane), size_t(stride));
        cv::Mat out(height, width, CV_8UC3);
        const int pairs[] = {0, 2, 1, 1, 2, 0};
        cv::mixChannels(&rgb, 1, &out, 1, pairs, 3);
        return applyHeifTransforms(out, transforms);
    }
    return cv::Mat();
}

// The file decoded whole by libheif, upright, in libheif's own colours;
// empty when libheif refuses it or (unless `patchedUpToo`) had to patch the
// picture up.
cv::Mat decodeWhole(const QByteArray& bytes, RepairContext& context, RepairResult& result, bool patchedUpToo = false)
{
    if (!libraryDecoding())
        return cv::Mat();
    HeifContextPtr ctx(heif_context_alloc());
    if (!ctx)
        return cv::Mat();
    heif_context_set_maximum_image_size_limit(ctx.get(), int(qMin<qint64>(kMaxDecodePixels, 0x7FFFFFFF)));
    if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.constData(), size_t(bytes.size()), nullptr).code
        != heif_error_Ok)
        return cv::Mat();
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok || rawHandle == nullptr)
        return cv::Mat();
    const HeifHandlePtr handle(rawHandle);
    const qint64 width = heif_image_handle_get_width(rawHandle);
    const qint64 height = heif_image_handle_get_height(rawHandle);
    const qint64 pixels = pixelProduct(quint64(qMax<qint64>(0, width)), quint64(qMax<qint64>(0, height)));
    if (width <= 0 || height <= 0 || pixels > kMaxDecodePixels)
        return cv::Mat();
    // Y'CbCr inside the decoder, RGB, a turned copy of it and our BGR.
    if (!context.mayDecode(pixels, pixels * 11)) {
        result.budgetSpent = context.budgetSpent();
        return cv::Mat();
    }
    std::unique_ptr<heif_decoding_options, HeifOptionsDeleter> options(heif_decoding_options_alloc());
    options->ignore_transformations = context.keepOrientation() ? 1 : 0;
    heif_image* rawImage = nullptr;
    const heif_error error =
        heif_decode_image(rawHandle, &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get());
    const HeifImagePtr image(rawImage);
    if (error.code != heif_error_Ok || rawImage == nullptr
        || (!patchedUpToo && heif_image_get_decoding_warnings(rawImage, 0, nullptr, 0) > 0))
        return cv::Mat();
    return toBgr(rawImage, HeicPlan());
}

// ---- tile-by-tile recovery ---------------------------------------------------

struct TileSources
{
    QVector<HevcPicture> cells; // per cell; no units when nothing was found
    bool orderLost = false;     // no cell had a location: storage order unknown
    QVector<HevcPicture> unplaced; // pictures walked when the order is lost
};

// Where the coded data lies: the media data box, else everything after the
// meta box (or the whole file).
void codedRegion(const HeifLayout& layout, qint64 size, qint64& from, qint64& to)
{
    from = layout.mdatFound ? layout.mdat.offset : 0;
    to = layout.mdatFound ? qMin(size, layout.mdat.offset + layout.mdat.length) : size;
    if (layout.mdatFound && to - from < 16) {
        from = 0;
        to = size;
    }
}

TileSources locateTiles(const ByteReader& bytes, const HeifLayout& layout, const HeicPlan& plan)
{
    TileSources sources;
    const int cells = plan.shape.cells();
    sources.cells.resize(cells);
    QVector<int> unresolved;
    QSet<qint64> taken;
    for (int i = 0; i < cells; ++i) {
        const HeifItem* tile = plan.tiles.value(i);
        if (tile != nullptr && tile->located && tile->constructionMethod == 0 && tile->extents.size() == 1) {
            const HeifExtent extent = tile->extents.first();
            const HevcPicture picture = checkExtent(bytes, extent.offset, extent.length, plan.config.lengthSize);
            if (!picture.units.isEmpty()) {
                sources.cells[i] = picture;
                taken.insert(picture.start());
                if (!picture.damaged)
                    continue;
            }
        }
        unresolved.append(i);
    }
    if (unresolved.isEmpty())
        return sources;
    qint64 from = 0;
    qint64 to = 0;
    codedRegion(layout, bytes.size(), from, to);
    QVector<HevcPicture> walked = walkPictures(bytes, from, to, plan.config.lengthSize, kMaxCells);
    QVector<bool> used(walked.size(), false);
    for (int p = 0; p < walked.size(); ++p)
        used[p] = taken.contains(walked[p].start());
    // Stale offsets: the recorded length of each extent finds its picture.
    QVector<int> stillOpen;
    for (int i : unresolved) {
        const HeifItem* tile = plan.tiles.value(i);
        qint64 length = -1;
        if (tile != nullptr && tile->extents.size() == 1)
            length = tile->extents.first().length;
        int match = -1;
        for (int p = 0; p < walked.size() && length > 0; ++p) {
            if (!used[p] && !walked[p].damaged && walked[p].span() == length) {
                match = p;
                break;
            }
        }
        if (match >= 0) {
            used[match] = true;
            sources.cells[i] = walked[match];
        } else if (sources.cells[i].units.isEmpty()) {
            stillOpen.append(i);
        }
    }
    bool anyLocated = false;
    for (const HeifItem* tile : plan.tiles)
        anyLocated = anyLocated || (tile != nullptr && tile->located);
    if (!anyLocated && stillOpen.size() == cells) {
        sources.orderLost = true;
        for (int p = 0; p < walked.size(); ++p) {
            if (!used[p])
                sources.unplaced.append(walked[p]);
        }
    }
    return sources;
}

// The file's own thumbnail of the primary picture, decoded whole and turned
// as the picture is; empty when there is none or it is damaged.
cv::Mat thumbnailPicture(const ByteReader& bytes, const HeifLayout& layout, const HeicPlan& plan)
{
    const HeifItem* primary = primaryItem(layout);
    if (primary == nullptr)
        return cv::Mat();
    for (const HeifItem& item : layout.items) {
        if (item.thumbnailOf != primary->id || !isCoded(item) || item.hvcC.isEmpty() || !item.located
            || item.constructionMethod != 0 || item.extents.size() != 1)
            continue;
        const HevcConfig config = readHevcConfig(item.hvcC);
        if (!config.valid())
            continue;
        const HevcPicture picture = checkExtent(bytes, item.extents.first().offset, item.extents.first().length,
                                                config.lengthSize);
        if (picture.units.isEmpty() || picture.damaged)
            continue;
        const DecodedPicture decoded = decodeHevcPicture(config, pictureUnits(bytes, picture));
        if (!decoded.ok() || decoded.warnings > 0 || qint64(decoded.width) * decoded.height > (qint64(1) << 22))
            continue;
        const HevcSequenceInfo sequence = readSequenceInfo(config);
        const HeifColour colour = chooseColour(item.colour.known ? item.colour : plan.colour, sequence.colourKnown,
                                               sequence.colour);
        YcbcrPlanes planes = decoded.view();
        if (item.width > 0 && item.height > 0 && item.width <= planes.width && item.height <= planes.height) {
            planes.width = item.width;
            planes.height = item.height;
        }
        return convertTransformed(planes, colour, CV_8U, plan.transforms.isEmpty() ? QVector<HeifTransform>()
                                                                                    : item.transforms);
    }
    return cv::Mat();
}

struct TileRecovery
{
    cv::Mat image;
    double fraction = 0.0;
    int decoded = 0;
    int warned = 0; // tiles whose decode made the decoder warn
    double seams = 0; // mean seam between neighbouring whole tiles, when measured
};

// Decodes the cells [first, last) of `sources` into `canvas` on several
// threads; a cell's counts land in its own slots.
void decodeCells(const ByteReader& bytes, const HeicPlan& plan, const TileSources& sources, int first, int last,
                 TileCanvas& canvas, QVector<qint64>& placed, QVector<int>& warned, QVector<DecodedPicture>* kept)
{
    // Each thread writes its own cells; the vectors are made unshared first,
    // so that no thread's write makes a copy under another's.
    placed.detach();
    warned.detach();
    if (kept != nullptr)
        kept->detach();
    cv::parallel_for_(cv::Range(first, last), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            try {
                if (sources.cells[i].units.isEmpty())
                    continue;
                DecodedPicture decoded = decodeSource(bytes, plan.config, sources.cells[i]);
                if (!fitsTile(decoded, plan.shape))
                    continue;
                placed[i] = canvas.place(i, decoded);
                // A picture cut at damage warns past the cut by design; its
                // trusted part is known. Any other warning marks the tile.
                warned[i] = decoded.warnings > 0 && !sources.cells[i].damaged ? 1 : 0;
                if (kept != nullptr)
                    (*kept)[i] = std::move(decoded);
            } catch (const std::exception&) {
                placed[i] = -1;
            }
        }
    });
}

TileRecovery recoverTiles(const ByteReader& bytes, const HeifLayout& layout, const HeicPlan& plan,
                          RepairContext& context, RepairResult& result, const QByteArray* file = nullptr)
{
    constexpr int kCellsPerRound = 8; // between two looks at the stop request
    TileRecovery recovery;
    const TileGridShape& shape = plan.shape;
    const qint64 canvasPixels = qint64(shape.width) * shape.height;
    const int depth = plan.sequence.bitDepth > 8 ? CV_16U : CV_8U;
    const qint64 sampleBytes = depth == CV_16U ? 2 : 1;
    const TileSources sources = locateTiles(bytes, layout, plan);
    // The canvas and the tiles in flight; all tiles when their order must be
    // worked out from their seams.
    const qint64 held = sources.orderLost ? canvasPixels * 3 / 2 : qint64(16) * shape.tileWidth * shape.tileHeight;
    if (!context.mayDecode(canvasPixels, (canvasPixels * 3 + held) * sampleBytes)) {
        result.budgetSpent = context.budgetSpent();
        return recovery;
    }
    TileCanvas canvas(shape, plan.colour, depth, plan.transforms);
    if (!canvas.ok()) {
        result.outOfMemory = true;
        return recovery;
    }
    QVector<qint64> placed(shape.cells(), 0);
    QVector<int> warned(shape.cells(), 0);
    if (sources.orderLost) {
        QVector<DecodedPicture> pictures;
        for (const HevcPicture& picture : sources.unplaced) {
            if (context.cancelled() || pictures.size() >= 2 * shape.cells() + 8)
                break;
            DecodedPicture decoded = decodeSource(bytes, plan.config, picture);
            if (fitsTile(decoded, shape) && decoded.warnings == 0)
                pictures.append(std::move(decoded));
        }
        const QVector<int> cellPicture = arrangeBySeams(pictures, shape);
        for (int i = 0; i < shape.cells(); ++i) {
            if (cellPicture.value(i, -1) >= 0)
                placed[i] = canvas.place(i, pictures[cellPicture[i]]);
        }
    } else {
        for (int first = 0; first < shape.cells() && !context.cancelled(); first += kCellsPerRound)
            decodeCells(bytes, plan, sources, first, qMin(shape.cells(), first + kCellsPerRound), canvas, placed,
                        warned, nullptr);
    }
    result.cancelled = context.cancelled();
    // A tile whose decode warned is damaged somewhere: it is shown, but it
    // does not count as recovered.
    qint64 recovered = 0;
    QVector<int> warnedCells;
    for (int i = 0; i < shape.cells(); ++i) {
        if (placed[i] > 0) {
            ++recovery.decoded;
            recovery.warned += warned[i];
            if (warned[i])
                warnedCells.append(i);
            else
                recovered += placed[i];
        }
    }
    // What the tiles did not deliver, and the blocks of warned tiles that
    // are clearly not the photo, from the file's own thumbnail.
    // Blocks of warned tiles that agree closely with the thumbnail count.
    // Without one, the largest JPEG preview embedded in the file.
    if (recovery.decoded > 0 && !context.cancelled() && (!warnedCells.isEmpty() || canvas.hasUntrusted())) {
        cv::Mat preview = thumbnailPicture(bytes, layout, plan);
        if (preview.empty() && file != nullptr)
            preview = heicPreviewResult(*file, context).image;
        recovered += qMax<qint64>(0, canvas.fillFrom(preview, warnedCells));
    }
    if (recovery.decoded == 0)
        return recovery;
    recovery.image = canvas.image();
    recovery.fraction = double(recovered) / double(canvasPixels);
    return recovery;
}

void finishTiles(RepairResult& result, const TileRecovery& recovery, const HeicPlan& plan)
{
    result.recordedSize = plan.recordedSize;
    if (recovery.image.empty())
        return;
    takeImage(result, recovery.image, recovery.fraction >= 1.0 ? Recovery::HeicDecoded : Recovery::HeicTiles,
              recovery.fraction);
}

RepairResult decodeWithPlan(const QByteArray& bytes, const HeifLayout& layout, const HeicPlan& plan,
                            RepairContext& context)
{
    RepairResult result;
    result.strategy = QStringLiteral("heic-decode");
    result.recordedSize = plan.recordedSize;
    const ByteReader reader(bytes.constData(), bytes.size());
    // A structure we follow is decoded tile by tile with libde265 directly,
    // intact or not: the same decoder libheif runs, in half the memory, and
    // every tile's data checked first. A file whose structure we cannot
    // follow (or that crops) goes to libheif whole; libheif decodes damaged
    // tiles without a word, so its result is taken only without warnings.
    if (!plan.usable || plan.cropped) {
        const cv::Mat whole = decodeWhole(bytes, context, result);
        if (!whole.empty()) {
            takeImage(result, whole, Recovery::HeicDecoded, 1.0);
            if (!result.recordedSize.isValid())
                result.recordedSize = QSize(whole.cols, whole.rows);
            return result;
        }
    }
    if (!plan.usable || context.cancelled()) {
        result.cancelled = context.cancelled();
        return result;
    }
    finishTiles(result, recoverTiles(reader, layout, plan, context, result, &bytes), plan);
    return result;
}

} // namespace

QString heicWrongSampleReason()
{
    return QStringLiteral("the sample does not fit this file: its picture settings come from another camera");
}

RepairResult heicDecodeResult(const QByteArray& bytes, RepairContext& context)
{
    try {
        quietHevcDecoder();
        const HeifLayout layout = readHeifLayout(bytes.constData(), bytes.size());
        const HeicPlan plan = storedOrUpright(planFor(bytes.constData(), bytes.size(), layout), context);
        if (!plan.usable && !context.cancelled()) {
            // The file's own structure is lost: the phones this program knows.
            RepairResult rebuilt = rebuildHeicWithKnownPhones(bytes, context);
            if (rebuilt.ok())
                return rebuilt;
        }
        return decodeWithPlan(bytes, layout, plan, context);
    } catch (const std::bad_alloc&) {
        RepairResult result;
        result.strategy = QStringLiteral("heic-decode");
        result.outOfMemory = true;
        return result;
    } catch (const std::exception&) {
        RepairResult result;
        result.strategy = QStringLiteral("heic-decode");
        return result;
    }
}

RepairResult heicDecodeWithSample(const QByteArray& damaged, const QByteArray& sample, RepairContext& context)
{
    try {
        quietHevcDecoder();
        const HeifLayout ownLayout = readHeifLayout(damaged.constData(), damaged.size());
        const HeicPlan ownPlan = storedOrUpright(planFor(damaged.constData(), damaged.size(), ownLayout), context);
        if (ownPlan.usable)
            return decodeWithPlan(damaged, ownLayout, ownPlan, context);
    } catch (const std::exception&) {
    }
    return rebuildHeicPicture(damaged, sample, context);
}

cv::Mat heicPlainPreview(const QByteArray& bytes, int longestSide, RepairContext& context)
{
    try {
        RepairResult unused;
        return toPreviewPicture(decodeWhole(bytes, context, unused, true), longestSide);
    } catch (const std::exception&) {
        return cv::Mat();
    }
}

cv::Mat heicDecodePreview(const QByteArray& bytes, int longestSide, RepairContext& context)
{
    try {
        HeifContextPtr ctx(libraryDecoding() ? heif_context_alloc() : nullptr);
        if (ctx) {
            heif_context_set_maximum_image_size_limit(ctx.get(), int(qMin<qint64>(kMaxDecodePixels, 0x7FFFFFFF)));
            heif_image_handle* primary = nullptr;
            if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.constData(), size_t(bytes.size()), nullptr).code
                    == heif_error_Ok
                && heif_context_get_primary_image_handle(ctx.get(), &primary).code == heif_error_Ok && primary) {
                const HeifHandlePtr primaryHandle(primary);
                heif_item_id thumbnailId = 0;
                heif_image_handle* thumbnail = nullptr;
                if (heif_image_handle_get_list_of_thumbnail_IDs(primary, &thumbnailId, 1) == 1
                    && heif_image_handle_get_thumbnail(primary, thumbnailId, &thumbnail).code == heif_error_Ok
                    && thumbnail) {
                    const HeifHandlePtr thumbnailHandle(thumbnail);
                    const qint64 pixels = qint64(heif_image_handle_get_width(thumbnail)) * heif_image_handle_get_height(thumbnail);
                    heif_image* image = nullptr;
                    if (pixels > 0 && pixels <= kMaxDecodePixels && context.mayDecode(pixels, pixels * 8)
                        && heif_decode_image(thumbnail, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code
                               == heif_error_Ok
                        && image) {
                        const HeifImagePtr owned(image);
                        // A thumbnail libheif had to patch up is not shown.
                        if (heif_image_get_decoding_warnings(image, 0, nullptr, 0) > 0)
                            return toPreviewPicture(heicDecodeResult(bytes, context).image, longestSide);
                        const cv::Mat bgr = toBgr(image, HeicPlan());
                        if (!bgr.empty())
                            return toPreviewPicture(bgr, longestSide);
                    }
                }
            }
        }
    } catch (const std::exception&) {
    }
    return toPreviewPicture(heicDecodeResult(bytes, context).image, longestSide);
}
