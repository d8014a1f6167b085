#include "jpeg_progressive_share.h"

#include "jpeg_entropy.h"
#include "jpeg_turbo_decode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kArea = 16;
constexpr double kRightDifference = 8.0;
// The mean absolute value of a normal spread over its standard deviation.
constexpr double kMeanOverDeviation = 0.8;
constexpr int kMaxMissingBits = 10;
// The least share a picture with every component's levels is given.
constexpr double kLevelsOnly = 0.01;
// The squared error over a block whose level never arrived: off by about
// half the range, 64 levels at each of its 64 pixels.
constexpr double kLostLevel = 64.0 * 64.0 * 64.0;
// Blocks of one class a band needs for its own statistics.
constexpr qint64 kBandBlocks = 64;
// Values reaching twice the precision that arrived needed to tell the shape
// of a band's spread, and the shapes it may take.
constexpr qint64 kShapeValues = 5;
constexpr double kMinShape = 0.3;
constexpr double kMaxShape = 1.5;

// The expected square (in quantiser steps) of a coefficient read as zero
// with its low `a` bits missing, when a share `nonzero` of its band reads as
// nonzero at that precision. The band's values are taken to spread as
// P(|t| >= s) = exp(-(s / w)^shape) (shape 1 a Laplacian, 2 a normal
// spread), which the share fixes at s = 2^a - 1/2; below that lie the
// values a zero may hide. Where more than one bit is missing, a zero is
// taken to hide a value no more often than a one-bit gap allows (the cube
// root of the share): a sparse band's values gather at zero more tightly
// than such a spread's tail says.
double expectedSquareOfZero(int a, double nonzero, double shape)
{
    const double g = std::clamp(nonzero, 1e-6, 0.999);
    const int n = 1 << a;
    const double logShare = std::log(g);
    const auto atLeast = [&](double m) { return std::exp(logShare * std::pow((m - 0.5) / (n - 0.5), shape)); };
    double sum = 0, hidden = 0;
    for (int m = 1; m < n; ++m) {
        const double p = atLeast(m) - atLeast(m + 1);
        sum += double(m) * m * p;
        hidden += p;
    }
    hidden /= 1.0 - g;
    sum /= 1.0 - g;
    const double most = a > 1 ? std::cbrt(g) : 1.0;
    return hidden > most ? sum * most / hidden : sum;
}

// The shape of a band's spread, from how often it reaches the precision
// that arrived (`nonzero`) and twice that (`coarser`) among `counted`
// values; 1 (a Laplacian) where too few values tell.
double spreadShape(qint64 nonzero, qint64 coarser, qint64 counted, int a)
{
    if (coarser < kShapeValues || nonzero < 4 * kShapeValues || nonzero >= counted)
        return 1.0;
    const double g = double(nonzero) / double(counted), coarse = double(coarser) / double(counted);
    const double n = double(1 << a);
    const double shape = std::log(std::log(coarse) / std::log(g)) / std::log((2 * n - 0.5) / (n - 0.5));
    return std::isfinite(shape) ? std::clamp(shape, kMinShape, kMaxShape) : 1.0;
}

// The expected square of the low `a` bits of a nonzero coefficient.
double expectedSquareOfLowBits(int a)
{
    const double n = double(1 << a);
    return (n - 1) * (2 * n - 1) / 6.0;
}

class ShareEstimate
{
public:
    ShareEstimate(const QVector<JpegCoefficientPlane>& planes, const JpegLastScan& last,
                  const QVector<ProgressiveScanEnd>& ended)
        : planes(planes), last(last), ended(ended)
    {
    }

    double share()
    {
        int bits[4][64];
        for (int c = 0; c < planes.size() && c < 4; ++c)
            std::copy(planes[c].bitsMissing, planes[c].bitsMissing + 64, bits[c]);
        const double most = mostRightByArrivedBands(bits, qMin(4, int(planes.size())));
        if (most <= 0.0)
            return 0.0;
        for (int c = 0; c < planes.size(); ++c) {
            findReach(c);
            findPatterns(c);
            bandStatistics(c);
            blockVariances(c);
        }
        const double areas = areaShare();
        // With every level there, the picture is there, however soft: it
        // is never counted as nothing.
        return areas < 0 ? areas : qBound(kLevelsOnly, areas, most);
    }

private:
    // The bits missing in a run of blocks (raster order, from `from` on):
    // the decoder's count, and more past where a scan stopped short.
    struct Pattern
    {
        qint64 from = 0;
        int bits[64] = {};
        QVector<int> missing; // coefficients with bits missing
        QVector<int> arrived; // AC coefficients with something there
        bool anyNever = false;
    };

    // The runs of component `c`'s blocks that lack the same bits.
    void findPatterns(int c)
    {
        const JpegCoefficientPlane& plane = planes[c];
        const qint64 blocks = qint64(plane.widthInBlocks) * plane.heightInBlocks;
        struct Short
        {
            qint64 from;
            int ss, se, ah;
        };
        QVector<Short> stops;
        if (reach[c] < blocks)
            stops.append({reach[c], last.ss, last.se, last.ah});
        for (const ProgressiveScanEnd& scan : ended) {
            if ((scan.componentIds & (1u << (plane.id % 32))) != 0)
                stops.append({qint64(scan.reached * double(blocks)), qBound(0, scan.ss, 63),
                              qBound(0, scan.se, 63), scan.ah});
        }
        QVector<qint64> starts{0};
        for (const Short& stop : stops)
            starts.append(qBound<qint64>(0, stop.from, blocks));
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        QVector<Pattern> runs;
        for (qint64 from : starts) {
            Pattern run;
            run.from = from;
            std::copy(plane.bitsMissing, plane.bitsMissing + 64, run.bits);
            for (const Short& stop : stops) {
                if (from < stop.from)
                    continue;
                for (int k = stop.ss; k <= stop.se; ++k)
                    run.bits[k] = stop.ah == 0 || run.bits[k] < 0 ? -1 : qMax(run.bits[k], stop.ah);
            }
            for (int k = 0; k < 64; ++k) {
                if (run.bits[k] != 0)
                    run.missing.append(k);
                if (k > 0 && run.bits[k] >= 0)
                    run.arrived.append(k);
                run.anyNever = run.anyNever || run.bits[k] < 0;
            }
            runs.append(run);
        }
        patterns.append(runs);
    }

    // The run of component `c`'s blocks that block `index` is in, from
    // `run` on (blocks are visited in order).
    int runOf(int c, qint64 index, int run) const
    {
        const QVector<Pattern>& runs = patterns[c];
        while (run + 1 < runs.size() && index >= runs[run + 1].from)
            ++run;
        return run;
    }

    // Where the data ran out inside the last scan: the block after the
    // last one that holds what that scan adds (for a first scan a nonzero
    // value in its band, for a refinement the bit it refines).
    void findReach(int c)
    {
        const JpegCoefficientPlane& plane = planes[c];
        const qint64 blocks = qint64(plane.widthInBlocks) * plane.heightInBlocks;
        reach.append(blocks);
        if (!last.dataRanOut || !last.components.contains(c))
            return;
        qint64 lastSeen = -1;
        for (int y = plane.heightInBlocks - 1; y >= 0 && lastSeen < 0; --y) {
            const qint16* row = plane.blockRow(y);
            for (int x = plane.widthInBlocks - 1; x >= 0 && lastSeen < 0; --x) {
                const qint16* block = row + 64 * x;
                for (int k = last.ss; k <= last.se; ++k) {
                    const int value = block[kJpegZigzag[k]];
                    if (last.ah == 0 ? value != 0 : ((std::abs(value) >> last.al) & 1) != 0) {
                        lastSeen = qint64(y) * plane.widthInBlocks + x;
                        break;
                    }
                }
            }
        }
        reach[c] = lastSeen + 1;
    }

    // A block's activity: how many of its AC coefficients read as nonzero.
    static int activityClass(const qint16* block)
    {
        int nonzero = 0;
        for (int k = 1; k < 64; ++k)
            nonzero += block[k] != 0 ? 1 : 0;
        return nonzero == 0 ? 0 : nonzero <= 2 ? 1 : nonzero <= 5 ? 2 : nonzero <= 10 ? 3 : nonzero <= 20 ? 4 : 5;
    }
    static int bandGroup(int k)
    {
        return k <= 2 ? 0 : k <= 5 ? 1 : k <= 9 ? 2 : k <= 20 ? 3 : k <= 35 ? 4 : 5;
    }

    // Per activity class and band: the expected squared error (in pixel
    // units over a block) of a coefficient read as zero. How often a zero
    // hid a small value depends on how busy the block is, so the spread is
    // fitted among blocks alike (by class, and by band where it has blocks
    // enough, else by group of bands). Blocks with no AC coefficient left
    // have no spread to fit: theirs is carried on from the two least busy
    // classes.
    void bandStatistics(int c)
    {
        const JpegCoefficientPlane& plane = planes[c];
        qint64 nonzero[kClasses][kGroups] = {}, counted[kClasses][kGroups] = {}, blocks[kClasses] = {};
        qint64 bandNonzero[kClasses][64] = {}, bandCounted[kClasses][64] = {};
        qint64 coarser[kClasses][kGroups] = {}, bandCoarser[kClasses][64] = {}; // reaching twice the precision
        // At the precision the last scan started from, over every block: the
        // statistics of the blocks it never reached.
        qint64 coarseNonzero[kClasses][64] = {};
        // Per coefficient: its group, and the shifts that tell whether a
        // value reaches twice the precision that arrived, and the precision
        // the last scan started from.
        int group[64], twiceShift[64];
        const int coarseShift = qBound(0, last.ah, kMaxMissingBits);
        for (int k = 1; k < 64; ++k) {
            group[k] = bandGroup(k);
            twiceShift[k] = qBound(0, plane.bitsMissing[k], kMaxMissingBits) + 1;
        }
        int run = 0;
        QVector<quint8> classes(plane.widthInBlocks * plane.heightInBlocks);
        for (int y = 0; y < plane.heightInBlocks; ++y) {
            const qint16* row = plane.blockRow(y);
            for (int x = 0; x < plane.widthInBlocks; ++x) {
                const qint64 index = qint64(y) * plane.widthInBlocks + x;
                const qint16* block = row + 64 * x;
                const int cls = activityClass(block);
                classes[int(index)] = quint8(cls);
                ++blocks[cls];
                run = runOf(c, index, run);
                for (int k : patterns[c][run].arrived) {
                    const int value = std::abs(int(block[kJpegZigzag[k]]));
                    const int nonzeroValue = value != 0 ? 1 : 0;
                    const int reachesTwice = (value >> twiceShift[k]) != 0 ? 1 : 0;
                    bandNonzero[cls][k] += nonzeroValue;
                    ++bandCounted[cls][k];
                    bandCoarser[cls][k] += reachesTwice;
                    coarseNonzero[cls][k] += (value >> coarseShift) != 0 ? 1 : 0;
                }
            }
        }
        for (int cls = 0; cls < kClasses; ++cls) {
            for (int k = 1; k < 64; ++k) {
                nonzero[cls][group[k]] += bandNonzero[cls][k];
                counted[cls][group[k]] += bandCounted[cls][k];
                coarser[cls][group[k]] += bandCoarser[cls][k];
            }
        }
        Bands bands;
        bands.classes = classes;
        for (int k = 0; k < 64; ++k) {
            const double step = plane.quant[kJpegZigzag[k]];
            const int a = std::clamp(plane.bitsMissing[k], 0, kMaxMissingBits);
            bands.lowBits[k] = a > 0 ? step * step * expectedSquareOfLowBits(a) : 0.0;
            for (int cls = 1; cls < kClasses; ++cls) {
                // The band's own statistics where it has blocks enough to tell, else its group's.
                const int g = bandGroup(qMax(1, k));
                const bool own = bandCounted[cls][k] >= kBandBlocks;
                const qint64 n = own ? bandNonzero[cls][k] : nonzero[cls][g];
                const qint64 twice = own ? bandCoarser[cls][k] : coarser[cls][g];
                const qint64 all = own ? bandCounted[cls][k] : counted[cls][g];
                bands.nonzeroShare[cls][k] = all > 0 ? double(n) / double(all) : 0.0;
                bands.shape[cls][k] = spreadShape(n, twice, all, qMax(1, a));
                bands.zero[cls][k] =
                    a > 0 ? step * step * expectedSquareOfZero(a, bands.nonzeroShare[cls][k], bands.shape[cls][k]) : 0.0;
            }
            // The least busy blocks: on from classes 1 and 2, never above class 1.
            const double one = bands.zero[1][k], two = bands.zero[2][k];
            bands.zero[0][k] = blocks[1] > 0 && blocks[2] > 0 ? std::clamp(2 * one - two, 0.0, one) : one / 2;
            bands.nonzeroShare[0][k] = bands.nonzeroShare[1][k] / 2;
            bands.shape[0][k] = 1.0;
            // Blocks the last scan never reached lack its bits as well.
            const int unreached = qBound(1, last.ah, kMaxMissingBits);
            for (int cls = 0; cls < kClasses; ++cls) {
                const double coarseShare =
                    bandCounted[cls][k] > 0 ? double(coarseNonzero[cls][k]) / double(bandCounted[cls][k]) : 0.0;
                bands.unreachedZero[cls][k] = step * step * expectedSquareOfZero(unreached, coarseShare, 1.0);
            }
            bands.unreachedLowBits[k] = step * step * expectedSquareOfLowBits(unreached);
            // A level has no zeros to hide values: its low bits are all that is missing.
            if (k == 0) {
                for (int cls = 0; cls < kClasses; ++cls) {
                    bands.zero[cls][k] = bands.lowBits[k];
                    bands.unreachedZero[cls][k] = bands.unreachedLowBits[k];
                }
            }
        }
        this->bands.append(bands);
    }

    // A band's frequency: the length of (u, v), its place in the block.
    static double frequency(int k)
    {
        const int natural = kJpegZigzag[k];
        const int u = natural % 8, v = natural / 8;
        return std::sqrt(double(u * u + v * v));
    }

    // How strong the block's detail is: the energy of its AC coefficients
    // that arrived, each times its frequency, averaged. A block's detail
    // falls off about as one over the frequency (flatter than a whole
    // picture's spectrum: texture and noise are nearly white).
    double spectrumLevel(int c, const qint16* block, const Pattern& pattern) const
    {
        const JpegCoefficientPlane& plane = planes[c];
        double sum = 0;
        int bands = 0;
        for (int k : pattern.arrived) {
            const double level = double(block[kJpegZigzag[k]]) * plane.quant[kJpegZigzag[k]];
            sum += level * level * frequency(k);
            ++bands;
        }
        return bands > 0 ? sum / bands : 0.0;
    }

    // The expected square of a coefficient none of which arrived: the
    // block's level over the band's frequency.
    static double neverArrived(double spectrum, int k)
    {
        return k == 0 ? kLostLevel : spectrum / frequency(k);
    }

    // The expected error variance of each block's pixels.
    void blockVariances(int c)
    {
        const JpegCoefficientPlane& plane = planes[c];
        const Bands& band = bands[c];
        QVector<float> variance(plane.widthInBlocks * plane.heightInBlocks, 0.0f);
        int run = 0;
        for (int y = 0; y < plane.heightInBlocks; ++y) {
            const qint16* row = plane.blockRow(y);
            for (int x = 0; x < plane.widthInBlocks; ++x) {
                const qint64 index = qint64(y) * plane.widthInBlocks + x;
                run = runOf(c, index, run);
                const Pattern& pattern = patterns[c][run];
                const int cls = band.classes[int(index)];
                const qint16* block = row + 64 * x;
                const double spectrum = pattern.anyNever ? spectrumLevel(c, block, pattern) : 0.0;
                double sum = 0;
                for (int k : pattern.missing) {
                    const int a = pattern.bits[k];
                    const bool zero = block[kJpegZigzag[k]] == 0;
                    if (a < 0)
                        sum += neverArrived(spectrum, k);
                    else if (a == plane.bitsMissing[k])
                        sum += zero ? band.zero[cls][k] : band.lowBits[k];
                    else // a refinement the block never got
                        sum += zero ? band.unreachedZero[cls][k] : band.unreachedLowBits[k];
                }
                variance[int(index)] = float(sum / 64.0);
            }
        }
        variances.append(variance);
    }

    // The mean of component `c`'s block variances over the picture's area.
    double areaVariance(int c, int ax, int ay, int maxH, int maxV) const
    {
        const JpegCoefficientPlane& plane = planes[c];
        const int scaleX = qMax(1, maxH / qMax(1, plane.h)), scaleY = qMax(1, maxV / qMax(1, plane.v));
        const int x0 = ax * kArea / scaleX / 8, x1 = ((ax + 1) * kArea - 1) / scaleX / 8;
        const int y0 = ay * kArea / scaleY / 8, y1 = ((ay + 1) * kArea - 1) / scaleY / 8;
        double sum = 0;
        int count = 0;
        for (int y = y0; y <= qMin(y1, plane.heightInBlocks - 1); ++y) {
            for (int x = x0; x <= qMin(x1, plane.widthInBlocks - 1); ++x) {
                sum += variances[c][y * plane.widthInBlocks + x];
                ++count;
            }
        }
        return count > 0 ? sum / count : 0.0;
    }

    double areaShare() const
    {
        int maxH = 1, maxV = 1;
        for (const JpegCoefficientPlane& plane : planes) {
            maxH = qMax(maxH, plane.h);
            maxV = qMax(maxV, plane.v);
        }
        const JpegCoefficientPlane& luma = planes.first();
        const int width = luma.widthInBlocks * 8 * maxH / qMax(1, luma.h);
        const int height = luma.heightInBlocks * 8 * maxV / qMax(1, luma.v);
        const int columns = (width + kArea - 1) / kArea, rows = (height + kArea - 1) / kArea;
        if (columns <= 0 || rows <= 0)
            return -1.0;
        qint64 right = 0;
        for (int ay = 0; ay < rows; ++ay) {
            for (int ax = 0; ax < columns; ++ax) {
                double channels[3];
                const double y = areaVariance(0, ax, ay, maxH, maxV);
                if (planes.size() == 3) {
                    const double cb = areaVariance(1, ax, ay, maxH, maxV);
                    const double cr = areaVariance(2, ax, ay, maxH, maxV);
                    channels[0] = y + 1.402 * 1.402 * cr;
                    channels[1] = y + 0.344 * 0.344 * cb + 0.714 * 0.714 * cr;
                    channels[2] = y + 1.772 * 1.772 * cb;
                } else {
                    double sum = y;
                    for (int c = 1; c < planes.size(); ++c)
                        sum += areaVariance(c, ax, ay, maxH, maxV);
                    channels[0] = channels[1] = channels[2] = sum / planes.size();
                }
                double difference = 0;
                for (double v : channels)
                    difference += kMeanOverDeviation * std::sqrt(v) / 3.0;
                right += difference <= kRightDifference ? 1 : 0;
            }
        }
        return double(right) / double(qint64(columns) * rows);
    }

    static constexpr int kClasses = 6, kGroups = 6;
    struct Bands
    {
        double zero[kClasses][64] = {}, nonzeroShare[kClasses][64] = {}, shape[kClasses][64] = {};
        double unreachedZero[kClasses][64] = {};
        double lowBits[64] = {}, unreachedLowBits[64] = {};
        QVector<quint8> classes; // per block
    };

    const QVector<JpegCoefficientPlane>& planes;
    const JpegLastScan& last;
    const QVector<ProgressiveScanEnd>& ended;
    QVector<qint64> reach;
    QVector<QVector<Pattern>> patterns; // per component
    QVector<Bands> bands;
    QVector<QVector<float>> variances;
};

} // namespace

double mostRightByArrivedBands(const int (*bits)[64], int components)
{
    // The luma's first AC bands (zigzag order), without which blocks are flat.
    constexpr int kFirstBands = 5;
    for (int c = 0; c < components; ++c) {
        if (bits[c][0] < 0)
            return 0.0;
    }
    for (int k = 1; k <= kFirstBands && components > 0; ++k) {
        if (bits[0][k] < 0)
            return 0.5;
    }
    return 1.0;
}

double estimateProgressiveShare(const char* data, qint64 size, RepairContext& context, qint64 keptBytes,
                                const QVector<ProgressiveScanEnd>& ended)
{
    double share = -1.0;
    visitJpegCoefficients(data, size, context, keptBytes,
                          [&](const QVector<JpegCoefficientPlane>& planes, const JpegLastScan& last) {
                              if (!planes.isEmpty())
                                  share = ShareEstimate(planes, last, ended).share();
                          });
    return share;
}
