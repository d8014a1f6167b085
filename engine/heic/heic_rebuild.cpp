#include "heic_rebuild.h"

#include "byte_reader.h"
#include "camera_profiles.h"
#include "heic_decode.h"
#include "heic_plan.h"
#include "heic_tiles.h"
#include "heif_boxes.h"
#include "hevc_tile_decoder.h"
#include "library_decoding.h"

#include <opencv2/core/utility.hpp>

#include <QHash>

#include <algorithm>
#include <exception>
#include <limits>

namespace {

// The lent settings fit when at most this share of the tiles made the
// decoder warn ...
constexpr double kMaxWarningShare = 0.25;
// ... and the tiles meet like a photo's: garbage decoded with settings that do
// not fit differs by tens of levels across every seam, a photo by a few.
constexpr double kMaxSeam = 30.0;
// Before every picture is decoded, this many whole ones are tried: one of them
// must come out clean at the tile size, or the settings are refused at once.
constexpr int kFirstTries = 6;

// The healthy file's coded pictures in storage order, each as the cell of
// the grid it fills (-1: a thumbnail, an auxiliary image or another item).
QVector<int> storedCells(const HeifLayout& layout, const HeicPlan& plan)
{
    QVector<const HeifItem*> stored;
    for (const HeifItem& item : layout.items) {
        if (isCoded(item) && item.located && item.constructionMethod == 0 && !item.extents.isEmpty())
            stored.append(&item);
    }
    std::stable_sort(stored.begin(), stored.end(), [](const HeifItem* a, const HeifItem* b) {
        return a->extents.first().offset < b->extents.first().offset;
    });
    QHash<quint32, int> cellOf;
    for (int cell = 0; cell < plan.tiles.size(); ++cell) {
        if (plan.tiles[cell] != nullptr && !cellOf.contains(plan.tiles[cell]->id))
            cellOf.insert(plan.tiles[cell]->id, cell);
    }
    QVector<int> cells;
    for (const HeifItem* item : stored)
        cells.append(cellOf.value(item->id, -1));
    // Without locations the tiles are taken to be stored in grid order.
    if (cells.count(-1) == cells.size()) {
        cells.clear();
        for (int cell = 0; cell < plan.shape.cells(); ++cell)
            cells.append(cell);
    }
    return cells;
}

// True when at least one of the first whole pictures decodes clean at the
// tile size with the lent parameter sets.
bool firstPicturesFit(const ByteReader& bytes, const HeicPlan& plan, const QVector<HevcPicture>& walked,
                      RepairContext& context)
{
    int tried = 0;
    for (const HevcPicture& picture : walked) {
        if (tried >= kFirstTries || context.cancelled())
            break;
        if (picture.damaged)
            continue;
        ++tried;
        const DecodedPicture decoded = decodeSource(bytes, plan.config, picture);
        if (fitsTile(decoded, plan.shape) && decoded.warnings == 0)
            return true;
    }
    return false;
}

// Pairwise seams, each measured once.
class SeamCache
{
public:
    SeamCache(const QVector<DecodedPicture>& pictures) : pictures(pictures) {}
    double seam(int a, int b, bool below)
    {
        const qint64 key = (qint64(a) << 32) | (qint64(b) << 1) | (below ? 1 : 0);
        auto it = known.constFind(key);
        if (it != known.constEnd())
            return *it;
        const DecodedPicture& first = pictures[a];
        const DecodedPicture& second = pictures[b];
        double value = 255.0;
        if (first.ok() && second.ok() && first.trustedFraction() >= 1.0 && second.trustedFraction() >= 1.0)
            value = qMin(255.0, below ? verticalSeam(first, second) : horizontalSeam(first, second));
        known.insert(key, value);
        return value;
    }

private:
    const QVector<DecodedPicture>& pictures;
    QHash<qint64, double> known;
};

// The mean seam of the cells filled by `cellPicture`, over pictures that
// decoded whole; 255 for a picture at a cell that is not of the tile size.
double lineUpCost(const QVector<int>& cellPicture, const TileGridShape& shape, SeamCache& seams,
                  const QVector<DecodedPicture>& pictures)
{
    double total = 0;
    int count = 0;
    auto whole = [&](int p) { return p >= 0 && pictures[p].ok() && pictures[p].trustedFraction() >= 1.0; };
    for (int cell = 0; cell < shape.cells(); ++cell) {
        const int here = cellPicture[cell];
        if (here < 0)
            continue;
        if (!fitsTile(pictures[here], shape)) {
            total += 255.0;
            ++count;
            continue;
        }
        if (!whole(here))
            continue;
        const int column = cell % shape.columns;
        if (column + 1 < shape.columns && whole(cellPicture[cell + 1])) {
            total += seams.seam(here, cellPicture[cell + 1], false);
            ++count;
        }
        if (cell + shape.columns < shape.cells() && whole(cellPicture[cell + shape.columns])) {
            total += seams.seam(here, cellPicture[cell + shape.columns], true);
            ++count;
        }
    }
    return count == 0 ? 128.0 : total / count;
}

QVector<int> cellsOf(const QVector<int>& target, const QVector<int>& stored, int cells)
{
    QVector<int> cellPicture(cells, -1);
    for (int p = 0; p < target.size(); ++p) {
        const int cell = target[p] >= 0 && target[p] < stored.size() ? stored[target[p]] : -1;
        if (cell >= 0 && cell < cells && cellPicture[cell] < 0)
            cellPicture[cell] = p;
    }
    return cellPicture;
}

} // namespace

QVector<int> unbrokenRuns(const QVector<HevcPicture>& walked)
{
    QVector<int> runs;
    for (int i = 0; i < walked.size(); ++i) {
        const bool continues = i > 0 && !walked[i - 1].damaged && walked[i - 1].end() == walked[i].start();
        if (continues)
            ++runs.last();
        else
            runs.append(1);
    }
    return runs;
}

RepairResult rebuildHeicPicture(const char* data, qint64 size, qint64 from, qint64 to, const QByteArray& healthy,
                                RepairContext& context)
{
    RepairResult result;
    result.strategy = QStringLiteral("heic-decode");
    try {
        quietHevcDecoder();
        const HeifLayout healthyLayout = readHeifLayout(healthy.constData(), healthy.size());
        const HeicPlan plan = storedOrUpright(planFor(healthy.constData(), healthy.size(), healthyLayout), context);
        if (!plan.usable) {
            result.why = QStringLiteral("the sample holds no HEIC picture structure to lend");
            return result;
        }
        result.recordedSize = plan.recordedSize;
        const ByteReader bytes(data, size);
        const TileGridShape& shape = plan.shape;
        const QVector<HevcPicture> walked =
            walkPictures(bytes, qMax<qint64>(0, from), qMin(size, to), plan.config.lengthSize, 2 * shape.cells() + 8);
        if (walked.isEmpty()) {
            result.why = QStringLiteral("no HEVC picture data found in the damaged file");
            return result;
        }
        if (!firstPicturesFit(bytes, plan, walked, context)) {
            result.why = heicWrongSampleReason();
            return result;
        }
        const qint64 canvasPixels = qint64(shape.width) * shape.height;
        const int depth = plan.sequence.bitDepth > 8 ? CV_16U : CV_8U;
        const qint64 sampleBytes = depth == CV_16U ? 2 : 1;
        // The canvas and every decoded picture, kept for the line-up.
        const qint64 held = qint64(walked.size()) * shape.tileWidth * shape.tileHeight * 3 / 2;
        if (!context.mayDecode(canvasPixels, (canvasPixels * 3 + held) * sampleBytes)) {
            result.budgetSpent = context.budgetSpent();
            return result;
        }
        QVector<DecodedPicture> pictures(walked.size());
        pictures.detach();
        constexpr int kPerRound = 8; // between two looks at the stop request
        for (int first = 0; first < walked.size() && !context.cancelled(); first += kPerRound) {
            const int last = qMin(walked.size(), first + kPerRound);
            cv::parallel_for_(cv::Range(first, last), [&](const cv::Range& range) {
                for (int i = range.start; i < range.end; ++i) {
                    try {
                        DecodedPicture decoded = decodeSource(bytes, plan.config, walked[i]);
                        if (fitsTile(decoded, shape))
                            pictures[i] = std::move(decoded);
                    } catch (const std::exception&) {
                    }
                }
            });
        }
        if (context.cancelled()) {
            result.cancelled = true;
            return result;
        }
        const QVector<int> stored = storedCells(healthyLayout, plan);
        SeamCache seams(pictures);
        const QVector<int> target = lineUpRuns(unbrokenRuns(walked), stored.size(), [&](const QVector<int>& t) {
            return lineUpCost(cellsOf(t, stored, shape.cells()), shape, seams, pictures);
        });
        QVector<int> cellPicture = cellsOf(target, stored, shape.cells());
        // More pictures than the healthy file stores: the clean tiles in
        // storage order.
        if (target.size() > stored.size()) {
            cellPicture.fill(-1);
            int cell = 0;
            for (int p = 0; p < pictures.size() && cell < shape.cells(); ++p) {
                if (fitsTile(pictures[p], shape) && pictures[p].warnings == 0)
                    cellPicture[cell++] = p;
            }
        }
        TileCanvas canvas(shape, plan.colour, depth, plan.transforms);
        if (!canvas.ok()) {
            result.outOfMemory = true;
            return result;
        }
        qint64 recovered = 0;
        int decoded = 0;
        int warned = 0;
        for (int cell = 0; cell < shape.cells(); ++cell) {
            const int p = cellPicture[cell];
            if (p < 0 || !fitsTile(pictures[p], shape))
                continue;
            const qint64 placed = canvas.place(cell, pictures[p]);
            if (placed > 0) {
                ++decoded;
                // A tile whose decode warned is shown but not counted.
                if (pictures[p].warnings > 0 && !walked[p].damaged)
                    ++warned;
                else
                    recovered += placed;
            }
        }
        const double seam = lineUpCost(cellPicture, shape, seams, pictures);
        // Another phone's parameter sets make the decoder warn on its tiles;
        // what comes out of them is garbage, never a repair.
        if (decoded == 0 || warned > kMaxWarningShare * decoded || (seam > kMaxSeam && seam != 128.0)) {
            result.why = heicWrongSampleReason();
            return result;
        }
        takeImage(result, canvas.image(), Recovery::HeicHeaderRebuilt, double(recovered) / double(canvasPixels));
    } catch (const std::bad_alloc&) {
        result.image = cv::Mat();
        result.outOfMemory = true;
    } catch (const std::exception&) {
        result.image = cv::Mat();
        result.why = QStringLiteral("no image recovered");
    }
    return result;
}

namespace {

// [from, to) of the damaged file: its media data when its header says where,
// else all of it.
void dataRange(const QByteArray& damaged, qint64& from, qint64& to)
{
    const HeifLayout own = readHeifLayout(damaged.constData(), damaged.size());
    from = 0;
    to = damaged.size();
    if (own.mdatFound && own.mdat.length >= 16) {
        from = own.mdat.offset;
        to = own.mdat.offset + own.mdat.length;
    }
}

} // namespace

RepairResult rebuildHeicWithKnownPhones(const char* data, qint64 size, qint64 from, qint64 to, RepairContext& context)
{
    RepairResult refused;
    for (const CameraProfile& profile : cameraProfiles(QStringLiteral("heic"))) {
        if (context.cancelled())
            break;
        RepairResult rebuilt = rebuildHeicPicture(data, size, from, to, profile.structure, context);
        if (rebuilt.ok()) {
            rebuilt.strategy = QStringLiteral("heic-") + profile.source;
            return rebuilt;
        }
        refused = rebuilt;
    }
    refused.why = QStringLiteral("no phone this program knows fits the picture data");
    return refused;
}

RepairResult rebuildHeicWithKnownPhones(const QByteArray& damaged, RepairContext& context)
{
    qint64 from = 0;
    qint64 to = 0;
    dataRange(damaged, from, to);
    return rebuildHeicWithKnownPhones(damaged.constData(), damaged.size(), from, to, context);
}

RepairResult rebuildHeicPicture(const QByteArray& damaged, const QByteArray& healthy, RepairContext& context)
{
    qint64 from = 0;
    qint64 to = 0;
    dataRange(damaged, from, to);
    return rebuildHeicPicture(damaged.constData(), damaged.size(), from, to, healthy, context);
}
