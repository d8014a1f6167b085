#pragma once

#include "repair_report.h"
#include "repaired_image.h"

#include <QMetaType>
#include <QVector>
#include <opencv2/core.hpp>

// cv::Mat travels through queued signals; it is registered under the name
// "cv::Mat" (see registerRepairMetaTypes) before the first batch.
Q_DECLARE_METATYPE(cv::Mat)

inline void registerRepairMetaTypes()
{
    qRegisterMetaType<cv::Mat>("cv::Mat");
    qRegisterMetaType<QVector<int>>("QVector<int>");
    qRegisterMetaType<RepairReport>("RepairReport");
    qRegisterMetaType<RepairedImage>("RepairedImage");
}
