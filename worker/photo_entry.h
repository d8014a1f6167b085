#pragma once

#include <QPixmap>
#include <QString>
#include <opencv2/core.hpp>

// One loaded photo. Copies never share pixel memory: copying a record copies
// the repaired image's pixels, so changing one record's image can never show
// through another.
struct PhotoEntry
{
    QString filePath;      // as the open dialog returned it
    QString format;        // tag from detectFormat
    QPixmap preview;       // 120 x 120, or null when none could be made
    cv::Mat repairedImage; // BGR; empty until a repair succeeds
    bool isRepaired = false;
    bool isRaw = false;
    bool isHeic = false;
    qint64 fileSize = 0;

    PhotoEntry() = default;
    PhotoEntry(const PhotoEntry& other);
    PhotoEntry& operator=(const PhotoEntry& other);
    PhotoEntry(PhotoEntry&& other) noexcept = default;
    PhotoEntry& operator=(PhotoEntry&& other) noexcept = default;
    ~PhotoEntry() = default;
};
