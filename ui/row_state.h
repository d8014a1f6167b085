#pragma once

#include "repair_report.h"

#include <QSize>
#include <QString>

class QListWidgetItem;

// What a repair made of one photo, as its row shows it and the batch's
// summary counts it.
enum class FileOutcome { NotAttempted, Intact, Repaired, Partial, ThumbnailOnly, Failed };

// Intact when the photo read whole as it is, Partial when part of the
// picture is missing, else Repaired.
FileOutcome outcomeOfPicture(const RepairReport& summary);

// The row's marker and colour for `outcome`: " (Repaired)", " (Intact)",
// " (Partial 62 %)", " (Thumbnail)" or " (Failed)", in place of whatever
// marker an earlier repair left.
void showRowState(QListWidgetItem* item, FileOutcome outcome, double recoveredFraction);

// The row's text without the markers repairs leave on it.
QString withoutStateMarkers(QString text);

// How the picture was obtained, in plain words ("Read past damaged data"),
// how much of it came from the file, and why nothing came out.
QString describeRecovery(const RepairReport& summary);

// describeRecovery, then the recovered size against the size the photo
// records ("4000 × 3000 pixels of the 6000 × 4000 the photo records").
QString rowToolTip(const RepairReport& summary, const QSize& picture);
