#include "jpeg_quant_estimate.h"

#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The example tables of annex K (K.1 luminance, K.2 chrominance), natural order.
const int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                            14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                            18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                            49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                              24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The share of blocks whose average may still fall outside the pixel range
// at the chosen quality (a stray block of damaged data).
constexpr double kOutsideShare = 0.0001;

int scaled(int base, int quality)
{
    quality = qBound(1, quality, 100);
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    return qBound(1, (base * scale + 50) / 100, 255);
}

// The DC levels of a scan, `perMcu` per MCU, the first `luma` of the first
// component.
struct DcLevels
{
    const QVector<qint16>& levels;
    int luma;
    int perMcu;
};

// The luminance DC levels that bound the picture's range once the `allowed`
// most extreme ones on either side are left out (stray blocks of damaged data).
struct LevelRange
{
    int low = 0;
    int high = 0;
};

LevelRange levelRange(const DcLevels& dc, qint64 allowed)
{
    QVector<int> levels;
    const qint64 mcus = dc.levels.size() / dc.perMcu;
    levels.reserve(int(mcus * dc.luma));
    for (qint64 m = 0; m < mcus; ++m) {
        for (int b = 0; b < dc.luma; ++b)
            levels.append(dc.levels[int(m * dc.perMcu + b)]);
    }
    LevelRange range;
    if (levels.isEmpty())
        return range;
    const int k = int(qMin<qint64>(allowed, levels.size() - 1));
    std::nth_element(levels.begin(), levels.begin() + k, levels.end());
    range.low = levels[k];
    std::nth_element(levels.begin(), levels.end() - 1 - k, levels.end());
    range.high = levels[levels.size() - 1 - k];
    return range;
}

// True when every block average lies in the pixel range with `step` as the
// table's DC entry: an average is 128 + level x step / 8, which the level's
// rounding may move by step / 16.
bool averagesInRange(const LevelRange& range, int step)
{
    const double margin = step / 16.0 + 0.5;
    return 128.0 + range.high * step / 8.0 <= 255.0 + margin && 128.0 + range.low * step / 8.0 >= -margin;
}

// How much rougher than a quality its neighbours must be for a dip to count.
constexpr double kSharpDip = 0.15;

// The luminance table of `quality` with `dcStep` as its DC entry, natural order.
QVector<double> acTable(int quality, int dcStep)
{
    QVector<double> table(64);
    for (int i = 0; i < 64; ++i)
        table[i] = scaled(kLuminance[i], quality);
    table[0] = dcStep;
    return table;
}

// cos((2x + 1) u pi / 16) scaled as the inverse DCT takes it.
struct IdctBasis
{
    double value[8][8]; // [x][u]
    IdctBasis()
    {
        for (int x = 0; x < 8; ++x) {
            for (int u = 0; u < 8; ++u)
                value[x][u] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2.0 * std::cos((2 * x + 1) * u * M_PI / 16.0);
        }
    }
};

// Only the lowest frequencies are looked at: the smooth part of a picture,
// which continues across a seam, and not its texture, which does not.
constexpr int kSmoothFrequencies = 3;

// Column `x` of a block's smooth part (level-shifted), dequantised with `table`.
void pixelColumn(const qint16* coefficients, const QVector<double>& table, int x, double* out)
{
    static const IdctBasis basis;
    double g[kSmoothFrequencies];
    for (int v = 0; v < kSmoothFrequencies; ++v) {
        double sum = 0;
        for (int u = 0; u < kSmoothFrequencies; ++u)
            sum += basis.value[x][u] * coefficients[v * 8 + u] * table[v * 8 + u];
        g[v] = sum;
    }
    for (int y = 0; y < 8; ++y) {
        double sum = 0;
        for (int v = 0; v < kSmoothFrequencies; ++v)
            sum += basis.value[y][v] * g[v];
        out[y] = sum;
    }
}

// How far the step across each pair's seam departs from the gradients on
// both sides of it, summed over the pairs' rows.
double seamRoughness(const QVector<qint16>& pairs, const QVector<double>& table)
{
    double total = 0;
    for (int p = 0; p + 128 <= pairs.size(); p += 128) {
        const qint16* left = pairs.constData() + p;
        const qint16* right = left + 64;
        double l6[8], l7[8], r0[8], r1[8];
        pixelColumn(left, table, 6, l6);
        pixelColumn(left, table, 7, l7);
        pixelColumn(right, table, 0, r0);
        pixelColumn(right, table, 1, r1);
        for (int y = 0; y < 8; ++y)
            total += std::abs((r0[y] - l7[y]) - 0.5 * ((l7[y] - l6[y]) + (r1[y] - r0[y])));
    }
    return total;
}

} // namespace

JpegQuantTable scaledQuantTable(bool chrominance, int quality)
{
    JpegQuantTable table;
    for (int k = 0; k < 64; ++k)
        table.values[k] = quint16(scaled((chrominance ? kChrominance : kLuminance)[kJpegZigzag[k]], quality));
    table.defined = true;
    return table;
}

JpegQualityEstimate estimateQuality(const QVector<qint16>& dcLevels, int blocksPerMcu, int lumaBlocks,
                                    const QVector<qint16>& lumaPairs)
{
    JpegQualityEstimate estimate;
    if (lumaBlocks < 1 || lumaBlocks > blocksPerMcu || dcLevels.size() < blocksPerMcu)
        return estimate;
    const DcLevels dc{dcLevels, lumaBlocks, blocksPerMcu};
    const qint64 mcus = dcLevels.size() / blocksPerMcu;
    const LevelRange range = levelRange(dc, qint64(std::floor(double(mcus) * lumaBlocks * kOutsideShare)));
    // The coarsest DC step (the lowest quality) that keeps the luminance
    // averages in range: a light highlight or a deep shadow is what most
    // photos hold, so that step is usually the one the camera used.
    int first = 1;
    while (first < 100 && !averagesInRange(range, scaled(kLuminance[0], first)))
        ++first;
    estimate.dcStep = scaled(kLuminance[0], first);
    int last = first;
    while (last < 100 && scaled(kLuminance[0], last + 1) == estimate.dcStep)
        ++last;
    estimate.quality = (first + last) / 2;

    // The AC entries: by default the middle of those qualities. The seams
    // between side-by-side blocks lean towards finer AC steps as a rule, but
    // where the camera used one of these tables exactly, its rounding shows
    // as a sharp dip of their roughness: such a dip wins.
    if (lumaPairs.size() >= 128) {
        const int low = qMax(1, first - 1), high = qMin(100, last + 1);
        QVector<double> roughness;
        for (int quality = low; quality <= high; ++quality)
            roughness.append(seamRoughness(lumaPairs, acTable(quality, estimate.dcStep)));
        double deepest = kSharpDip;
        for (int quality = qMax(first, low + 1); quality <= qMin(last, high - 1); ++quality) {
            const int i = quality - low;
            const double neighbours = qMin(roughness[i - 1], roughness[i + 1]);
            if (roughness[i] > 0 && neighbours / roughness[i] - 1.0 > deepest) {
                deepest = neighbours / roughness[i] - 1.0;
                estimate.quality = quality;
            }
        }
    }
    return estimate;
}

JpegQuantTable JpegQualityEstimate::luminance() const
{
    JpegQuantTable table = scaledQuantTable(false, quality);
    table.values[0] = quint16(qBound(1, dcStep, 255));
    return table;
}

JpegQuantTable JpegQualityEstimate::chrominance() const
{
    return scaledQuantTable(true, quality);
}

QByteArray quantSegment(int id, const JpegQuantTable& table)
{
    QByteArray segment;
    segment.append(char(0xFF)).append(char(JpegMarker::DQT));
    segment.append(char(0)).append(char(67));
    segment.append(char(id & 0x0F));
    for (quint16 value : table.values)
        segment.append(char(qBound<quint16>(1, value, 255)));
    return segment;
}
