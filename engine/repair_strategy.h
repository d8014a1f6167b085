#pragma once

#include "repair_context.h"
#include "repair_result.h"

#include <QByteArray>
#include <QString>

// The batch repair of one file: the format handler that the file's lower-case
// suffix names repairs its bytes ("standard" for jpg and jpeg, "heic-preview"
// for heic and heif, "raw-preview" for RAW suffixes); a file whose suffix no
// handler claims gets a plain colour decode ("decode").
RepairResult repairFileBytes(const QString& path, const QByteArray& bytes, RepairContext& context);

// Turns the result's picture (and thumbnail) upright by the orientation it
// records, or the handler reads from the file, once; unless the context
// keeps the stored orientation. Afterwards the result's orientation is 1.
class FormatHandler;
void turnUpright(RepairResult& result, const FormatHandler& handler, const QByteArray& bytes,
                 const RepairContext& context);

// The strategy name the batch repair reports for the file.
QString repairStrategyName(const QString& path);
