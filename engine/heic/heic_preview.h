#pragma once

#include "repair_context.h"
#include "repair_result.h"

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

// What a HEIC/HEIF file yields without decoding its HEVC data: the largest
// JPEG stream embedded anywhere in it, streams of 5000 bytes or less left out.
constexpr int kHeicMinSegmentLength = 5001;

// As a repair result, within the context's budget.
RepairResult heicPreviewResult(const QByteArray& fileData, RepairContext& context);
