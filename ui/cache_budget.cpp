// The window's cache folder stays within a disk budget (2 GiB unless the
// setting "cache/diskBudgetMiB" says otherwise). Beyond it, the full-size
// files of the least recently shown results go: their screen-sized copies
// stay, so the rows and the preview look as before, and the pixels are made
// again from the photo (its automatic repair run anew) when they are zoomed
// into or saved. The photo shown now, and pictures that cannot be made again
// (rebuilt from a sample), keep their files.
#include "quillon_photo_repair.h"

#include "result_cache_folder.h"
#include "window_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QListWidget>

#include <algorithm>

namespace {

const char* const kDiskBudgetKey = "cache/diskBudgetMiB";
constexpr qint64 kDefaultDiskBudgetMiB = 2048;

qint64 folderBytes(const QString& folder)
{
    qint64 bytes = 0;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& file : files)
        bytes += file.size();
    return bytes;
}

} // namespace

qint64 QuillonPhotoRepair::diskBudgetBytes() const
{
    const qint64 mib = WindowSettings().value(kDiskBudgetKey, kDefaultDiskBudgetMiB).toLongLong();
    return qMax<qint64>(0, mib) * 1024 * 1024;
}

void QuillonPhotoRepair::keepWithinDiskBudget()
{
    if (!resultCache || !resultCache->isValid())
        return;
    const qint64 budget = diskBudgetBytes();
    qint64 used = folderBytes(resultCache->path());
    if (used <= budget)
        return;
    const int shown = photoList != nullptr ? photoList->currentRow() : -1;
    QVector<int> candidates;
    for (int row = 0; row < entries.size(); ++row) {
        const RepairedImage& image = entries.at(row).repairedImage;
        if (row != shown && image.canRemake() && !image.cacheFile().isEmpty() && !image.inMemory())
            candidates.append(row);
    }
    std::sort(candidates.begin(), candidates.end(),
              [this](int a, int b) { return entries.at(a).lastUsed < entries.at(b).lastUsed; });
    for (int row : candidates) {
        if (used <= budget)
            break;
        used -= entries[row].repairedImage.dropFullSize();
    }
}
