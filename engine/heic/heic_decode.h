#pragma once

#include "repair_context.h"
#include "repair_result.h"

#include <QByteArray>
#include <opencv2/core.hpp>

// Decoding the HEVC picture of a HEIC/HEIF file: whole with libheif when the
// file's structure and every tile's data check out, else tile by tile with
// libde265, keeping only what is certainly right and filling the rest with
// neutral grey. The result's recovery is Recovery::HeicDecoded or
// Recovery::HeicTiles, its recoveredFraction the share of the picture's area
// that came from the file, its recordedSize the size the file records (as
// shown, after rotation).
RepairResult heicDecodeResult(const QByteArray& bytes, RepairContext& context);

// The same for a file whose own structure is lost: the parameter sets, grid,
// properties and tile storage order come from `sample`, a healthy file of the
// same phone. A sample whose parameter sets do not fit the file's tiles is
// refused (an empty result saying so): another phone's settings decode to
// garbage.
RepairResult heicDecodeWithSample(const QByteArray& damaged, const QByteArray& sample, RepairContext& context);

// A small picture for lists: the file's own thumbnail image when it has one,
// else the decoded picture scaled down. Null when nothing decodes.
// What a viewer that reads HEIC through libheif shows of the file: the
// primary image as libheif decodes it, damage and all, with none of our
// recovery; null when libheif refuses the file.
cv::Mat heicPlainPreview(const QByteArray& bytes, int longestSide, RepairContext& context);

cv::Mat heicDecodePreview(const QByteArray& bytes, int longestSide, RepairContext& context);

// What the refusal of another phone's sample says.
QString heicWrongSampleReason();
