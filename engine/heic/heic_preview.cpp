/*
 * Hands the file's bytes to the embedded JPEG search, with the minimum length.
 */
#include "heic_preview.h"

#include "jpeg_carving.h"

RepairResult heicPreviewResult(const QByteArray& fileData, RepairContext& context)
{
    return largestEmbeddedJpeg(fileData, kHeicMinSegmentLength, context);
}
