/*
 * Turns planar YCbCr samples into interleaved BGR pixels inside a larger image. chooseColour
 * settles which colour description applies, and convertYcbcrToBgr picks the convertRows variant
 * for the sample sizes of input and output. convertRows then folds matrix, range and bit depth
 * into integer factors once, so the pixel loop needs only multiplications, additions and a shift.
 */
#include "ycbcr_conversion.h"

#include <algorithm>

namespace {

struct Weights
{
    double kr = 0.299;
    double kb = 0.114;
};

// Kr and Kb of a matrix-coefficients code; codes derived from the primaries
// take those of the primaries named.
Weights weightsFor(int matrix, int primaries)
{
    // Only Kr and Kb are listed, as Kg is what remains to 1. Codes without a case get the same
    // weights as the defaults in Weights.
    switch (matrix) {
    case 1: return {0.2126, 0.0722};
    case 4: return {0.30, 0.11};
    case 7: return {0.212, 0.087};
    case 9:
    case 10: return {0.2627, 0.0593};
    case 12:
    case 13:
        if (primaries == 1)
            return {0.2126, 0.0722};
        if (primaries == 9)
            return {0.2627, 0.0593};
        if (primaries == 12)
            return {0.2290, 0.0793};
        return {0.299, 0.114};
    default: return {0.299, 0.114};
    }
}

constexpr int kShift = 16;

template <typename Sample, typename Out>
void convertRows(const YcbcrPlanes& in, const HeifColour& colour, cv::Mat& out, int x0, int y0)
{
    const int maxValue = (1 << in.bitDepth) - 1;
    const int half = 1 << (in.bitDepth - 1);
    const int outMax = sizeof(Out) == 1 ? 255 : 65535;
    const bool identity = colour.matrix == 0;
    const Weights w = weightsFor(colour.matrix, colour.primaries);
    const double kg = 1.0 - w.kr - w.kb;
    // Limited range stretches to full scale. At 8 bits luma 16 to 235 spans 219 steps, so the
    // factor is 255 / 219; at 10 bits the offset becomes 64 and the span 876.
    const double yScale = colour.fullRange ? 1.0 : double(maxValue) / (219 << (in.bitDepth - 8));
    const double cScale = colour.fullRange ? 1.0 : double(maxValue) / (224 << (in.bitDepth - 8));
    const int yOffset = colour.fullRange ? 0 : 16 << (in.bitDepth - 8);
    // Fixed-point factors, the output scaling to 8 or 16 bits folded in.
    const double toOut = double(outMax) / maxValue;
    // Factors carry 16 fraction bits. The products need 64 bits: a 16-bit sample times a factor
    // near 65536 already exceeds 32.
    const qint64 one = qint64(1) << kShift;
    const qint64 fy = qint64(yScale * toOut * one + 0.5);
    const qint64 frCr = qint64(2 * (1 - w.kr) * cScale * toOut * one);
    const qint64 fgCb = qint64(-2 * w.kb * (1 - w.kb) / kg * cScale * toOut * one);
    const qint64 fgCr = qint64(-2 * w.kr * (1 - w.kr) / kg * cScale * toOut * one);
    const qint64 fbCb = qint64(2 * (1 - w.kb) * cScale * toOut * one);
    const qint64 fc = qint64(toOut * one + 0.5);
    const qint64 round = one / 2;
    const int subX = in.chromaFormat == 1 || in.chromaFormat == 2 ? 1 : 0;
    const int subY = in.chromaFormat == 1 ? 1 : 0;
    const bool grey = in.chromaFormat == 0 || in.planes[1] == nullptr || in.planes[2] == nullptr;

    // Cuts the picture to the output image. With x0 = -10 the loop starts at x = 10; with x0 = 900
    // and 1000 columns it stops before x = 100. A picture wholly outside leaves the loops empty.
    const int xStart = std::max(0, -x0);
    const int yStart = std::max(0, -y0);
    const int xEnd = std::min(in.width, out.cols - x0);
    const int yEnd = std::min(in.height, out.rows - y0);
    for (int y = yStart; y < yEnd; ++y) {
        const Sample* luma = reinterpret_cast<const Sample*>(in.planes[0] + qint64(y) * in.strides[0]);
        const Sample* cb = grey ? nullptr : reinterpret_cast<const Sample*>(in.planes[1] + qint64(y >> subY) * in.strides[1]);
        const Sample* cr = grey ? nullptr : reinterpret_cast<const Sample*>(in.planes[2] + qint64(y >> subY) * in.strides[2]);
        Out* row = out.ptr<Out>(y + y0) + qint64(x0) * 3;
        for (int x = xStart; x < xEnd; ++x) {
            Out* pixel = row + qint64(x) * 3;
            const int yv = int(luma[x]);
            if (grey) {
                // Without chroma the three channels share one value. Limited-range 8-bit luma 235
                // gives 219 * 76309, which rounds to 255.
                const qint64 v = (identity ? yv * fc : (yv - yOffset) * fy) + round;
                pixel[0] = pixel[1] = pixel[2] = Out(std::clamp<qint64>(v >> kShift, 0, outMax));
                continue;
            }
            // Subsampled chroma is repeated, not interpolated: pixels 2 and 3 both read sample 1.
            const int cbv = int(cb[x >> subX]);
            const int crv = int(cr[x >> subX]);
            qint64 r, g, b;
            // Matrix 0 means the planes already hold green, blue and red in that order, so they
            // are only scaled to the output depth.
            if (identity) {
                g = yv * fc;
                b = cbv * fc;
                r = crv * fc;
            } else {
                const qint64 base = (yv - yOffset) * fy;
                // Chroma is centred on `half`, 128 at 8 bits and 512 at 10, so neutral chroma
                // leaves the three channels equal.
                r = base + frCr * (crv - half);
                g = base + fgCb * (cbv - half) + fgCr * (crv - half);
                b = base + fbCb * (cbv - half);
            }
            // Clamping is needed because valid YCbCr triples can fall outside the RGB range on
            // either side.
            pixel[0] = Out(std::clamp<qint64>((b + round) >> kShift, 0, outMax));
            pixel[1] = Out(std::clamp<qint64>((g + round) >> kShift, 0, outMax));
            pixel[2] = Out(std::clamp<qint64>((r + round) >> kShift, 0, outMax));
        }
    }
}

} // namespace

// A known box wins as a whole; its fields are not mixed with the stream's.
HeifColour chooseColour(const HeifColour& box, bool streamKnown, const HeifColour& stream)
{
    if (box.known)
        return box;
    // The stream's VUI; when it says nothing, HEVC's defaults: limited
    // range, matrix unspecified (taken as BT.601).
    HeifColour colour = stream;
    // Only the flag changes here: a range the stream gave without a colour description still
    // reaches the conversion.
    colour.known = streamKnown;
    return colour;
}

// Writes into `out` as already allocated, with the picture's top left corner at (x, y), which may
// be negative. Unsupported depths or channel counts leave it untouched.
void convertYcbcrToBgr(const YcbcrPlanes& in, const HeifColour& colour, cv::Mat& out, int x, int y)
{
    if (in.planes[0] == nullptr || in.bitDepth < 8 || in.bitDepth > 16 || out.channels() != 3)
        return;
    // Samples deeper than 8 bits are read as 16-bit values, so the strides, which count bytes,
    // must allow for two per sample.
    const bool wide = in.bitDepth > 8;
    if (out.depth() == CV_8U) {
        if (wide)
            convertRows<quint16, quint8>(in, colour, out, x, y);
        else
            convertRows<quint8, quint8>(in, colour, out, x, y);
    } else if (out.depth() == CV_16U) {
        if (wide)
            convertRows<quint16, quint16>(in, colour, out, x, y);
        else
            convertRows<quint8, quint16>(in, colour, out, x, y);
    }
}
