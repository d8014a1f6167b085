/*
 * Searches raw bytes for metadata signatures, so damage elsewhere in a file does not stop it. Both
 * searches resume one byte past a rejected hit and give up after a fixed number of hits. The ICC
 * search gathers numbered chunks, joins them and lets validIccProfile accept or refuse the result.
 */
#include "exif_blocks.h"

#include "byte_reader.h"

#include <QMap>

namespace {

// Candidates looked at before giving up: a file of random bytes has few,
// one crafted to hold millions should not cost a scan per hit.
constexpr int kMaxCandidates = 64;
constexpr qint64 kMaxIccBytes = 16 << 20;

bool isTiffHeader(const ByteReader& r, qint64 pos)
{
    return r.matches(pos, "II*\0", 4) || r.matches(pos, "MM\0*", 4);
}

} // namespace

QByteArray findExifTiff(const QByteArray& data, int maxBytes)
{
    const ByteReader r(data.constData(), data.size());
    qint64 pos = 0;
    for (int candidate = 0; candidate < kMaxCandidates; ++candidate) {
        pos = r.find("Exif\0\0", 6, pos);
        if (pos < 0)
            return QByteArray();
        const qint64 tiff = pos + 6;
        if (!isTiffHeader(r, tiff)) {
            // Without this step find would return the same hit until the candidates ran out.
            pos += 1;
            continue;
        }
        qint64 end = qMin(r.size(), saturatingSum(tiff, maxBytes));
        // In a JPEG the APP1 marker and its length stand in front: the
        // length counts itself, "Exif\0\0" and the TIFF structure.
        if (pos >= 4 && r.at(pos - 4) == 0xFF && r.at(pos - 3) == 0xE1) {
            const qint64 length = r.u16(pos - 2);
            // The length field (2), signature (6) and TIFF header (8) need at least 16 bytes; a
            // smaller length is ignored. With the signature at 6 and a length of 100, the segment
            // ends at 104, leaving 92 bytes from the TIFF start at 12.
            if (length >= 2 + 6 + 8)
                end = qMin(end, pos - 2 + length);
        }
        // A believable length leaves at least 8 bytes, so only the end of the data or a small
        // maxBytes leads here, and later hits would have no more room.
        if (end - tiff < 8)
            return QByteArray();
        return data.mid(int(tiff), int(end - tiff));
    }
    return QByteArray();
}

QByteArray findJpegIccProfile(const QByteArray& data)
{
    const ByteReader r(data.constData(), data.size());
    static const char kSignature[] = "ICC_PROFILE\0";
    constexpr qint64 kSignatureLength = 12;
    QMap<int, QByteArray> chunks;
    int count = 0;
    qint64 total = 0;
    qint64 pos = 0;
    // The chunk count is one byte, so a full set of 255 fits with room left for rejected hits.
    for (int candidate = 0; candidate < 256 + kMaxCandidates; ++candidate) {
        pos = r.find(kSignature, kSignatureLength, pos);
        if (pos < 0)
            break;
        const qint64 here = pos;
        pos += 1;
        if (here < 4 || r.at(here - 4) != 0xFF || r.at(here - 3) != 0xE2)
            continue;
        const qint64 length = r.u16(here - 2);
        const qint64 chunkStart = here + kSignatureLength + 2;
        // The length counts itself (2), the signature (12) and the two numbering bytes, so a
        // length of 1016 means 1000 bytes of profile.
        const qint64 chunkEnd = here - 2 + length;
        if (chunkEnd <= chunkStart || !r.has(chunkStart, chunkEnd - chunkStart))
            continue;
        const int sequence = r.at(here + kSignatureLength);
        const int chunkCount = r.at(here + kSignatureLength + 1);
        if (sequence < 1 || chunkCount < 1 || sequence > chunkCount)
            continue;
        if (count == 0)
            count = chunkCount;
        if (chunkCount != count || chunks.contains(sequence))
            continue; // another profile's chunk (an embedded preview's): the first one is kept
        total += chunkEnd - chunkStart;
        if (total > kMaxIccBytes)
            return QByteArray();
        chunks.insert(sequence, data.mid(int(chunkStart), int(chunkEnd - chunkStart)));
        if (chunks.size() == count)
            break;
    }
    if (count == 0 || chunks.size() != count)
        return QByteArray();
    QByteArray profile;
    // QMap iterates in ascending key order, so chunks stored out of order in the file still join
    // correctly. Distinct numbers from 1 to count, count of them, leave no gap.
    for (const QByteArray& chunk : chunks)
        profile += chunk;
    return validIccProfile(profile);
}

QByteArray validIccProfile(const QByteArray& profile)
{
    const ByteReader r(profile.constData(), profile.size());
    const qint64 recorded = r.u32(0);
    if (!r.has(0, 128) || !r.matches(36, "acsp") || recorded < 128 || recorded > r.size())
        return QByteArray();
    return profile.left(int(recorded));
}
