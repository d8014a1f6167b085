#pragma once

#include "repair_context.h"
#include "repair_result.h"

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

// Rebuilding a damaged file from a healthy sample of the same camera. The one
// entry point: the variant follows the damaged file's detected format (JPEG:
// the sample's header in front of the damaged scan; HEIC: the sample's
// leading boxes in front of the damaged media data), with each variant's
// fallbacks. Formats without a variant get a result that says so. The
// strategy is "<format>-sample".
RepairResult repairWithSample(const QByteArray& damaged, const QString& damagedPath, const QByteArray& sample,
                              RepairContext& context);

// The rebuild with a sample next to the file's own repair, keeping the
// better picture (repair_comparison.h): the rebuilt one only when it beats
// the file's own. `sample` of the result says which was kept ("used",
// "not-better") or that the sample was refused (another camera, a format
// without a variant), `sampleReason` why, in words.
RepairResult repairKeepingTheBetter(const QByteArray& damaged, const QString& damagedPath, const QByteArray& sample,
                                    RepairContext& context);

// The JPEG variant: refused (empty, `sample` "refused") when the sample is not
// usable or differs from what the damaged file still says of its camera
// (sample_match.h); else the sample's tables and frame in front of the
// damaged scan, measured as a whole decode is (the share decoded in place);
// else the file's own repair (`sample` "not-better").
RepairResult repairJpegBytesWithSample(const QByteArray& damaged, const QByteArray& sample, RepairContext& context);
// The HEIC variant: refused when the sample's parameter sets, grid or camera
// differ from what the damaged file still holds; the HEVC picture decoded,
// with the sample's structure when the damaged file's own is lost (refused
// when the sample's settings do not fit the picture data); else the largest
// JPEG stream of the damaged file's part of the splice, else the damaged
// file's own embedded preview. `sample` says whether the sample made the
// picture ("used") or the file's own structure or preview did ("not-better").
RepairResult repairHeicBytesWithSample(const QByteArray& damaged, const QByteArray& sample, RepairContext& context);

// True when `sample` can lend its header: 10 bytes or more, starting FF D8,
// with an FF DA after its first two bytes.
bool isUsableJpegSample(const QByteArray& sample);
// The spliced picture (first at each file's first FF DA, then at their main
// scans); empty when the sample is not usable or nothing spliced decodes.
cv::Mat spliceJpegWithSample(const QByteArray& damaged, const QByteArray& sample);
cv::Mat repairHeicBytesWithSample(const QByteArray& damaged, const QByteArray& sample);

