#pragma once

#include "compact_picture.h"
#include "repaired_image.h"
#include "repair_report.h"

#include <QString>

// One loaded photo. Copies never share pixel memory: the repaired image copies
// the pixels it holds (RepairedImage), so the compiler's copies are deep and a
// field added later is copied with the rest.
struct PhotoEntry
{
    QString filePath;         // as the open dialog returned it
    QString format;           // tag from detectFormat
    CompactPicture preview;   // fitted into 120 x 120, or null when none could be made
    RepairedImage repairedImage; // BGR; empty until a repair succeeds
    bool isRepaired = false;
    bool isRaw = false;
    bool isHeic = false;
    qint64 fileSize = 0;
    RepairReport summary;    // how the last repair went; empty before one

    // The list preview is made off the window's thread: while it is pending
    // the record has none yet, which is not the same as having none.
    enum class PreviewState { Pending, Ready, None };
    PreviewState previewState = PreviewState::Ready;
    quint64 id = 0;           // identity of the row, for results that come back later
    quint64 lastUsed = 0;     // when the repaired picture was last stored or shown (window's clock)

    // No preview, and none on its way.
    bool hasNoPreview() const { return preview.isNull() && previewState != PreviewState::Pending; }
    bool resultSaved = false; // the repaired image has been written since it was made
};
