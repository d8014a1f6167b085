#include "jpeg_scan_repair.h"

#include "byte_reader.h"

#include <cmath>
#include <cstring>

namespace {

// How often reading may resume after damage in one scan.
constexpr int kMaxResumes = 4096;

// The next restart marker at or after `from`; -1 when none.
qint64 nextRestartMarker(const ByteReader& r, qint64 from)
{
    qint64 pos = qMax<qint64>(0, from);
    while (r.has(pos, 2)) {
        const void* hit = std::memchr(r.bytes(pos), 0xFF, size_t(r.size() - pos));
        if (hit == nullptr)
            return -1;
        pos = static_cast<const quint8*>(hit) - r.bytes(0);
        if (JpegMarker::isRestart(r.at(pos + 1)) && r.has(pos, 2))
            return pos;
        ++pos;
    }
    return -1;
}

// One restart interval of `mcus` MCUs whose blocks are all plain: DC
// difference 0 (the level resets to mid grey at a restart) and end of block.
bool writeGreyInterval(JpegBitWriter& out, const JpegEntropyLayout& layout, const JpegHuffmanSet& tables, int mcus)
{
    for (int m = 0; m < mcus; ++m) {
        for (const JpegMcuBlock& block : layout.blocks) {
            quint32 code = 0;
            int length = 0;
            if (!huffmanCode(tables.dc[block.dcTable], 0x00, code, length))
                return false;
            out.put(code, length);
            if (!huffmanCode(tables.ac[block.acTable], 0x00, code, length))
                return false;
            out.put(code, length);
        }
    }
    return true;
}

// The interval that the restart marker numbered `number` closes, counted
// from `firstLost`, nearest to `estimate`.
qint64 closedInterval(qint64 firstLost, int number, double estimate)
{
    qint64 interval = firstLost + ((number - firstLost) % 8 + 8) % 8;
    while (interval + 8 <= estimate + 4.0)
        interval += 8;
    return interval;
}

} // namespace

JpegScanRepair repairScan(const char* data, qint64 size, qint64 entropyPos, const JpegEntropyLayout& layout,
                          const JpegHuffmanSet& tables, const JpegMcuGrid& grid)
{
    JpegScanRepair repair;
    const qint64 total = grid.count();
    const qint64 interval = layout.restartInterval > 0 ? layout.restartInterval : 0;
    const ByteReader r(data, size);
    JpegBitWriter rebuilt;
    bool changed = false;
    qint64 pos = entropyPos;
    qint64 mcuBase = 0;
    for (int resumes = 0; resumes < kMaxResumes; ++resumes) {
        const JpegEntropyOutcome outcome =
            readEntropyData(data, size, pos, layout, total - mcuBase, nullptr, int(interval > 0 ? (mcuBase / interval) % 8 : 0));
        const qint64 reached = mcuBase + outcome.mcus;
        if (reached >= total) {
            rebuilt.bytes().append(data + pos, int(entropyDataEnd(data, size, pos) - pos));
            break;
        }
        if (interval == 0) {
            repair.lost.append({reached, total});
            break;
        }
        // The interval in which reading stopped is lost from its start; the
        // data resumes behind the next restart marker.
        const qint64 firstLost = mcuBase / interval + outcome.restartMarkers;
        const qint64 goodEnd = outcome.intervalStart;
        rebuilt.bytes().append(data + pos, int(goodEnd - pos));
        const qint64 marker = nextRestartMarker(r, qMax(outcome.endPos, goodEnd));
        const qint64 intervals = (total + interval - 1) / interval;
        if (marker < 0) {
            repair.lost.append({firstLost * interval, total});
            break;
        }
        const double perInterval = firstLost > 0 ? double(goodEnd - entropyPos) / double(firstLost) : 0.0;
        const double estimate =
            perInterval > 0 ? double(firstLost) + double(marker - goodEnd) / perInterval - 1.0 : double(firstLost);
        const qint64 closed = closedInterval(firstLost, r.at(marker + 1) - JpegMarker::RST0, estimate);
        if (closed + 1 >= intervals) {
            repair.lost.append({firstLost * interval, total});
            break;
        }
        repair.lost.append({firstLost * interval, (closed + 1) * interval});
        for (qint64 i = firstLost; i <= closed; ++i) {
            if (!writeGreyInterval(rebuilt, layout, tables, int(interval))) {
                repair.lost.last().second = total;
                return repair; // no grey interval can be written: everything behind stays lost
            }
            rebuilt.appendMarker(quint8(JpegMarker::RST0 + (i % 8)));
        }
        changed = true;
        pos = marker + 2;
        mcuBase = (closed + 1) * interval;
    }
    if (changed) {
        rebuilt.bytes().append(char(0xFF)).append(char(JpegMarker::EOI));
        repair.rebuiltData = rebuilt.bytes();
    }
    return repair;
}
