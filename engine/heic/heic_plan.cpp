/*
 * Turns the parsed layout of a HEIC file into the plan its tiles are decoded by: the picture's
 * item, its tile items, the HEVC settings, the tile and canvas sizes, colour and turns. planFor
 * gathers these in order, each step resting on the one before, and an early return hands back a
 * partly filled plan, so callers must test usable first. The plan holds pointers into the layout,
 * which must outlive it. decodeSource and fitsTile then serve the decoding of single tiles against
 * that plan.
 */
#include "heic_plan.h"

#include "byte_reader.h"
#include "ycbcr_conversion.h"

namespace {

// A grid's rows and columns are stored less one in a byte.
constexpr qint64 kMaxGridSide = 256;

} // namespace


bool isCoded(const HeifItem& item)
{
    return item.type == "hvc1";
}

const HeifItem* primaryItem(const HeifLayout& layout)
{
    const HeifItem* named = layout.item(layout.primary);
    // An item with no type still passes if it lists tiles, since only a grid does so here.
    if (named != nullptr && (named->type == "grid" || isCoded(*named) || (named->type.isEmpty() && !named->tiles.isEmpty())))
        return named;
    const HeifItem* best = nullptr;
    for (const HeifItem& item : layout.items) {
        // The first such grid wins at once, even over a larger coded picture met earlier.
        if (item.type == "grid" && !item.tiles.isEmpty() && item.auxiliaryOf == 0 && item.thumbnailOf == 0)
            return &item;
        if (isCoded(item) && item.thumbnailOf == 0 && item.auxiliaryOf == 0
            && (best == nullptr || qint64(item.width) * item.height > qint64(best->width) * best->height))
            best = &item;
    }
    return best;
}

HeicPlan planFor(const char* data, qint64 size, const HeifLayout& layout)
{
    HeicPlan plan;
    const HeifItem* primary = primaryItem(layout);
    if (primary == nullptr)
        return plan;
    const bool grid = !primary->tiles.isEmpty() && !isCoded(*primary);
    if (grid) {
        for (quint32 id : primary->tiles) {
            if (plan.tiles.size() >= kMaxCells)
                break;
            // An id with no item gives null, which is kept so that list position and grid cell
            // stay the same number.
            plan.tiles.append(layout.item(id));
        }
    } else {
        plan.tiles.append(primary);
    }
    const HeifItem* configured = nullptr;
    for (const HeifItem* tile : plan.tiles) {
        // One set of parameters serves every tile, so a single tile that still has its hvcC is
        // enough.
        if (tile != nullptr && !tile->hvcC.isEmpty()) {
            configured = tile;
            break;
        }
    }
    if (configured == nullptr)
        return plan;
    plan.config = readHevcConfig(configured->hvcC);
    plan.sequence = readSequenceInfo(plan.config);
    if (!plan.config.valid())
        return plan;
    TileGridShape& shape = plan.shape;
    shape.tileWidth = configured->width > 0 ? configured->width : plan.sequence.width;
    shape.tileHeight = configured->height > 0 ? configured->height : plan.sequence.height;
    if (shape.tileWidth <= 0 || shape.tileHeight <= 0
        || pixelProduct(quint64(shape.tileWidth), quint64(shape.tileHeight)) > kMaxDecodePixels)
        return plan;
    if (grid) {
        const HeifGrid described = readHeifGrid(heifItemData(data, size, layout, *primary, 64));
        qint64 width = described.valid() ? described.width : primary->width;
        qint64 height = described.valid() ? described.height : primary->height;
        if (width <= 0 || height <= 0)
            return plan;
        // A lost grid: rows and columns from the grid's size and a tile's.
        const qint64 columns = described.valid() ? described.columns : (width + shape.tileWidth - 1) / shape.tileWidth;
        // Rounded up, so a partly covered last row counts: height 3024 with tiles of 512 gives
        // 3535 / 512 = 6 rows.
        const qint64 rows = described.valid() ? described.rows : (height + shape.tileHeight - 1) / shape.tileHeight;
        if (columns < 1 || rows < 1 || columns > kMaxGridSide || rows > kMaxGridSide)
            return plan;
        shape.columns = int(columns);
        shape.rows = int(rows);
        // The grid may reach past the picture's edge but must not fall short of it, and each cell
        // needs its own entry in the tile list.
        if (shape.cells() != plan.tiles.size() || width > qint64(shape.columns) * shape.tileWidth
            || height > qint64(shape.rows) * shape.tileHeight)
            return plan;
        shape.width = int(width);
        shape.height = int(height);
    } else {
        shape.rows = shape.columns = 1;
        shape.width = shape.tileWidth;
        shape.height = shape.tileHeight;
    }
    if (pixelProduct(quint64(shape.width), quint64(shape.height)) > kMaxDecodePixels)
        return plan;
    const HeifColour box = primary->colour.known ? primary->colour : configured->colour;
    plan.colour = chooseColour(box, plan.sequence.colourKnown, plan.sequence.colour);
    plan.transforms = primary->transforms;
    plan.cropped = primary->cleanAperture;
    int turns = 0;
    for (const HeifTransform& step : plan.transforms)
        turns += step.kind == HeifTransform::Rotate ? step.value : 0;
    // Rotations add up as quarter turns and an odd sum swaps the sides: steps of 1 and 2 make 3,
    // so 4032 x 3024 is recorded as 3024 x 4032.
    plan.recordedSize = (turns & 1) ? QSize(shape.height, shape.width) : QSize(shape.width, shape.height);
    plan.usable = true;
    return plan;
}

// The plan without its rotations and mirrorings when the user keeps the
// pixels as stored.
HeicPlan storedOrUpright(HeicPlan plan, const RepairContext& context)
{
    if (context.keepOrientation() && plan.usable) {
        plan.transforms.clear();
        plan.recordedSize = QSize(plan.shape.width, plan.shape.height);
    }
    return plan;
}


DecodedPicture decodeSource(const ByteReader& bytes, const HevcConfig& config, const HevcPicture& picture)
{
    const QVector<QByteArray> units = pictureUnits(bytes, picture);
    if (units.isEmpty())
        return DecodedPicture();
    // Damaged data takes its own decoder, whose warnings the caller judges differently.
    return picture.damaged ? decodeDamagedHevcPicture(config, units) : decodeHevcPicture(config, units);
}

bool fitsTile(const DecodedPicture& picture, const TileGridShape& shape)
{
    return picture.ok() && picture.width == shape.tileWidth && picture.height == shape.tileHeight;
}

