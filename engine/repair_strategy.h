#pragma once

#include <QString>
#include <opencv2/core.hpp>

// How one file of a batch is repaired, chosen by its lower-case suffix and
// then by whether it was loaded as a RAW file.
enum class RepairStrategy {
    Standard,    // jpg, jpeg: standardRepair
    HeicPreview, // heic, heif: largest embedded JPEG
    RawPreview,  // RAW files: largest embedded JPEG preview
    Decode       // anything else: a plain colour decode
};

RepairStrategy chooseRepairStrategy(const QString& path, bool isRaw);

// "standard", "heic-preview", "raw-preview" or "decode".
QString repairStrategyName(RepairStrategy strategy);

// Runs `strategy` on the file at `path` and returns the recovered main image,
// empty when there is none. `thumbnail` receives the Exif thumbnail that the
// standard strategy falls back to; the other strategies leave it empty.
// Exceptions from OpenCV or allocation are left to the caller, which decides
// how a failed file is counted.
cv::Mat runRepairStrategy(RepairStrategy strategy, const QString& path, cv::Mat& thumbnail);
