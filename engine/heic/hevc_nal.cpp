#include "hevc_nal.h"

#include <cstring>

namespace {

constexpr int kMaxParameterSets = 64;
constexpr qint64 kMaxUnitLength = qint64(64) << 20;
// A unit shorter than this holds no picture data worth matching when the
// walk resynchronises; clean slices of a tile are kilobytes long.
constexpr qint64 kMinResyncSlice = 16;
// The largest picture side a sequence parameter set is believed.
constexpr qint64 kMaxSequenceSide = 1 << 16;
// How far past the end of cut bytes a resynchronising walk lets a unit reach.
constexpr qint64 kMaxResyncOverhang = qint64(1) << 20;

// Reads the bits of an RBSP: emulation-prevention bytes (00 00 03) dropped.
class BitReader
{
public:
    explicit BitReader(const QByteArray& unit)
    {
        rbsp.reserve(unit.size());
        int zeros = 0;
        for (char c : unit) {
            const quint8 b = quint8(c);
            if (zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            rbsp.append(char(b));
        }
    }
    bool ok() const { return !overrun; }
    quint32 bits(int n)
    {
        quint32 value = 0;
        for (int i = 0; i < n; ++i) {
            const qint64 byte = bitPos >> 3;
            if (byte >= rbsp.size()) {
                overrun = true;
                return 0;
            }
            value = (value << 1) | ((quint8(rbsp.at(int(byte))) >> (7 - (bitPos & 7))) & 1);
            ++bitPos;
        }
        return value;
    }
    void skip(int n) { bits(n); }
    quint32 ue()
    {
        int zeros = 0;
        while (bits(1) == 0 && ok()) {
            if (++zeros > 31) {
                overrun = true;
                return 0;
            }
        }
        return zeros == 0 ? 0 : ((1u << zeros) - 1 + bits(zeros));
    }
    qint32 se()
    {
        const quint32 k = ue();
        return (k & 1) ? qint32((k + 1) / 2) : -qint32(k / 2);
    }

private:
    QByteArray rbsp;
    qint64 bitPos = 0;
    bool overrun = false;
};

void skipProfileTierLevel(BitReader& r, int maxSubLayersMinus1)
{
    r.skip(88); // general profile
    r.skip(8);  // general level
    QVector<int> profilePresent;
    QVector<int> levelPresent;
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent.append(int(r.bits(1)));
        levelPresent.append(int(r.bits(1)));
    }
    if (maxSubLayersMinus1 > 0) {
        for (int i = maxSubLayersMinus1; i < 8; ++i)
            r.skip(2);
    }
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i])
            r.skip(88);
        if (levelPresent[i])
            r.skip(8);
    }
}

void skipScalingListData(BitReader& r)
{
    for (int sizeId = 0; sizeId < 4 && r.ok(); ++sizeId) {
        for (int matrixId = 0; matrixId < 6 && r.ok(); matrixId += (sizeId == 3) ? 3 : 1) {
            if (!r.bits(1)) {
                r.ue();
                continue;
            }
            const int coefficients = qMin(64, 1 << (4 + (sizeId << 1)));
            if (sizeId > 1)
                r.se();
            for (int i = 0; i < coefficients && r.ok(); ++i)
                r.se();
        }
    }
}

// The length field at `pos`; -1 when it does not fit.
qint64 lengthAt(const ByteReader& bytes, qint64 pos, int lengthSize, qint64 to)
{
    if (pos < 0 || pos + lengthSize > to || !bytes.has(pos, lengthSize))
        return -1;
    switch (lengthSize) {
    case 1: return bytes.at(pos);
    case 2: return bytes.u16(pos);
    case 4: return bytes.u32(pos);
    default: return -1;
    }
}

// The unit at `pos` within [pos, to), its intact part measured; false when
// its length field or header is not one of a unit. When `resync`, the unit
// must also be followed by another unit's length and header, or end the
// bytes, before its payload is scanned: a chance match costs nothing.
bool unitAt(const ByteReader& bytes, qint64 pos, qint64 to, int lengthSize, HevcNal& unit, bool resync = false)
{
    const qint64 length = lengthAt(bytes, pos, lengthSize, to);
    if (length < 3 || length > kMaxUnitLength)
        return false;
    const qint64 payload = pos + lengthSize;
    if (!bytes.has(payload, 2) || payload + 2 > to || !plausibleNalHeader(bytes.at(payload), bytes.at(payload + 1)))
        return false;
    if (resync) {
        const qint64 next = payload + length;
        const bool endsBytes = next >= bytes.size() && next <= bytes.size() + kMaxResyncOverhang;
        const qint64 following = lengthAt(bytes, next, lengthSize, bytes.size());
        const bool followed = following >= 3 && bytes.has(next + lengthSize, 2)
                              && plausibleNalHeader(bytes.at(next + lengthSize), bytes.at(next + lengthSize + 1));
        if (!endsBytes && !followed)
            return false;
    }
    unit.start = pos;
    unit.payload = payload;
    unit.length = length;
    unit.type = (bytes.at(payload) >> 1) & 0x3F;
    const qint64 available = qMin(qMin(payload + length, to), bytes.size());
    const qint64 run = firstForbiddenRun(bytes, payload, available);
    unit.intact = (run >= 0 ? run : available) - payload;
    return true;
}

bool startsPicture(const ByteReader& bytes, const HevcNal& unit)
{
    return isSliceType(unit.type) && (bytes.at(unit.payload + 2) & 0x80) != 0;
}

// A clean picture start a resynchronising walk may trust: an intra slice
// that begins a picture, whole (or cut only by the end of the bytes) and long
// enough not to be a chance match.
bool trustedStart(const ByteReader& bytes, const HevcNal& unit, qint64 to)
{
    if (!startsPicture(bytes, unit) || unit.type < 16 || unit.type > 21 || unit.intact < kMinResyncSlice)
        return false;
    if (unit.whole())
        return true;
    const qint64 available = qMin(to, bytes.size());
    return unit.payload + unit.intact == available; // cut by the end of the bytes, not by damage
}

} // namespace

qint64 HevcPicture::intactBytes() const
{
    qint64 total = 0;
    for (const HevcNal& unit : units)
        total += unit.intact;
    return total;
}

bool plausibleNalHeader(quint8 first, quint8 second)
{
    const int type = (first >> 1) & 0x3F;
    const int layer = ((first & 1) << 5) | (second >> 3);
    const int temporalIdPlus1 = second & 7;
    if ((first & 0x80) != 0 || layer != 0 || temporalIdPlus1 == 0)
        return false;
    return isSliceType(type) || (type >= 32 && type <= 40);
}

bool isSliceType(int type)
{
    return (type >= 0 && type <= 9) || (type >= 16 && type <= 21);
}

qint64 firstForbiddenRun(const ByteReader& bytes, qint64 from, qint64 to)
{
    to = qMin(to, bytes.size());
    const quint8* base = bytes.bytes(0);
    if (base == nullptr)
        return -1;
    qint64 pos = qMax<qint64>(from, 0);
    while (pos + 3 <= to) {
        const void* hit = std::memchr(base + pos, 0, size_t(to - pos - 2));
        if (hit == nullptr)
            return -1;
        pos = static_cast<const quint8*>(hit) - base;
        if (base[pos + 1] == 0 && base[pos + 2] <= 2)
            return pos;
        ++pos;
    }
    return -1;
}

HevcConfig readHevcConfig(const QByteArray& hvcC)
{
    HevcConfig config;
    const ByteReader bytes(hvcC.constData(), hvcC.size());
    if (!bytes.has(0, 23))
        return config;
    config.lengthSize = (bytes.at(21) & 3) + 1;
    if (config.lengthSize == 3)
        return config;
    const int arrays = bytes.at(22);
    qint64 pos = 23;
    for (int a = 0; a < arrays && bytes.has(pos, 3); ++a) {
        const int count = int(bytes.u16(pos + 1));
        pos += 3;
        for (int i = 0; i < count && bytes.has(pos, 2); ++i) {
            const qint64 length = bytes.u16(pos);
            pos += 2;
            if (!bytes.has(pos, length) || length < 2 || config.parameterSets.size() >= kMaxParameterSets)
                return HevcConfig();
            config.parameterSets.append(QByteArray(reinterpret_cast<const char*>(bytes.bytes(pos)), int(length)));
            pos += length;
        }
    }
    return config;
}

HevcSequenceInfo readSequenceInfo(const HevcConfig& config)
{
    HevcSequenceInfo info;
    for (const QByteArray& unit : config.parameterSets) {
        if (unit.size() < 3 || ((quint8(unit.at(0)) >> 1) & 0x3F) != 33)
            continue;
        BitReader r(unit);
        r.skip(16); // NAL unit header
        r.skip(4);
        const int maxSubLayersMinus1 = int(r.bits(3));
        r.skip(1);
        skipProfileTierLevel(r, maxSubLayersMinus1);
        r.ue();
        // Every value is bounded before it is used: HEVC pictures are at most
        // 16888 pixels on a side, at most 16 bits deep.
        const quint32 chroma = r.ue();
        if (chroma > 3)
            return info;
        info.chromaFormat = int(chroma);
        if (info.chromaFormat == 3)
            r.skip(1);
        qint64 width = r.ue();
        qint64 height = r.ue();
        if (r.bits(1)) {
            const qint64 unitX = info.chromaFormat == 1 || info.chromaFormat == 2 ? 2 : 1;
            const qint64 unitY = info.chromaFormat == 1 ? 2 : 1;
            const qint64 left = r.ue(), right = r.ue(), top = r.ue(), bottom = r.ue();
            width -= unitX * (left + right);
            height -= unitY * (top + bottom);
        }
        const quint32 depth = r.ue();
        if (width <= 0 || height <= 0 || width > kMaxSequenceSide || height > kMaxSequenceSide || depth > 8)
            return info;
        info.width = int(width);
        info.height = int(height);
        info.bitDepth = int(depth) + 8;
        r.ue();
        r.ue(); // log2_max_pic_order_cnt_lsb_minus4
        const bool orderingForAll = r.bits(1);
        for (int i = orderingForAll ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1 && r.ok(); ++i) {
            r.ue();
            r.ue();
            r.ue();
        }
        for (int i = 0; i < 6; ++i)
            r.ue();
        if (r.bits(1) && r.bits(1))
            skipScalingListData(r);
        r.skip(2); // amp, sample adaptive offset
        if (r.bits(1)) {
            r.skip(8);
            r.ue();
            r.ue();
            r.skip(1);
        }
        info.read = r.ok() && info.width > 0 && info.height > 0;
        // Reference picture sets make the rest too long to follow for what
        // it gives; still images carry none.
        if (r.ue() != 0 || r.bits(1) != 0 || !r.ok())
            return info;
        r.skip(2); // temporal mvp, strong intra smoothing
        if (!r.bits(1))
            return info;
        if (r.bits(1) && r.bits(8) == 255)
            r.skip(32);
        if (r.bits(1))
            r.skip(1);
        if (r.bits(1)) {
            r.skip(3);
            info.colour.fullRange = r.bits(1) != 0;
            if (r.bits(1)) {
                info.colour.primaries = int(r.bits(8));
                info.colour.transfer = int(r.bits(8));
                info.colour.matrix = int(r.bits(8));
                info.colourKnown = r.ok();
            }
        }
        return info;
    }
    return info;
}

HevcPicture checkExtent(const ByteReader& bytes, qint64 offset, qint64 length, int lengthSize)
{
    HevcPicture picture;
    const qint64 end = offset + length;
    qint64 pos = offset;
    while (pos < end && picture.units.size() < 256) {
        HevcNal unit;
        if (!unitAt(bytes, pos, end, lengthSize, unit)) {
            picture.damaged = true;
            break;
        }
        picture.units.append(unit);
        if (!unit.whole() || unit.end() > end) {
            picture.damaged = true;
            break;
        }
        pos = unit.end();
    }
    if (picture.units.isEmpty() || !startsPicture(bytes, picture.units.first()))
        return HevcPicture{{}, true};
    return picture;
}

QVector<HevcPicture> walkPictures(const ByteReader& bytes, qint64 from, qint64 to, int lengthSize, int maxPictures)
{
    QVector<HevcPicture> pictures;
    to = qMin(to, bytes.size());
    qint64 pos = qMax<qint64>(from, 0);
    bool chained = false; // the previous unit ended where this one starts
    while (pos < to && pictures.size() <= maxPictures) {
        HevcNal unit;
        const bool found = unitAt(bytes, pos, to + kMaxUnitLength, lengthSize, unit, !chained);
        if (found && chained && !startsPicture(bytes, unit) && isSliceType(unit.type) && !pictures.isEmpty()
            && !pictures.last().damaged) {
            pictures.last().units.append(unit); // a further slice of the same picture
        } else if (found && (chained ? startsPicture(bytes, unit) : trustedStart(bytes, unit, to))) {
            pictures.append(HevcPicture{{unit}, false});
        } else if (found && chained && !isSliceType(unit.type)) {
            // parameter sets or SEI between pictures: stepped over
        } else {
            chained = false;
            ++pos;
            continue;
        }
        if (!unit.whole()) {
            pictures.last().damaged = true;
            chained = false;
            // Resume after the damage: a zeroed run may hide the next length field.
            pos = unit.payload + unit.intact + 1;
            continue;
        }
        chained = true;
        pos = unit.end();
    }
    if (pictures.size() > maxPictures)
        pictures.resize(maxPictures);
    return pictures;
}

QVector<QByteArray> pictureUnits(const ByteReader& bytes, const HevcPicture& picture)
{
    QVector<QByteArray> units;
    for (const HevcNal& unit : picture.units) {
        if (unit.intact > 0 && bytes.has(unit.payload, unit.intact))
            units.append(QByteArray(reinterpret_cast<const char*>(bytes.bytes(unit.payload)), int(unit.intact)));
    }
    return units;
}
