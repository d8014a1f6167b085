// Saving repaired images and thumbnails, and batch export.
#include "quillon_photo_repair.h"

void QuillonPhotoRepair::onSave() {}
void QuillonPhotoRepair::onSaveThumbnail() {}
void QuillonPhotoRepair::onBatchExport() {}
