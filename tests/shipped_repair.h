#pragma once

#include "repair_job.h"

#include <QString>
#include <opencv2/core.hpp>

// What the program makes of the photo at `path`, run as the tool and the
// window run it (the job a worker process runs): read, repaired by the handler
// its name and bytes choose, turned upright, a picture no larger than a
// thumbnail kept as the thumbnail it is. `thumbnail` gets the report's
// thumbnail; the main picture is returned, empty when none came out.
inline cv::Mat shippedRepair(const QString& path, cv::Mat& thumbnail)
{
    RepairJob job;
    job.path = path;
    job.keepMetadata = false;
    const JobReport report = runRepairJob(job, nullptr, {});
    thumbnail = report.thumbnail;
    return report.image;
}
