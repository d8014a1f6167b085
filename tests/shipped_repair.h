#pragma once

#include "file_reading.h"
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

// The rebuild from a healthy sample as Advanced Repair runs it: the sample
// read by the one who asks, the job given the sample alone (the rebuilt
// picture, which the window then weighs against the file's own repair).
// Empty when the sample cannot be read, is refused, or nothing comes of it.
inline cv::Mat shippedSampleRepair(const QString& damagedPath, const QString& samplePath)
{
    const PhotoFileRead sample = readPhotoFile(samplePath);
    if (!sample.ok)
        return cv::Mat();
    RepairJob job;
    job.path = damagedPath;
    job.withSample = true;
    job.rebuildOnly = true;
    job.keepMetadata = false;
    return runRepairJob(job, &sample.bytes, {}).image;
}
