#include "repair_strategy.h"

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
        result = RepairResult();
        result.outOfMemory = true;
    }
    // A handler with several strategies names the one that gave the result.
    if (result.strategy.isEmpty())
        result.strategy = handler.strategyName();
    if (bytes.isEmpty() && !result.ok())
        result.why = QStringLiteral("the file is empty");
    explainEmptyResult(result);
    return result;
}

QString repairStrategyName(const QString& path)
{
    return repairHandlerForPath(path).strategyName();
}
