#pragma once

#include "repair_job.h"
#include "repaired_image.h"

#include <opencv2/core.hpp>

// What a repair job hands the window: the picture it kept in the window's
// cache folder (with the screen-sized copy beside it), or in the report
// itself where no folder could take it. A report without a picture leaves
// no files behind: those a job wrote for it are removed.
RepairedImage keptPicture(const JobReport& report);

// The thumbnail that came with the report; empty when none did.
cv::Mat keptThumbnail(const JobReport& report);
