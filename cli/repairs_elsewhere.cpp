// The tool's own process repairs nothing: every job goes to a repair
// process. These take the place of the in-process repairs the repair
// service falls back on, so that the tool links none of the codecs (and
// starts in milliseconds); they are never reached, as the tool hands every
// run without repair processes to quillon-repair-process.
#include "repair_job.h"

JobReport runRepairJob(const RepairJob& job, const QByteArray*, const std::function<bool()>&)
{
    JobReport report;
    report.file = job.path;
    report.error = QStringLiteral("this program repairs in its repair processes only");
    return report;
}

cv::Mat runPreviewJob(const QString&, int, const std::function<bool()>&, PreviewKind)
{
    return cv::Mat();
}
