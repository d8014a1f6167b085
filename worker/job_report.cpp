// What a job's report is used for after the job: its output's contents for
// the writers, and the report the window keeps. Apart from the repairs
// themselves, so that a program that only hands jobs to repair processes
// links no codec.
#include "repair_job.h"

#include "file_times.h"
#include "format_names.h"
#include "output_commit.h"

bool hasOutput(const JobReport& report)
{
    return !report.outputBytes.isEmpty() || (report.outputFile.descriptor && report.outputFile.size > 0);
}

std::function<bool(int fd)> outputContents(const JobReport& report, const QDateTime& when)
{
    if (!report.outputBytes.isEmpty() || !report.outputFile.descriptor)
        return contentsDatedAt(report.outputBytes, when);
    const OutputInFile file = report.outputFile;
    return contentsDatedAt([file](int fd) { return writeAllFromFile(fd, *file.descriptor, file.size); }, when);
}

void releaseOutput(JobReport& report)
{
    report.outputBytes.clear();
    report.outputFile = OutputInFile();
}

RepairReport summaryOf(const JobReport& report)
{
    RepairReport summary = report;
    summary.why = report.error;
    return summary;
}

QString plannedStrategyName(const RepairJob& job)
{
    return plannedStrategyName(job.path, job.withSample);
}
