#include "jpeg_candidates.h"

#include "byte_patterns.h"
#include "byte_reader.h"
#include "image_decoding.h"
#include "jpeg_dc_steps.h"
#include "jpeg_frame_rebuild.h"
#include "jpeg_header_synthesis.h"
#include "jpeg_huffman.h"
#include "jpeg_progressive_share.h"
#include "jpeg_scan_repair.h"
#include "jpeg_seam_jumps.h"
#include "jpeg_turbo_decode.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

namespace {

// A run of this many zero bytes does not occur in entropy-coded data that an
// encoder wrote: the data was overwritten there.
constexpr qint64 kZeroRun = 64;
// Previews larger than this are decoded at reduced size.
constexpr qint64 kPreviewPixels = 1 << 20;
// A cut progressive stream whose coefficients could not be read to measure
// what its missing scans cost.
constexpr double kUnmeasuredProgressiveShare = 0.5;
// The smallest picture counted as a preview.
constexpr qint64 kSmallestPreview = 32 * 24;

bool hasZeroRun(const char* data, qint64 from, qint64 end)
{
    const quint8* b = reinterpret_cast<const quint8*>(data);
    for (qint64 p = from + kZeroRun / 2; p < end; p += kZeroRun / 2) {
        if (b[p] != 0)
            continue;
        qint64 first = p;
        while (first > from && b[first - 1] == 0)
            --first;
        qint64 last = p;
        while (last < end && b[last] == 0)
            ++last;
        if (last - first >= kZeroRun)
            return true;
        p = last;
    }
    return false;
}

// Signs, found without decoding, that a stream's main scan does not hold its
// whole picture as written: it is cut short, interrupted by a marker that
// does not belong there, or overwritten with zeros.
bool scanLooksDamaged(const char* data, const JpegStream& stream)
{
    return !stream.endsWithEoi || stream.scanCount != 1 || hasZeroRun(data, stream.entropyPos, stream.entropyEnd);
}

// The orientation a stream's picture is turned by: its own Exif block's, or
// (0) the file's when it has none left.
int orientationOf(const JpegStream& stream)
{
    return stream.hasExif ? stream.exifOrientation : 0;
}

bool ownTablesFor(const JpegStream& stream)
{
    for (const JpegScanComponent& c : stream.scan.components) {
        if (!stream.huffman.dc[c.dcTable].defined() || !stream.huffman.ac[c.acTable].defined())
            return false;
    }
    return true;
}

bool anyQuantTable(const JpegStream& stream)
{
    return stream.quant[0].defined || stream.quant[1].defined;
}

qint64 framePixels(const JpegFrameHeader& frame)
{
    return pixelProduct(quint64(qMax(0, frame.width)), quint64(qMax(0, frame.height)));
}

// The stream's bytes as a decoder takes them: from its SOI, one put in front
// when it was lost.
QByteArray streamBytes(const QByteArray& file, const JpegStream& stream)
{
    if (stream.hasSoi)
        return QByteArray::fromRawData(file.constData() + stream.start, int(stream.end - stream.start));
    QByteArray bytes = BytePatterns::soi();
    bytes.append(file.constData() + stream.start, int(stream.end - stream.start));
    return bytes;
}

// Where the scan's data of `stream` starts in `assembled`, a stream that ends
// with it (and an EOI).
qint64 entropyOffsetIn(const QByteArray& assembled, const JpegStream& stream)
{
    return qMax<qint64>(0, assembled.size() - (stream.end - stream.entropyPos) - (stream.endsWithEoi ? 0 : 2));
}

// The DC levels (per MCU and scan component) of a picture whose MCUs have
// the colours of `perMcu` (BGR, one pixel an MCU): 8 times the mean's
// distance from mid grey, over the component's DC quantiser.
QVector<qint16> expectedLevels(const cv::Mat& perMcu, const JpegStream& stream, const JpegFrameHeader& frame,
                               const JpegEntropyLayout& layout)
{
    if (perMcu.empty() || perMcu.type() != CV_8UC3)
        return {};
    const int components = layout.componentCount;
    if (components != 1 && components != 3)
        return {};
    int quantisers[3] = {0, 0, 0};
    for (int c = 0; c < components && c < stream.scan.components.size(); ++c) {
        for (const JpegComponent& fc : frame.components) {
            if (fc.id == stream.scan.components[c].id && fc.quantTable >= 0 && fc.quantTable < 4
                && stream.quant[fc.quantTable].defined)
                quantisers[c] = stream.quant[fc.quantTable].values[0];
        }
        if (quantisers[c] <= 0)
            return {};
    }
    cv::Mat ycrcb;
    cv::cvtColor(perMcu, ycrcb, cv::COLOR_BGR2YCrCb);
    static const int channelOf[3] = {0, 2, 1}; // Y, Cb, Cr in OpenCV's Y, Cr, Cb
    QVector<qint16> levels(int(qint64(perMcu.total()) * components));
    int i = 0;
    for (int y = 0; y < ycrcb.rows; ++y) {
        const cv::Vec3b* row = ycrcb.ptr<cv::Vec3b>(y);
        for (int x = 0; x < ycrcb.cols; ++x) {
            for (int c = 0; c < components; ++c)
                levels[i++] = qint16(std::lround(8.0 * (row[x][channelOf[c]] - 128) / quantisers[c]));
        }
    }
    return levels;
}

} // namespace

qint64 JpegCandidate::pixelsFromFile() const
{
    return qint64(std::llround(double(image.total()) * fraction));
}

bool JpegCandidate::beats(const JpegCandidate& other) const
{
    if (empty())
        return false;
    if (other.empty())
        return true;
    if (pixelsFromFile() != other.pixelsFromFile())
        return pixelsFromFile() > other.pixelsFromFile();
    if (image.total() != other.image.total())
        return image.total() > other.image.total();
    return order < other.order;
}

JpegStructureRepair::JpegStructureRepair(const QByteArray& bytes, RepairContext& context)
    : bytes(bytes), context(context)
{
}

JpegStructureRepair::~JpegStructureRepair()
{
    // A check still running stops at its next MCU; the future then waits for it.
    levelCheckStop.store(true, std::memory_order_relaxed);
}

void JpegStructureRepair::startLevelCheck()
{
    // Below a few megapixels the check is over in a few milliseconds anyway.
    constexpr qint64 kWorthAThread = 4'000'000;
    if (std::thread::hardware_concurrency() < 2)
        return;
    JpegStream stream;
    JpegEntropyLayout layout;
    if (!readJpegStream(bytes.constData(), bytes.size(), 0, true, stream) || !stream.frameUsable()
        || !stream.readableScan() || stream.frame.progressive() || stream.restartInterval != 0
        || framePixels(stream.frame) < kWorthAThread || scanLooksDamaged(bytes.constData(), stream)
        || !entropyLayoutFor(stream, stream.frame, stream.huffman, stream.restartInterval, layout))
        return;
    const JpegMcuGrid grid = mcuGridOf(stream.frame);
    const char* data = bytes.constData();
    const qint64 size = bytes.size();
    const qint64 entropyPos = stream.entropyPos;
    const JpegHuffmanSet tables = stream.huffman;
    const std::atomic<bool>* stop = &levelCheckStop;
    try {
        levelCheck = std::async(std::launch::async, [=] {
            return mendDcSteps(data, size, entropyPos, layout, tables, grid, stop);
        });
        levelCheckEntropyPos = entropyPos;
    } catch (const std::system_error&) {
        // No thread to be had: the check reads the levels when it comes.
    }
}

const QVector<JpegStream>& JpegStructureRepair::streams()
{
    if (!searched) {
        found = findJpegStreams(bytes.constData(), bytes.size());
        searched = true;
    }
    return found;
}

const JpegStream* JpegStructureRepair::streamAt(qint64 start) const
{
    for (const JpegStream& s : found) {
        if (s.start == start)
            return &s;
    }
    return nullptr;
}

namespace {

// The size a photo whose frame header was rebuilt records. Where the stream's
// own header claims a size a decoder would take, the data that did not fit it
// may be another picture's: the photo records its Exif size, else that claim
// (left to the caller). Where the header was unreadable or claimed what no
// decoder takes, a picture its data fills whole at the rebuilt size is the
// photo as the file holds it (software that scales a photo often leaves the
// camera's Exif size behind); else the Exif size, else the rebuilt picture's.
QSize rebuiltRecordedSize(const JpegCandidate& candidate, const JpegStream& stream)
{
    const qint64 claimed = framePixels(stream.frame);
    const bool claimTaken = stream.frame.width > 0 && stream.frame.height > 0 && claimed <= kMaxDecodePixels;
    if (claimTaken || candidate.empty() || (candidate.fraction < 1.0 && stream.exifSize.isValid()))
        return stream.exifSize;
    return QSize(candidate.image.cols, candidate.image.rows);
}

} // namespace

QSize JpegStructureRepair::recordedSize()
{
    JpegStream first;
    if (readJpegStream(bytes.constData(), bytes.size(), 0, true, first) && first.hasFrame && first.frame.width > 0
        && first.frame.height > 0)
        return QSize(first.frame.width, first.frame.height);
    for (const JpegStream& s : streams()) {
        if (s.exifSize.isValid())
            return s.exifSize;
    }
    return QSize();
}

qint64 JpegStructureRepair::framePixelsOf(const JpegStream& stream)
{
    return framePixels(stream.frame);
}

cv::Mat JpegStructureRepair::previewFor(qint64 mainStart, qint64 mainPixels)
{
    if (previewStart == mainStart)
        return preview;
    previewStart = mainStart;
    preview = cv::Mat();
    QVector<const JpegStream*> choices;
    for (const JpegStream& s : streams()) {
        const qint64 pixels = framePixels(s.frame);
        if (s.start != mainStart && s.frameUsable() && s.readableScan() && s.endsWithEoi
            && pixels < mainPixels && pixels >= kSmallestPreview)
            choices.append(&s);
    }
    std::stable_sort(choices.begin(), choices.end(), [](const JpegStream* a, const JpegStream* b) {
        return framePixels(a->frame) > framePixels(b->frame);
    });
    for (const JpegStream* s : choices) {
        if (cancelled())
            break;
        const qint64 pixels = framePixels(s->frame);
        const int scale = pixels > 16 * kPreviewPixels ? 4 : pixels > 4 * kPreviewPixels ? 2 : 1;
        const QByteArray stream = streamBytes(bytes, *s);
        const TurboDecode decoded = decodeWithTurbo(stream.constData(), stream.size(), scale, context);
        if (!decoded.image.empty() && decoded.warnings == 0) {
            preview = decoded.image;
            break;
        }
    }
    return preview;
}

// For each MCU of `picture`: the mean difference of the pixels across its
// top edge over the mean difference between the rows on either side (plus
// one, so that flat parts do not stand out), in grey.
static QVector<float> seamScoresOf(const cv::Mat& picture, const JpegMcuGrid& grid)
{
    QVector<float> scores;
    if (picture.empty() || picture.depth() != CV_8U || grid.columns < 1 || grid.mcuWidth < 1 || grid.mcuHeight < 1)
        return scores;
    cv::Mat grey = picture;
    if (picture.channels() == 3)
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    else if (picture.channels() != 1)
        return scores;
    const qint64 total = grid.count();
    scores.fill(0.0f, int(total));
    for (qint64 m = 0; m < total; ++m) {
        const int y = int(m / grid.columns) * grid.mcuHeight;
        const int x0 = int(m % grid.columns) * grid.mcuWidth;
        const int x1 = qMin(grey.cols, x0 + grid.mcuWidth);
        if (y < 2 || y + 1 >= grey.rows || x0 >= x1)
            continue;
        const uchar* above2 = grey.ptr<uchar>(y - 2);
        const uchar* above = grey.ptr<uchar>(y - 1);
        const uchar* below = grey.ptr<uchar>(y);
        const uchar* below2 = grey.ptr<uchar>(y + 1);
        double across = 0.0, beside = 0.0;
        for (int x = x0; x < x1; ++x) {
            across += std::abs(int(above[x]) - int(below[x]));
            beside += (std::abs(int(above2[x]) - int(above[x])) + std::abs(int(below[x]) - int(below2[x]))) / 2.0;
        }
        scores[int(m)] = float((across / (x1 - x0)) / (beside / (x1 - x0) + 1.0));
    }
    return scores;
}

// The DC quantisation step of each of the scan's components; 0 where unknown.
static std::vector<int> dcQuantSteps(const JpegStream& stream)
{
    std::vector<int> steps;
    for (const JpegScanComponent& scanned : stream.scan.components) {
        int step = 0;
        for (const JpegComponent& component : stream.frame.components) {
            const int table = component.quantTable;
            if (component.id == scanned.id && table >= 0 && table < 4 && stream.quant[table].defined)
                step = stream.quant[table].values[0];
        }
        steps.push_back(step);
    }
    return steps;
}

// How far `levels` of component `component`'s DC move the picture's colours,
// in pixel levels on average over blue, green and red: a luma level moves all
// three by its quantisation step over 8, a chroma level 0.705 of that. 0 when
// the step is unknown.
static double colourShiftOfLevels(int levels, int component, const std::vector<int>& quantSteps)
{
    constexpr double kChromaShare = 0.705;
    const int step = component >= 0 && size_t(component) < quantSteps.size() ? quantSteps[size_t(component)] : 0;
    return std::abs(levels) * qMax(0, step) / 8.0 * (component == 0 ? 1.0 : kChromaShare);
}

// Whether MCU `m` is among `lost`.
static bool isLost(const JpegLostMcus& lost, qint64 m)
{
    for (const auto& range : lost) {
        if (m >= range.first && m < range.second)
            return true;
    }
    return false;
}

// For each seam (the first MCU of a reading whose levels the rows above set),
// how far each component's levels are off by the pixels on either side of
// the seam along the reading's first row of MCUs: the median difference
// between the last row above and the first row below, in the component's
// own samples (a subsampled component's rows are spread over two by the
// upsampling, so its rows one further out are compared), in its DC levels.
// Only corrections of a few levels' worth of pixels or more. `measured`:
// for each seam, whether its pixels could be compared (where the rows above
// it were lost, they cannot).
static std::map<qint64, std::vector<int>> seamLevelCorrections(const cv::Mat& picture, const JpegStream& stream,
                                                                const JpegEntropyLayout& layout,
                                                                const JpegMcuGrid& grid,
                                                                const QVector<JpegScanRepair::LevelSeam>& seams,
                                                                const JpegLostMcus& lost, std::vector<bool>& measured)
{
    measured.assign(size_t(seams.size()), false);
    constexpr double kLeastShift = 3.0; // in pixel levels
    std::map<qint64, std::vector<int>> amounts;
    const int components = layout.componentCount;
    if (picture.empty() || picture.depth() != CV_8U || grid.columns < 1 || grid.mcuHeight < 8
        || (components != 1 && components != 3) || picture.channels() != (components == 1 ? 1 : 3)
        || stream.scan.components.size() != components)
        return amounts;
    // Each component's DC quantisation step and whether it is subsampled vertically.
    const std::vector<int> quantStep = dcQuantSteps(stream);
    if (quantStep.size() < size_t(components)
        || std::any_of(quantStep.begin(), quantStep.begin() + components, [](int step) { return step <= 0; }))
        return amounts;
    const std::vector<bool> halfHeight = halfHeightComponents(layout, grid);
    for (int s = 0; s < seams.size(); ++s) {
        const qint64 seam = seams[s].mcu;
        std::vector<std::vector<int>> differences(static_cast<size_t>(components));
        for (qint64 m = seam; m < seam + grid.columns && m < grid.count(); ++m) {
            const int y = int(m / grid.columns) * grid.mcuHeight;
            if (isLost(lost, m) || m - grid.columns < 0 || isLost(lost, m - grid.columns) || y < 2
                || y + 1 >= picture.rows)
                continue;
            const int x0 = int(m % grid.columns) * grid.mcuWidth;
            const int x1 = qMin(picture.cols, x0 + grid.mcuWidth);
            if (x0 >= x1)
                continue;
            const cv::Rect band(x0, y - 2, x1 - x0, 4);
            cv::Mat samples;
            if (components == 1)
                samples = picture(band);
            else
                cv::cvtColor(picture(band), samples, cv::COLOR_BGR2YCrCb);
            for (int c = 0; c < components; ++c) {
                // Y, Cb, Cr in the scan; Y, Cr, Cb in the conversion.
                const int channel = components == 1 ? 0 : c == 0 ? 0 : c == 1 ? 2 : 1;
                const int above = halfHeight[size_t(c)] ? 0 : 1, below = halfHeight[size_t(c)] ? 3 : 2;
                for (int x = 0; x < samples.cols; ++x) {
                    const uchar* a = samples.ptr<uchar>(above) + x * samples.channels();
                    const uchar* b = samples.ptr<uchar>(below) + x * samples.channels();
                    differences[size_t(c)].push_back(int(a[channel]) - int(b[channel]));
                }
            }
        }
        std::vector<int> correction(size_t(components), 0);
        bool any = false;
        measured[size_t(s)] = true;
        for (int c = 0; c < components; ++c) {
            std::vector<int>& d = differences[size_t(c)];
            if (d.size() < size_t(grid.mcuWidth) * 2) {
                measured[size_t(s)] = false;
                continue;
            }
            std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
            const double shift = d[d.size() / 2];
            if (std::abs(shift) < kLeastShift)
                continue;
            correction[size_t(c)] = int(std::lround(shift * 8.0 / quantStep[size_t(c)]));
            any = any || correction[size_t(c)] != 0;
        }
        if (any)
            amounts[seam] = correction;
    }
    return amounts;
}

// The MCUs of the seams in `seams` whose pixels could not be compared (the
// rows above them were lost) and whose levels were set by differences spread
// more than a little: the median difference to rows a gap apart is as much
// the picture's own change over the gap as the levels' offset, and puts them
// off by more than still counts as right as often as not.
static qint64 uncertainLevelMcus(const QVector<JpegScanRepair::LevelSeam>& seams, const std::vector<bool>& measured,
                                 const std::vector<int>& quantSteps, qint64 total)
{
    constexpr double kTightShift = 2.0; // in pixel levels
    qint64 unsure = 0;
    for (int s = 0; s < seams.size(); ++s) {
        if (size_t(s) < measured.size() && measured[size_t(s)])
            continue;
        bool wide = false;
        for (int c = 0; c < seams[s].spread.size(); ++c) {
            const bool known = size_t(c) < quantSteps.size() && quantSteps[size_t(c)] > 0;
            wide = wide || !known || colourShiftOfLevels(seams[s].spread[c], c, quantSteps) > kTightShift;
        }
        if (wide)
            unsure += qBound<qint64>(0, qMin(seams[s].count, total - seams[s].mcu), total);
    }
    return unsure;
}

cv::Mat JpegStructureRepair::completeStored(const cv::Mat& stored, const QByteArray& header, const JpegStream& stream,
                                            const JpegFrameHeader& frame, const JpegHuffmanSet& tables,
                                            int restartInterval, double& fraction, bool suspect, bool* resumed)
{
    fraction = 1.0;
    lastMadeStream.clear();
    if (frame.progressive()) {
        // A progressive stream is not read past scan by scan: its share is
        // what the coefficients that arrived can be off by.
        const QByteArray whole = header + bytes.mid(int(stream.entropyPos), int(stream.end - stream.entropyPos));
        const double share = estimateProgressiveShare(whole.constData(), whole.size(), context, imageBytes(stored));
        fraction = share >= 0.0 ? share : stream.endsWithEoi ? 1.0 : kUnmeasuredProgressiveShare;
        return stored;
    }
    JpegEntropyLayout layout;
    if (!entropyLayoutFor(stream, frame, tables, restartInterval, layout))
        return stored;
    const JpegMcuGrid grid = mcuGridOf(frame);
    // The levels the photo's own preview gives its MCUs, for the parts read
    // behind damage.
    const JpegExpectedLevels expected = [&](qint64 wholeMcus) {
        const int validRows = int(qMin<qint64>(stored.rows, wholeMcus / qMax(1, grid.columns) * grid.mcuHeight));
        return expectedLevels(previewPerMcu(stored, validRows, previewFor(stream), grid), stream, frame, layout);
    };
    const JpegScanRepair scan =
        repairScan(bytes.constData(), bytes.size(), stream.entropyPos, layout, tables, grid, suspect, expected,
                   [&]() { return seamScoresOf(stored, grid); });
    if (scan.complete())
        return stored;
    if (resumed != nullptr)
        *resumed = scan.resumed;
    fraction = mcusFromFileFraction(grid, scan.lost);
    cv::Mat base = stored;
    qint64 unsure = 0; // MCUs read whose levels may be off
    if (!scan.rebuiltData.isEmpty()) {
        // The rows from the first damaged MCU down decoded again from the
        // rebuilt data, so that what follows the damage is in its place;
        // the rows above it stay as they decoded.
        const QByteArray rebuilt = header + scan.rebuiltData;
        const qint64 firstMcu = scan.firstRebuilt >= 0 ? scan.firstRebuilt
                                : scan.lost.isEmpty() ? 0 : scan.lost.first().first;
        const int firstRow = int(qMin<qint64>(stored.rows - 1, firstMcu / qMax(1, grid.columns) * grid.mcuHeight));
        const auto decodeBelow = [&](const QByteArray& data) {
            const TurboDecode again =
                decodeWithTurbo(data.constData(), data.size(), 1, context, imageBytes(stored), firstRow);
            memoryFailed = memoryFailed || again.outOfMemory;
            if (again.image.cols != stored.cols || again.firstRow + again.image.rows != stored.rows)
                return false;
            cv::Mat below = base.rowRange(again.firstRow, stored.rows);
            if (stored.channels() == 1)
                cv::cvtColor(again.image, below, cv::COLOR_BGR2GRAY);
            else
                again.image.copyTo(below);
            return true;
        };
        const bool decoded = decodeBelow(rebuilt);
        if (decoded)
            lastMadeStream = rebuilt;
        if (decoded && !scan.levelSeams.isEmpty() && restartInterval == 0 && !cancelled()) {
            // Levels set by the rows above alone are set by block averages
            // sixteen pixels apart; the pixels on either side of the seam
            // say more closely what they should be.
            std::vector<bool> measured;
            const std::map<qint64, std::vector<int>> amounts =
                seamLevelCorrections(base, stream, layout, grid, scan.levelSeams, scan.lost, measured);
            unsure = uncertainLevelMcus(scan.levelSeams, measured, dcQuantSteps(stream), grid.count());
            if (!amounts.empty()) {
                const QByteArray shifted = shiftDcLevels(rebuilt.constData(), rebuilt.size(), header.size(), layout,
                                                         tables, grid.count(), amounts);
                if (!shifted.isEmpty()) {
                    const QByteArray mended = header + shifted;
                    lastMadeStream = decodeBelow(mended) ? mended : QByteArray();
                }
            }
        }
    }
    // What was read but may sit at the wrong levels is not counted as right.
    fraction = qMax(0.0, fraction - double(unsure) / double(qMax<qint64>(1, grid.count())));
    if (fraction <= 0.0 || scan.lost.isEmpty())
        return base;
    return fillLostMcus(base, grid, scan.lost, previewFor(stream));
}

JpegCandidate JpegStructureRepair::completeWholeDecode(const cv::Mat& decoded, long warnings, bool progressive,
                                                      double progressiveShare)
{
    JpegCandidate candidate;
    candidate.image = decoded;
    candidate.recovery = Recovery::Decoded;
    candidate.order = JpegCandidateOrder::Decoded;
    if (progressive) {
        // Every coefficient that arrived is in the picture; the share is what
        // the scans that arrived give right.
        if (warnings > 0) {
            candidate.recovery = Recovery::ProgressivePartial;
            candidate.fraction = progressiveShare;
            JpegStream stream;
            if (readJpegStream(bytes.constData(), bytes.size(), 0, true, stream) && stream.frameUsable())
                noteDamage(candidate, stream);
        }
        return candidate;
    }
    if (decoded.depth() != CV_8U || (decoded.channels() != 1 && decoded.channels() != 3))
        return candidate;
    JpegStream stream;
    if (!readJpegStream(bytes.constData(), bytes.size(), 0, true, stream) || !stream.frameUsable()
        || !stream.readableScan() || decoded.cols != stream.frame.width || decoded.rows != stream.frame.height)
        return candidate;
    candidate.recordedSize = QSize(stream.frame.width, stream.frame.height);
    // A decode without a warning may still have gone through damage: data
    // our reader refuses, or levels that step across a row's seam.
    const bool checkedClean = warnings <= 0 && !scanLooksDamaged(bytes.constData(), stream);
    if (checkedClean && mendLevelSteps(candidate, stream)) {
        if (candidate.recovery == Recovery::Resynchronised)
            noteDamage(candidate, stream); // a step mended: the damage was there
        return candidate;
    }
    streams();
    // The plain decode as the decoder left it, for the check below: the
    // completion fills the picture it is given in place. Kept for pictures
    // up to a large camera's size only: a copy costs their whole size again.
    constexpr qint64 kLargestPlainCopy = 160 * 1024 * 1024;
    const bool comparable = !previewFor(stream).empty() && imageBytes(decoded) <= kLargestPlainCopy && !cancelled();
    const cv::Mat plain = comparable ? decoded.clone() : cv::Mat();
    const QByteArray header = bytes.left(int(stream.entropyPos));
    bool resumed = false;
    candidate.image = completeStored(decoded, header, stream, stream.frame, stream.huffman, stream.restartInterval,
                                     candidate.fraction, true, &resumed);
    candidate.madeStream = lastMadeStream;
    if (resumed)
        candidate.recovery = Recovery::Resynchronised;
    else if (candidate.fraction >= 1.0 && !checkedClean)
        mendLevelSteps(candidate, stream); // the decoder warned, yet every MCU reads
    noteDamage(candidate, stream);
    keepPlainDecodeWhereCloser(candidate, plain, stream);
    return candidate;
}

void JpegStructureRepair::keepPlainDecodeWhereCloser(JpegCandidate& candidate, const cv::Mat& plain,
                                                     const JpegStream& stream)
{
    // More of the picture than preview and compression differences explain.
    constexpr double kPlainlyMore = 0.02;
    if (plain.empty() || candidate.empty() || plain.size != candidate.image.size
        || plain.type() != candidate.image.type() || cancelled())
        return;
    const cv::Mat shown = previewFor(stream);
    candidate.unlikePreview = shareUnlikePreview(candidate.image, shown);
    if (candidate.unlikePreview <= kPlainlyMore)
        return;
    const double theirs = shareUnlikePreview(plain, shown);
    if (theirs + kPlainlyMore >= candidate.unlikePreview)
        return;
    candidate.image = plain;
    candidate.madeStream.clear();
    candidate.recovery = Recovery::Decoded;
    candidate.fraction = 1.0; // the report takes off what the preview contradicts
    candidate.unlikePreview = theirs;
}

// The share of the picture in front of the first step of `mend` that moves
// its part of the picture by more than a difference that still counts as
// right (8 levels on average over the colours), less the MCUs the damage
// garbled in front of the steps: 1 when no step moves it that much.
static double shareAboveVisibleSteps(const JpegDcMend& mend, const JpegStream& stream, const JpegMcuGrid& grid)
{
    constexpr double kVisibleShift = 8.0;
    qint64 first = -1;
    const std::vector<int> quantSteps = dcQuantSteps(stream);
    for (const JpegDcStep& step : mend.found) {
        if (colourShiftOfLevels(step.amount, step.component, quantSteps) > kVisibleShift
            && (first < 0 || step.mcu < first))
            first = step.mcu;
    }
    if (first < 0)
        return 1.0;
    const qint64 total = qMax<qint64>(1, grid.count());
    return qBound(0.01, double(first - mend.doubtfulMcus) / double(total), 1.0);
}

// Whether `mended` shows the MCU rows from `firstRow` down plainly closer
// to `preview` than `decoded` does.
static bool closerToPreview(const cv::Mat& mended, const cv::Mat& decoded, const cv::Mat& preview,
                            const JpegMcuGrid& grid, int firstRow)
{
    constexpr double kPlainlyCloser = 0.8;
    const cv::Mat perMcu = previewPerMcu(decoded, decoded.rows, preview, grid);
    const int columns = qMin(grid.columns, (decoded.cols + grid.mcuWidth - 1) / grid.mcuWidth);
    const int rows = qMin(grid.rows, (decoded.rows + grid.mcuHeight - 1) / grid.mcuHeight);
    if (perMcu.empty() || perMcu.type() != CV_8UC3 || firstRow >= rows || columns < 1)
        return false;
    const auto distance = [&](const cv::Mat& picture) {
        cv::Mat colour = picture, small, difference;
        if (picture.channels() == 1)
            cv::cvtColor(picture, colour, cv::COLOR_GRAY2BGR);
        cv::resize(colour, small, cv::Size(columns, rows), 0, 0, cv::INTER_AREA);
        const cv::Rect below(0, firstRow, columns, rows - firstRow);
        cv::absdiff(small(below), perMcu(below), difference);
        const cv::Scalar mean = cv::mean(difference);
        return mean[0] + mean[1] + mean[2];
    };
    return distance(mended) < kPlainlyCloser * distance(decoded);
}

bool JpegStructureRepair::mendLevelSteps(JpegCandidate& candidate, const JpegStream& stream)
{
    JpegEntropyLayout layout;
    if (!entropyLayoutFor(stream, stream.frame, stream.huffman, stream.restartInterval, layout))
        return true;
    const JpegMcuGrid grid = mcuGridOf(stream.frame);
    JpegDcMend mend;
    bool readAlready = false;
    if (levelCheck.valid() && levelCheckEntropyPos == stream.entropyPos) {
        mend = levelCheck.get();
        readAlready = !levelCheckStop.load(std::memory_order_relaxed); // stopped part-way: read again
    }
    if (!readAlready)
        mend = mendDcSteps(bytes.constData(), bytes.size(), stream.entropyPos, layout, stream.huffman, grid);
    if (!mend.readsWhole)
        return false;
    if ((mend.steps == 0 && !mend.stoodOut) || cancelled())
        return true;
    // A step in the levels may be an edge of the picture too, and an edge
    // along a row of blocks may hide a step: the pixels on either side of
    // the seam say which, where the levels found none or nothing else can.
    const cv::Mat shown = previewFor(stream);
    if ((mend.steps == 0 || shown.empty()) && mendSeamSteps(candidate, stream, layout, grid, shown))
        return true;
    if (mend.steps == 0)
        return true;
    // Otherwise the photo's own preview says which the rows below it should have.
    if (shown.empty()) {
        // Nothing to tell the two apart: the picture stays as it decoded,
        // and what lies past a step that moves the colours visibly is not
        // counted as right.
        candidate.fraction = qMin(candidate.fraction, shareAboveVisibleSteps(mend, stream, grid));
        return true;
    }
    const QByteArray mended = bytes.left(int(stream.entropyPos)) + mend.data;
    const TurboDecode again = decodeWithTurbo(mended.constData(), mended.size(), 1, context,
                                              imageBytes(candidate.image), 0, candidate.image.channels() == 1);
    memoryFailed = memoryFailed || again.outOfMemory;
    if (again.warnings != 0 || again.image.size != candidate.image.size || again.image.type() != candidate.image.type())
        return true;
    const int firstRow = int(mend.firstMcu / qMax(1, grid.columns) + 1);
    if (!closerToPreview(again.image, candidate.image, shown, grid, firstRow))
        return true;
    candidate.image = again.image;
    candidate.recovery = Recovery::Resynchronised;
    candidate.fraction = qMax(0.0, 1.0 - double(mend.doubtfulMcus) / double(qMax<qint64>(1, grid.count())));
    return true;
}

bool JpegStructureRepair::mendSeamSteps(JpegCandidate& candidate, const JpegStream& stream,
                                        const JpegEntropyLayout& layout, const JpegMcuGrid& grid,
                                        const cv::Mat& preview)
{
    const std::vector<int> quantSteps = dcQuantSteps(stream);
    const JpegDcMend steps = stepsInSeamJumps(seamJumpsOf(candidate.image, layout, grid, quantSteps), grid.columns);
    if (steps.steps == 0 || cancelled())
        return false;
    std::map<qint64, std::vector<int>> shifts;
    for (const JpegDcStep& step : steps.found) {
        std::vector<int>& shift = shifts[step.mcu];
        shift.resize(size_t(layout.componentCount), 0);
        shift[size_t(step.component)] -= step.amount;
    }
    const QByteArray shifted = shiftDcLevels(bytes.constData(), bytes.size(), stream.entropyPos, layout,
                                             stream.huffman, grid.count(), shifts);
    if (shifted.isEmpty())
        return false;
    const QByteArray mended = bytes.left(int(stream.entropyPos)) + shifted;
    const TurboDecode again = decodeWithTurbo(mended.constData(), mended.size(), 1, context,
                                              imageBytes(candidate.image), 0, candidate.image.channels() == 1);
    memoryFailed = memoryFailed || again.outOfMemory;
    if (again.warnings != 0 || again.image.size != candidate.image.size || again.image.type() != candidate.image.type()
        || cancelled())
        return false;
    // The mend must leave the seams smooth, not move a step elsewhere.
    if (stepsInSeamJumps(seamJumpsOf(again.image, layout, grid, quantSteps), grid.columns).steps != 0)
        return false;
    const int firstRow = int(steps.firstMcu / qMax(1, grid.columns) + 1);
    if (!preview.empty() && !closerToPreview(again.image, candidate.image, preview, grid, firstRow))
        return false;
    candidate.image = again.image;
    candidate.recovery = Recovery::Resynchronised;
    candidate.fraction = qMax(0.0, 1.0 - double(steps.doubtfulMcus) / double(qMax<qint64>(1, grid.count())));
    return true;
}

void JpegStructureRepair::noteDamage(JpegCandidate& candidate, const JpegStream& stream)
{
    candidate.metDamage = true;
    candidate.damagedStreamStart = stream.start;
    candidate.damagedStreamPixels = framePixels(stream.frame);
}

double JpegStructureRepair::reportedFraction(const JpegCandidate& candidate)
{
    if (!candidate.metDamage || candidate.empty() || candidate.fraction <= 0.0 || cancelled())
        return candidate.fraction;
    const double unlike =
        candidate.unlikePreview >= 0.0
            ? candidate.unlikePreview
            : shareUnlikePreview(candidate.image, previewFor(candidate.damagedStreamStart, candidate.damagedStreamPixels));
    return qMax(0.01, candidate.fraction - unlike);
}

JpegCandidate JpegStructureRepair::completeCarved(const cv::Mat& carved, qint64 pos, qint64 end)
{
    JpegCandidate candidate;
    candidate.image = carved;
    candidate.recovery = Recovery::Carved;
    candidate.order = JpegCandidateOrder::Carved;
    if (carved.empty())
        return candidate;
    streams();
    const JpegStream* stream = streamAt(pos);
    if (stream == nullptr || !stream->hasSoi || stream->end != end || !stream->frameUsable()
        || !stream->readableScan())
        return candidate;
    candidate.orientation = orientationOf(*stream);
    candidate.recordedSize = QSize(stream->frame.width, stream->frame.height);
    if (!scanLooksDamaged(bytes.constData(), *stream))
        return candidate;
    const cv::Mat& stored = carved;
    if (stored.cols != stream->frame.width || stored.rows != stream->frame.height)
        return candidate;
    const QByteArray header = bytes.mid(int(stream->start), int(stream->entropyPos - stream->start));
    const cv::Mat completed = completeStored(stored, header, *stream, stream->frame, stream->huffman,
                                             stream->restartInterval, candidate.fraction);
    candidate.image = completed;
    noteDamage(candidate, *stream);
    return candidate;
}

JpegCandidate JpegStructureRepair::decodeStream(const QByteArray& stream, qint64 entropyOffset,
                                                const JpegStream& original, const JpegFrameHeader& frame,
                                                const JpegHuffmanSet& tables, int restartInterval,
                                                Recovery recovery, int order, qint64 keptBytes, bool measure,
                                                const QSize& trimTo)
{
    JpegCandidate candidate;
    const TurboDecode decoded = decodeWithTurbo(stream.constData(), stream.size(), 1, context, keptBytes);
    memoryFailed = memoryFailed || decoded.outOfMemory;
    if (decoded.image.empty())
        return candidate;
    cv::Mat image = decoded.image;
    double fraction = 1.0;
    if (measure || decoded.warnings > 0)
        image = completeStored(image, stream.left(int(entropyOffset)), original, frame, tables, restartInterval,
                               fraction);
    if (fraction <= 0.0)
        return candidate;
    image = trimPadding(image, trimTo);
    candidate.image = image;
    candidate.orientation = orientationOf(original);
    candidate.recovery = recovery;
    candidate.fraction = fraction;
    candidate.order = order;
    if (measure || decoded.warnings > 0)
        noteDamage(candidate, original);
    return candidate;
}

void JpegStructureRepair::tryCandidates(JpegCandidate& best)
{
    const char* data = bytes.constData();
    const qint64 size = bytes.size();
    const std::function<bool()> stop = [this] { return cancelled(); };
    for (const JpegStream& s : streams()) {
        if (cancelled())
            break;
        // An Exif thumbnail is the photo's thumbnail, not a picture of its own.
        if (!s.reachedScan() || s.embedded)
            continue;
        JpegCandidate candidate;
        bool tryRebuild = true;
        if (s.frameUsable()) {
            const bool readable = s.readableScan();
            const qint64 claimed = framePixels(s.frame);
            if (claimed <= best.pixelsFromFile() && claimed <= kMaxDecodePixels)
                continue; // cannot beat what is there, even whole
            const QByteArray whole = streamBytes(bytes, s);
            const Recovery recovery = s.hasSoi ? Recovery::Walked : Recovery::StartRestored;
            const int order = s.hasSoi ? JpegCandidateOrder::Walked : JpegCandidateOrder::StartRestored;
            if (readable) {
                const qint64 entropyOffset = s.entropyPos - s.start + (s.hasSoi ? 0 : 2);
                candidate = decodeStream(whole, entropyOffset, s, s.frame, s.huffman, s.restartInterval, recovery,
                                         order, imageBytes(best.image), scanLooksDamaged(data, s));
            } else {
                // Progressive, 12-bit and other streams keep the plain decode.
                const DecodeOutcome decoded =
                    ::decodeCandidate(whole.constData(), whole.size(), DecodeColour, context, imageBytes(best.image));
                memoryFailed = memoryFailed || decoded.failure == DecodeFailure::OutOfMemory;
                candidate.image = decoded.image;
                candidate.recovery = recovery;
                candidate.order = order;
                candidate.orientation = orientationOf(s);
            }
            if (s.hasSoi) {
                candidate.streamStart = s.start;
                candidate.streamEnd = s.end;
            }
            candidate.recordedSize = QSize(s.frame.width, s.frame.height);
            // A frame that decodes whole needs no rebuilding; a cut stream
            // cannot say its size by its MCUs.
            tryRebuild = readable && s.endsWithEoi && (candidate.empty() || candidate.fraction < 1.0);
        }
        if (tryRebuild && s.scan.sequential() && ownTablesFor(s) && anyQuantTable(s)) {
            JpegFrameGuess guess;
            if (rebuildFrame(data, size, s, s.huffman, s.restartInterval, guess, stop)
                && framePixels(guess.frame) > best.pixelsFromFile()) {
                const QByteArray rebuilt = assembleStream(data, size, s, true, frameSegment(guess.frame));
                JpegCandidate c = decodeStream(rebuilt, entropyOffsetIn(rebuilt, s), s, guess.frame, s.huffman,
                                               guess.restartInterval, Recovery::FrameRebuilt,
                                               JpegCandidateOrder::FrameRebuilt, imageBytes(best.image), false,
                                               guess.trimmedSize);
                c.recordedSize = rebuiltRecordedSize(c, s);
                if (c.beats(candidate))
                    candidate = c;
            }
        } else if (tryRebuild && s.scan.sequential()) {
            JpegSynthesis synthesis;
            const bool made = ownTablesFor(s) ? synthesiseQuantTables(data, size, s, synthesis, stop)
                                              : synthesiseHeader(data, size, s, synthesis, stop);
            if (made && framePixels(synthesis.guess.frame) > best.pixelsFromFile()) {
                const JpegHuffmanSet tables = ownTablesFor(s) ? s.huffman : JpegStandardTables::set();
                JpegCandidate c = decodeStream(synthesis.stream, entropyOffsetIn(synthesis.stream, s), s,
                                               synthesis.guess.frame, tables,
                                               synthesis.guess.restartInterval, Recovery::HeaderSynthesised,
                                               JpegCandidateOrder::HeaderSynthesised, imageBytes(best.image), false,
                                               synthesis.guess.trimmedSize);
                c.approximateColours = !c.empty();
                c.recordedSize = rebuiltRecordedSize(c, s);
                if (c.beats(candidate))
                    candidate = c;
            }
        }
        if (candidate.beats(best))
            best = candidate;
    }
}
