#pragma once

#include "hevc_nal.h"
#include "repair_context.h"
#include "repair_result.h"

#include <QByteArray>
#include <QVector>

#include <functional>

// Rebuilding the picture of HEVC data whose own structure (ftyp, meta) is
// lost: the coded pictures are found by walking their length-prefixed NAL
// units, lined up with the storage order of a healthy file of the same phone
// (a sample, or a camera profile's leading boxes) and decoded with its
// parameter sets, grid and transformations. The line-up that makes the tiles
// meet best wins, so pictures lost with the start of the data leave their
// cells empty instead of shifting every tile after them.

// Where each walked picture goes: the index of the stored picture (in the
// healthy file's storage order) it stands for, -1 for none. `runs` are the
// lengths of the walked pictures' unbroken runs, in order; `stored` the number
// of stored pictures; `cost` rates a line-up (lower is better). At most
// `maxTrials` line-ups are rated; beyond that the runs are packed from the
// start.
template <typename Cost>
QVector<int> lineUpRuns(const QVector<int>& runs, int stored, Cost cost, int maxTrials = 4096);

// The runs of `walked`: a run breaks after a damaged picture and wherever a
// picture does not begin where the one before it ends.
QVector<int> unbrokenRuns(const QVector<HevcPicture>& walked);

// The picture of [from, to) of the `size` bytes at `data`, rebuilt with the
// structure of `healthy` (a whole healthy file, or its leading boxes).
// `recovery` is Recovery::HeicHeaderRebuilt; an empty result says why: the
// healthy file has no structure to lend, no HEVC data was found, or the
// structure does not fit (heicWrongSampleReason()).
RepairResult rebuildHeicPicture(const char* data, qint64 size, qint64 from, qint64 to, const QByteArray& healthy,
                                RepairContext& context);

// The same over a whole file: its media data when its header says where, else
// all of it.
RepairResult rebuildHeicPicture(const QByteArray& damaged, const QByteArray& healthy, RepairContext& context);

// The same with the first camera profile whose settings fit the data: the
// user's learned phones first, then the built-in ones. The strategy names
// where the settings came from ("heic-learned", "heic-built-in"). For data
// found without its header anywhere (a card's free space): [from, to).
RepairResult rebuildHeicWithKnownPhones(const char* data, qint64 size, qint64 from, qint64 to, RepairContext& context);
RepairResult rebuildHeicWithKnownPhones(const QByteArray& damaged, RepairContext& context);

// ---- template definition ----------------------------------------------------

template <typename Cost>
QVector<int> lineUpRuns(const QVector<int>& runs, int stored, Cost cost, int maxTrials)
{
    const int m = runs.size();
    int total = 0;
    for (int length : runs)
        total += length;
    QVector<int> suffix(m + 1, 0);
    for (int j = m - 1; j >= 0; --j)
        suffix[j] = suffix[j + 1] + runs[j];
    auto assignment = [&](const QVector<int>& starts) {
        QVector<int> target;
        target.reserve(total);
        for (int j = 0; j < m; ++j) {
            for (int k = 0; k < runs[j]; ++k)
                target.append(starts.isEmpty() ? -1 : starts[j] + k < stored ? starts[j] + k : -1);
        }
        return target;
    };
    QVector<int> packed(m, 0);
    for (int j = 1; j < m; ++j)
        packed[j] = packed[j - 1] + runs[j - 1];
    if (m == 0 || total > stored)
        return assignment(packed);
    QVector<int> best = assignment(packed);
    double bestCost = cost(best);
    int trials = 1;
    QVector<int> starts(m, 0);
    // Depth-first over every placement of the runs in order, without overlap.
    std::function<void(int, int)> place = [&](int j, int minStart) {
        if (trials >= maxTrials)
            return;
        if (j == m) {
            if (starts == packed)
                return;
            ++trials;
            const QVector<int> candidate = assignment(starts);
            const double c = cost(candidate);
            if (c < bestCost) {
                bestCost = c;
                best = candidate;
            }
            return;
        }
        for (int s = minStart; s + suffix[j] <= stored && trials < maxTrials; ++s) {
            starts[j] = s;
            place(j + 1, s + runs[j]);
        }
    };
    place(0, 0);
    return best;
}
