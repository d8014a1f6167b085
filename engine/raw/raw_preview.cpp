/*
 * Leaves the search to largestEmbeddedJpeg, under the caller's limits.
 */
#include "raw_preview.h"

#include "jpeg_carving.h"

RepairResult rawPreviewResult(const QByteArray& fileData, RepairContext& context)
{
    return largestEmbeddedJpeg(fileData, kRawMinSegmentLength, context);
}
