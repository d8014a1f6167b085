/*
 * Copies photo records, duplicating the repaired pixels with copyTo while the strings and preview
 * rely on Qt's implicit sharing.
 */
#include "photo_entry.h"

PhotoEntry::PhotoEntry(const PhotoEntry& other)
    : filePath(other.filePath),
      format(other.format),
      preview(other.preview),
      isRepaired(other.isRepaired),
      isRaw(other.isRaw),
      isHeic(other.isHeic),
      fileSize(other.fileSize)
{
    // cv::Mat's copy constructor would share the buffer, so repairedImage is left out of the
    // initialisers.
    if (!other.repairedImage.empty())
        other.repairedImage.copyTo(repairedImage);
}

PhotoEntry& PhotoEntry::operator=(const PhotoEntry& other)
{
    // Self-assignment would otherwise empty repairedImage before copying from it.
    if (this == &other)
        return *this;
    filePath = other.filePath;
    format = other.format;
    preview = other.preview;
    // A fresh buffer, never the one this record may share with a caller.
    repairedImage = cv::Mat();
    if (!other.repairedImage.empty())
        other.repairedImage.copyTo(repairedImage);
    isRepaired = other.isRepaired;
    isRaw = other.isRaw;
    isHeic = other.isHeic;
    fileSize = other.fileSize;
    return *this;
}
