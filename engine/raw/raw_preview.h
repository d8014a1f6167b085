#pragma once

#include "repair_context.h"
#include "repair_result.h"

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

// Camera RAW sensor data is not developed here: a RAW file yields the largest
// JPEG preview the camera stored in it, streams shorter than 5000 bytes left
// out.
constexpr int kRawMinSegmentLength = 5000;

// As a repair result over the file's bytes, within the budget.
RepairResult rawPreviewResult(const QByteArray& fileData, RepairContext& context);
