// Repaired pictures held in memory stay within a budget (1 GiB unless the
// setting "memory/repairedImagesMiB" says otherwise): beyond it, the least
// recently shown go to the private cache folder, with their screen-sized
// copies, and are read back when they are shown or saved.
#include "quillon_photo_repair.h"

#include "window_settings.h"

#include <algorithm>

namespace {

const char* const kBudgetKey = "memory/repairedImagesMiB";
constexpr qint64 kDefaultBudgetMiB = 1024;

} // namespace

qint64 QuillonPhotoRepair::memoryBudgetBytes() const
{
    const qint64 mib = WindowSettings().value(kBudgetKey, kDefaultBudgetMiB).toLongLong();
    return qMax<qint64>(0, mib) * 1024 * 1024;
}

void QuillonPhotoRepair::markUsed(int row)
{
    if (row >= 0 && row < entries.size())
        entries[row].lastUsed = ++useClock;
}

void QuillonPhotoRepair::keepWithinMemoryBudget()
{
    qint64 held = 0;
    QVector<int> resident;
    for (int row = 0; row < entries.size(); ++row) {
        const qint64 bytes = entries.at(row).repairedImage.bytesInMemory();
        if (bytes > 0) {
            held += bytes;
            resident.append(row);
        }
    }
    const qint64 budget = memoryBudgetBytes();
    if (held <= budget) {
        keepWithinDiskBudget();
        return;
    }
    std::sort(resident.begin(), resident.end(),
              [this](int a, int b) { return entries.at(a).lastUsed < entries.at(b).lastUsed; });
    const QString cacheDir = resultCacheDir();
    for (int row : resident) {
        if (held <= budget || cacheDir.isEmpty())
            break;
        RepairedImage& image = entries[row].repairedImage;
        const qint64 bytes = image.bytesInMemory();
        if (image.moveToDisk(cacheDir))
            held -= bytes;
    }
    keepWithinDiskBudget(); // what went to disk counts there now
}
