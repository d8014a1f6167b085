#include "jpeg_frame_rebuild.h"

#include "byte_patterns.h"
#include "byte_reader.h"
#include "repair_context.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// MCUs read to test a sampling guess: wrong guesses fail long before.
constexpr qint64 kTrialMcus = 4096;
// The widest and tallest picture shape a rebuilt size may take.
constexpr double kMaxAspect = 4.0;

using Sampling = QVector<QPair<int, int>>;

// The sampling factors cameras and encoders use, most usual first: 4:2:2,
// 4:2:0, 4:4:4, 4:4:0, 4:1:1.
QVector<Sampling> samplingGuesses(const JpegStream& stream)
{
    const int count = stream.scan.components.size();
    QVector<Sampling> guesses;
    // What the damaged frame header still says comes first.
    if (stream.hasFrame && stream.frame.components.size() == count) {
        Sampling kept;
        for (const JpegScanComponent& s : stream.scan.components) {
            for (const JpegComponent& c : stream.frame.components) {
                if (c.id == s.id && c.horizontalSampling >= 1 && c.horizontalSampling <= 4
                    && c.verticalSampling >= 1 && c.verticalSampling <= 4)
                    kept.append({c.horizontalSampling, c.verticalSampling});
            }
        }
        if (kept.size() == count)
            guesses.append(kept);
    }
    if (count == 1) {
        guesses.append(Sampling{{1, 1}});
    } else if (count == 3) {
        for (const QPair<int, int>& luma : {QPair<int, int>{2, 1}, {2, 2}, {1, 1}, {1, 2}, {4, 1}})
            guesses.append(Sampling{luma, {1, 1}, {1, 1}});
    } else {
        guesses.append(Sampling(count, {1, 1}));
    }
    for (int i = guesses.size() - 1; i > 0; --i) {
        if (guesses.indexOf(guesses[i]) < i)
            guesses.remove(i);
    }
    return guesses;
}

// The quantisation table a component uses: what the damaged header kept when
// that table is defined, else 0 for the first component and 1 (when defined)
// for the others.
int quantTableFor(const JpegStream& stream, int index, int id)
{
    if (stream.hasFrame) {
        for (const JpegComponent& c : stream.frame.components) {
            if (c.id == id && c.quantTable >= 0 && c.quantTable <= 3 && stream.quant[c.quantTable].defined)
                return c.quantTable;
        }
    }
    if (index == 0)
        return 0;
    return stream.quant[1].defined ? 1 : 0;
}

JpegFrameHeader frameWith(const JpegStream& stream, const Sampling& sampling)
{
    JpegFrameHeader frame;
    frame.marker = JpegMarker::SOF0;
    frame.precision = 8;
    for (int i = 0; i < stream.scan.components.size(); ++i) {
        JpegComponent c;
        c.id = stream.scan.components[i].id;
        c.horizontalSampling = stream.scan.components.size() == 1 ? 1 : sampling[i].first;
        c.verticalSampling = stream.scan.components.size() == 1 ? 1 : sampling[i].second;
        c.quantTable = quantTableFor(stream, i, c.id);
        frame.components.append(c);
    }
    return frame;
}

// MCUs between two samples of side-by-side luminance blocks.
constexpr qint64 kPairSpacing = 16;
constexpr int kMaxPairs = 4096;

// Keeps the DC levels of every block and, when asked, the coefficients of a
// sample of horizontally adjacent blocks of the first component: the first
// two of an MCU that holds two across, else the first of two MCUs in a row.
class DcSink : public JpegMcuSink
{
public:
    DcSink(int blocksPerMcu, int lumaAcross, bool samplePairs)
        : blocks(blocksPerMcu), across(lumaAcross), sampling(samplePairs)
    {
    }
    bool mcu(qint64 index, const qint16* coefficients, qint64) override
    {
        for (int b = 0; b < blocks; ++b)
            dc.append(coefficients[64 * b]);
        if (wantsAc(index)) {
            const int count = across >= 2 ? 128 : 64; // both blocks, or the first of this MCU
            for (int i = 0; i < count; ++i)
                pairs.append(coefficients[i]);
        }
        return true;
    }
    bool wantsAc(qint64 index) const override
    {
        if (!sampling || pairs.size() >= kMaxPairs * 128)
            return false;
        return index % kPairSpacing == 0 || (across < 2 && index % kPairSpacing == 1);
    }
    QVector<qint16> dc;
    QVector<qint16> pairs; // 128 coefficients a pair, natural order

private:
    int blocks;
    int across;
    bool sampling;
};

int ceilDiv(int a, int b)
{
    return (a + b - 1) / b;
}

bool sizeFits(int width, int height, const JpegMcuGrid& grid, qint64 mcus)
{
    return width > 0 && height > 0 && qint64(ceilDiv(width, grid.mcuWidth)) * ceilDiv(height, grid.mcuHeight) == mcus;
}

bool plausibleShape(qint64 columns, qint64 rows, const JpegMcuGrid& grid)
{
    if (columns < 1 || rows < 1 || columns * grid.mcuWidth > 65535 || rows * grid.mcuHeight > 65535)
        return false;
    const double aspect = double(columns * grid.mcuWidth) / double(rows * grid.mcuHeight);
    return aspect <= kMaxAspect && aspect >= 1.0 / kMaxAspect;
}

// The size of `mcus` MCUs: the Exif dimensions when they fit, else what the
// damaged frame header kept, else the smoothest arrangement.
QSize chooseSize(const JpegStream& stream, JpegFrameGuess& guess, const JpegMcuGrid& grid, qint64 mcus,
                 int blocksWide, int blocksHigh)
{
    const QSize exif = stream.exifSize;
    guess.exactWidth = guess.exactHeight = true;
    if (sizeFits(exif.width(), exif.height(), grid, mcus))
        return exif;
    if (sizeFits(exif.height(), exif.width(), grid, mcus))
        return exif.transposed();
    if (stream.hasFrame) {
        const int width = stream.frame.width, height = stream.frame.height;
        if (sizeFits(width, height, grid, mcus))
            return QSize(width, height);
        if (height > 0 && mcus % ceilDiv(height, grid.mcuHeight) == 0) {
            const qint64 columns = mcus / ceilDiv(height, grid.mcuHeight);
            guess.exactWidth = false;
            if (plausibleShape(columns, ceilDiv(height, grid.mcuHeight), grid))
                return QSize(int(columns * grid.mcuWidth), height);
        }
        if (width > 0 && mcus % ceilDiv(width, grid.mcuWidth) == 0) {
            const qint64 rows = mcus / ceilDiv(width, grid.mcuWidth);
            guess.exactWidth = true;
            guess.exactHeight = false;
            if (plausibleShape(ceilDiv(width, grid.mcuWidth), rows, grid))
                return QSize(width, int(rows * grid.mcuHeight));
        }
    }
    guess.exactWidth = guess.exactHeight = false;
    const int columns = smoothestColumns(guess.dcLevels, guess.blocksPerMcu, mcus, blocksWide, blocksHigh,
                                         grid.mcuWidth, grid.mcuHeight);
    if (columns <= 0)
        return QSize();
    return QSize(columns * grid.mcuWidth, int(mcus / columns) * grid.mcuHeight);
}

} // namespace

namespace {

// Rows of padding repeat the one above them but for coding noise: their
// mean step is below this share of the picture's usual step.
constexpr double kPaddingStep = 0.5;

// The picture shapes cameras and phones record (width : height, landscape).
const int kShapes[][2] = {{4, 3}, {3, 2}, {16, 9}, {1, 1}, {5, 4}, {16, 10}, {2, 1}, {7, 5}, {5, 3}};

bool standardShape(int width, int height)
{
    for (const auto& shape : kShapes) {
        if (qint64(width) * shape[1] == qint64(height) * shape[0] || qint64(height) * shape[1] == qint64(width) * shape[0])
            return true;
    }
    return false;
}

} // namespace

QSize exactFrameSize(const QSize& padded, const JpegMcuGrid& grid, bool width, bool height)
{
    if (!padded.isValid() || standardShape(padded.width(), padded.height()))
        return padded;
    // An encoder pads a picture to whole MCUs: the picture is up to one MCU
    // less in each direction whose size was not known exactly. The largest
    // such size with a shape cameras record is taken to be the picture's.
    QSize found;
    for (int w = padded.width(); w > padded.width() - (width ? grid.mcuWidth : 1) && w > 0; --w) {
        for (int h = padded.height(); h > padded.height() - (height ? grid.mcuHeight : 1) && h > 0; --h) {
            if (standardShape(w, h) && qint64(w) * h > qint64(found.width()) * found.height())
                found = QSize(w, h);
        }
    }
    return found.isValid() ? found : padded;
}

namespace {

// The mean absolute step between rows `a` and `b` of `image`.
double rowStep(const cv::Mat& image, int a, int b)
{
    return cv::norm(image.row(a), image.row(b), cv::NORM_L1) / double(image.cols * image.channels());
}

// True when the last `count` rows of `image` step less from row to row than
// kPaddingStep of the usual step further up: copies of the row above them.
bool looksPadded(const cv::Mat& image, int count)
{
    if (count <= 0)
        return true;
    if (image.rows < 8 * count + 2)
        return false;
    QVector<double> usual;
    for (int y = image.rows - 8 * count; y < image.rows - count; ++y)
        usual.append(rowStep(image, y, y - 1));
    std::sort(usual.begin(), usual.end());
    double padding = 0;
    for (int y = image.rows - count; y < image.rows; ++y)
        padding += rowStep(image, y, y - 1);
    return padding / count < kPaddingStep * usual[usual.size() / 2];
}

} // namespace

cv::Mat trimPadding(const cv::Mat& image, const QSize& size)
{
    if (image.empty() || !size.isValid() || (size.width() == image.cols && size.height() == image.rows)
        || size.width() > image.cols || size.height() > image.rows)
        return image;
    // Only the strips along the bottom and right edges are looked at.
    const int rows = image.rows - size.height(), columns = image.cols - size.width();
    const int band = qMin(image.rows, 8 * rows + 2);
    if (rows > 0 && !looksPadded(image.rowRange(image.rows - band, image.rows), rows))
        return image;
    if (columns > 0) {
        cv::Mat strip;
        cv::transpose(image.colRange(image.cols - qMin(image.cols, 8 * columns + 2), image.cols), strip);
        if (!looksPadded(strip, columns))
            return image;
    }
    return image(cv::Rect(0, 0, size.width(), size.height())).clone();
}

JpegMcuGrid mcuGridOf(const JpegFrameHeader& frame)
{
    JpegMcuGrid grid;
    int maxH = 1, maxV = 1;
    if (frame.components.size() > 1) {
        for (const JpegComponent& c : frame.components) {
            maxH = qMax(maxH, c.horizontalSampling);
            maxV = qMax(maxV, c.verticalSampling);
        }
    }
    grid.mcuWidth = 8 * maxH;
    grid.mcuHeight = 8 * maxV;
    grid.columns = ceilDiv(qMax(0, frame.width), grid.mcuWidth);
    grid.rows = ceilDiv(qMax(0, frame.height), grid.mcuHeight);
    return grid;
}

bool entropyLayoutFor(const JpegStream& stream, const JpegFrameHeader& frame, const JpegHuffmanSet& tables,
                      int restartInterval, JpegEntropyLayout& layout)
{
    Sampling sampling;
    for (const JpegScanComponent& s : stream.scan.components) {
        bool found = false;
        for (const JpegComponent& c : frame.components) {
            if (c.id == s.id && !found) {
                sampling.append({c.horizontalSampling, c.verticalSampling});
                found = true;
            }
        }
        if (!found)
            return false;
    }
    return makeEntropyLayout(stream.scan, sampling, tables, restartInterval, layout);
}

int smoothestColumns(const QVector<qint16>& dcLevels, int blocksPerMcu, qint64 mcus, int blocksWide,
                     int blocksHigh, int mcuWidth, int mcuHeight)
{
    const int perMcu = blocksPerMcu;
    if (mcus < 2 || blocksWide * blocksHigh < 1 || perMcu < blocksWide * blocksHigh || dcLevels.size() < mcus * perMcu)
        return 0;
    JpegMcuGrid grid;
    grid.mcuWidth = mcuWidth;
    grid.mcuHeight = mcuHeight;
    int best = 0;
    double bestEnergy = 0;
    for (qint64 columns = 1; columns <= mcus; ++columns) {
        if (mcus % columns != 0 || !plausibleShape(columns, mcus / columns, grid))
            continue;
        // The DC step across each boundary between MCU rows: the bottom
        // blocks of one row against the top blocks of the next.
        const qint64 rows = mcus / columns;
        double energy = 0;
        qint64 pairs = 0;
        for (qint64 row = 0; row + 1 < rows; ++row) {
            for (qint64 column = 0; column < columns; ++column) {
                const qint64 upper = (row * columns + column) * perMcu + qint64(blocksHigh - 1) * blocksWide;
                const qint64 lower = ((row + 1) * columns + column) * perMcu;
                for (int b = 0; b < blocksWide; ++b)
                    energy += std::abs(int(dcLevels[int(upper + b)]) - int(dcLevels[int(lower + b)]));
                pairs += blocksWide;
            }
        }
        if (pairs == 0)
            continue;
        energy /= double(pairs);
        if (best == 0 || energy < bestEnergy) {
            best = int(columns);
            bestEnergy = energy;
        }
    }
    return best;
}

bool rebuildFrame(const char* data, qint64 size, const JpegStream& stream, const JpegHuffmanSet& tables,
                  int restartInterval, JpegFrameGuess& guess, const std::function<bool()>& cancelled,
                  bool samplePairs)
{
    guess = JpegFrameGuess();
    if (!stream.reachedScan() || !stream.scan.sequential() || stream.entropyEnd > size)
        return false;
    for (const Sampling& sampling : samplingGuesses(stream)) {
        if (cancelled && cancelled())
            return false;
        JpegFrameHeader frame = frameWith(stream, sampling);
        JpegEntropyLayout layout;
        if (!entropyLayoutFor(stream, frame, tables, restartInterval, layout))
            continue;
        const JpegEntropyOutcome trial = readEntropyData(data, stream.entropyEnd, stream.entropyPos, layout, kTrialMcus);
        if (trial.end != JpegEntropyEnd::Stopped && trial.end != JpegEntropyEnd::Clean)
            continue;
        // The whole scan, keeping the first component's DC levels.
        const int blocksWide = stream.scan.components.size() == 1 ? 1 : sampling[0].first;
        const int blocksHigh = stream.scan.components.size() == 1 ? 1 : sampling[0].second;
        DcSink sink(layout.blocks.size(), blocksWide, samplePairs);
        const JpegEntropyOutcome whole = readEntropyData(data, stream.entropyEnd, stream.entropyPos, layout, -1, &sink);
        // It must be read to the end of its data, and hold more than a few MCUs.
        if (!whole.clean() || whole.endPos < stream.entropyEnd || whole.mcus < 4)
            continue;
        guess.data = whole;
        guess.restartInterval = qMax(0, whole.restartInterval);
        guess.dcLevels = sink.dc;
        guess.lumaPairs = sink.pairs;
        guess.lumaPairs.resize(guess.lumaPairs.size() / 128 * 128);
        guess.blocksPerMcu = layout.blocks.size();
        guess.lumaBlocks = blocksWide * blocksHigh;
        JpegMcuGrid grid = mcuGridOf(frame);
        const QSize chosen = chooseSize(stream, guess, grid, whole.mcus, blocksWide, blocksHigh);
        if (!chosen.isValid())
            continue;
        frame.width = chosen.width();
        frame.height = chosen.height();
        guess.frame = frame;
        guess.trimmedSize = exactFrameSize(chosen, grid, !guess.exactWidth, !guess.exactHeight);
        return true;
    }
    guess = JpegFrameGuess();
    return false;
}

QByteArray frameSegment(const JpegFrameHeader& frame)
{
    const int count = frame.components.size();
    const int length = 8 + 3 * count;
    QByteArray segment;
    segment.append(char(0xFF)).append(char(JpegMarker::SOF0));
    segment.append(char(length >> 8)).append(char(length & 0xFF));
    segment.append(char(8));
    segment.append(char(frame.height >> 8)).append(char(frame.height & 0xFF));
    segment.append(char(frame.width >> 8)).append(char(frame.width & 0xFF));
    segment.append(char(count));
    for (const JpegComponent& c : frame.components) {
        segment.append(char(c.id));
        segment.append(char((c.horizontalSampling << 4) | c.verticalSampling));
        segment.append(char(c.quantTable));
    }
    return segment;
}

QByteArray assembleStream(const char* data, qint64 size, const JpegStream& stream, bool ownTables,
                          const QByteArray& segments)
{
    QByteArray out;
    const ByteReader r(data, size);
    if (!stream.reachedScan() || !r.has(stream.scanPos, stream.end - stream.scanPos))
        return out;
    out.reserve(int(qMin<qint64>(stream.end - stream.scanPos + 4096, 0x7FFFFFF0)));
    out.append(BytePatterns::soi());
    for (const JpegSegment& s : stream.header) {
        const quint8 m = s.marker;
        if (JpegMarker::isFrame(m) || m == JpegMarker::SOS)
            continue;
        if (!ownTables && (m == JpegMarker::DQT || m == JpegMarker::DHT || m == JpegMarker::DRI))
            continue;
        out.append(data + s.pos, int(s.end() - s.pos));
    }
    out.append(segments);
    out.append(data + stream.scanPos, int(stream.end - stream.scanPos));
    if (!stream.endsWithEoi)
        out.append(BytePatterns::eoi());
    return out;
}
