// Grouping walked HEVC pictures into a lent structure's storage order: the
// input is split into a healthy file (its leading boxes lend the structure)
// and damaged data, which is rebuilt with it; the runs it walks are lined up
// as the rebuild does.
#include "fuzz_input.h"
#include "heic_rebuild.h"
#include "hevc_nal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray damaged;
    QByteArray healthy;
    splitFuzzInput(data, size, damaged, healthy);
    RepairContext context;
    rebuildHeicPicture(damaged, healthy, context);
    const ByteReader reader(damaged.constData(), damaged.size());
    const QVector<int> runs = unbrokenRuns(walkPictures(reader, 0, damaged.size(), 4, 64));
    lineUpRuns(runs, size > 0 ? int(data[0] % 70) : 0, [](const QVector<int>& target) {
        double cost = 0;
        for (int i = 0; i < target.size(); ++i)
            cost += (target[i] * 31 + i * 17) % 11;
        return cost;
    }, 256);
    return 0;
}
