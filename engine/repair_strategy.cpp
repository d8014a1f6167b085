/*
 * Runs one file's repair from bytes to finished report. The handler chosen by path does the
 * recovery, the outcome is then classed and worded, and the picture is turned upright last, with
 * the same handler supplying the orientation if the result has none.
 */
#include "repair_strategy.h"

#include "exif_orientation.h"
#include "format_table.h"

#include <exception>
#include <new>

RepairResult repairFileBytes(const QString& path, const QByteArray& bytes, RepairContext& context)
{
    const FormatHandler& handler = repairHandlerForPath(path);
    RepairResult result;
    try {
        result = handler.repair(bytes, context);
    } catch (const std::bad_alloc&) {
        // A fresh result drops anything half filled before memory ran out, so only the flag
        // remains for explainEmptyResult to turn into OutOfMemory.
        result = RepairResult();
        result.outOfMemory = true;
    }
    // A handler with several strategies names the one that gave the result.
    if (result.strategy.isEmpty())
        result.strategy = handler.strategyName();
    if (bytes.isEmpty() && !result.ok())
        result.failure = RepairFailure::EmptyFile;
    else if (!result.ok() && result.thumbnail.empty() && !result.cancelled && !holdsPictureData(bytes))
        result.failure = RepairFailure::NoPicture;
    // explainEmptyResult keeps words already present, so a handler's own text has to go first.
    if (result.failure == RepairFailure::EmptyFile || result.failure == RepairFailure::NoPicture)
        result.why.clear(); // the code's own words: the window tells these apart
    explainEmptyResult(result);
    turnUpright(result, handler, bytes, context);
    return result;
}

void turnUpright(RepairResult& result, const FormatHandler& handler, const QByteArray& bytes,
                 const RepairContext& context)
{
    if (result.orientation == 0)
        result.orientation = handler.recordedOrientation(bytes);
    if (context.keepOrientation() || result.orientation <= 1)
        return;
    result.image = applyOrientation(result.image, result.orientation);
    result.streamTurnedBy = result.orientation;
    result.thumbnail = applyOrientation(result.thumbnail, result.orientation);
    // Orientation 6, for example, turns a recorded 4000x3000 into 3000x4000, matching the turned
    // picture.
    if (result.recordedSize.isValid() && orientationSwapsSides(result.orientation))
        result.recordedSize.transpose();
    result.orientation = 1;
}

QString repairStrategyName(const QString& path)
{
    return repairHandlerForPath(path).strategyName();
}
