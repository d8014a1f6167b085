#include "jpeg_quant_estimate.h"

#include <QVector>

#include <cmath>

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

// A block average may pass the pixel range by this much (DC rounding).
constexpr double kRangeMargin = 3.0;
// The share of blocks that may still fall outside at the chosen quality.
constexpr double kOutsideShare = 0.0002;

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

// How many block averages leave the pixel range at `quality`.
qint64 blocksOutside(const DcLevels& sink, int quality)
{
    const double lumaStep = scaled(kLuminance[0], quality) / 8.0;
    const double chromaStep = scaled(kChrominance[0], quality) / 8.0;
    const bool colour = sink.perMcu >= sink.luma + 2;
    qint64 outside = 0;
    const qint64 mcus = sink.levels.size() / sink.perMcu;
    const double low = -kRangeMargin, high = 255.0 + kRangeMargin;
    for (qint64 m = 0; m < mcus; ++m) {
        const qint16* level = sink.levels.constData() + m * sink.perMcu;
        const double cb = colour ? level[sink.luma] * chromaStep : 0.0;
        const double cr = colour ? level[sink.luma + 1] * chromaStep : 0.0;
        for (int b = 0; b < sink.luma; ++b) {
            const double y = 128.0 + level[b] * lumaStep;
            const double red = y + 1.402 * cr;
            const double green = y - 0.344136 * cb - 0.714136 * cr;
            const double blue = y + 1.772 * cb;
            if (red < low || red > high || green < low || green > high || blue < low || blue > high)
                ++outside;
        }
    }
    return outside;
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

int estimateQuality(const QVector<qint16>& dcLevels, int blocksPerMcu, int lumaBlocks)
{
    if (lumaBlocks < 1 || lumaBlocks > blocksPerMcu || dcLevels.size() < blocksPerMcu)
        return 0;
    const DcLevels sink{dcLevels, lumaBlocks, blocksPerMcu};
    const qint64 mcus = dcLevels.size() / blocksPerMcu;
    const qint64 allowed = qint64(std::floor(double(mcus) * lumaBlocks * kOutsideShare));
    // Coarser tables (lower qualities) spread the averages further: the
    // coarsest quality that keeps them in range.
    int low = 1, high = 100;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (blocksOutside(sink, middle) <= allowed)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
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
