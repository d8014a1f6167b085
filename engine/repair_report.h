#pragma once

#include "photo_metadata.h"

#include <QMetaType>
#include <QSize>
#include <QString>

// How a picture was obtained. Each has a stable name (recoveryName) that the
// command line's reports carry, and words for the window (recoveryText).
enum class Recovery : qint32 {
    None = 0,           // no picture came out
    Decoded,            // the whole file decoded as it is
    Carved,             // a JPEG stream carved out of the bytes
    Walked,             // a JPEG stream followed by its structure
    StartRestored,      // a lost start-of-image put back
    FrameRebuilt,       // a damaged frame header rebuilt
    HeaderSynthesised,  // a lost header made anew
    Resynchronised,     // read past damaged data, each part in its place
    ProgressivePartial, // the scans of a progressive file that arrived
    Thumbnail,          // only the embedded thumbnail
    EmbeddedPreview,    // a preview stored in a RAW or HEIC file
    SampleSpliced,      // rebuilt with a sample's header
    HeicDecoded,        // HEVC image data decoded
    HeicTiles,          // HEVC tiles recovered one by one
    HeicHeaderRebuilt,  // HEVC data decoded with a lent structure
    RawDeveloped,       // sensor data developed
    PartialRows,        // rows up to the damage (PNG, WebP, BMP, Netpbm, TIFF strips), the rest grey
    PartialTiles,       // the TIFF tiles that read, the rest grey
    PartialCodestream,  // a JPEG 2000 codestream cut short, decoded as far as it goes
    Last = PartialCodestream
};

// "decoded", "carved", ...; empty for None.
QString recoveryName(Recovery recovery);
// The recovery a name stands for; None for an empty or unknown name.
Recovery recoveryNamed(const QString& name);
// What the recovery did, in the user's language.
QString recoveryText(Recovery recovery);

// What became of a sample that a repair was given.
enum class SampleVerdict : qint32 {
    None = 0,  // no sample was given
    Used,      // the picture was rebuilt with the sample
    NotBetter, // the file's own picture is kept: the rebuild is no better
    Refused,   // the sample does not fit the file (another camera, another format)
    Last = Refused
};

// "used", "not-better", "refused"; empty for None.
QString sampleVerdictName(SampleVerdict verdict);

// Why nothing came out, as a code the program acts on; `why` says it in
// words (the code's own, or a handler's fuller reason).
enum class RepairFailure : qint32 {
    None = 0,      // a picture came out
    EmptyFile,     // the file holds no bytes
    NoPicture,     // nothing in the file is picture data this program reads
    ThumbnailOnly, // only a thumbnail, or a thumbnail-sized picture, came out
    Cancelled,     // the repair was stopped before it ended
    OutOfMemory,   // a decode failed for want of memory, not because of damage
    BudgetSpent,   // the file's decode budget ran out before anything decoded
    NotRecovered,  // picture data is there, and none of it gave a picture
    Last = NotRecovered
};

// A picture with at least this share from the file counts as whole.
constexpr double kWholePicture = 0.995;

// How one file's repair went, without its pixels: what the engine found, the
// worker processes send back, the command line reports and the window shows.
struct RepairReport
{
    QString strategy;               // "standard", "heic-preview", "raw-preview", "decode", "jpeg-sample", ...
    Recovery recovery = Recovery::None; // how the picture was obtained
    double recoveredFraction = 0.0; // share of the picture's rows (or area) that came from the file
    bool approximateColours = false;
    QSize recordedSize;             // the size the file itself records for the photo; invalid when unknown
    QString why;                    // when no picture came out: why, in words
    RepairFailure failure = RepairFailure::None; // the same as a code
    bool budgetSpent = false;       // the file's decode budget ran out before every candidate was tried
    bool outOfMemory = false;       // a decode failed for want of memory, not because of damage
    bool cancelled = false;         // the repair was stopped before it ended
    PhotoMetadata metadata;         // the photo's Exif and ICC profile, when the caller read them
    SampleVerdict sample = SampleVerdict::None; // with a sample: what became of it
    QString sampleReason;           // with a sample: why it was used or not, in words

    // Nothing is known of the file yet: it was never repaired.
    bool isEmpty() const { return recovery == Recovery::None && why.isEmpty(); }
};
Q_DECLARE_METATYPE(RepairReport)

class QDataStream;

// The report between processes. A code outside its enum sets the stream's
// status to ReadCorruptData.
QDataStream& operator<<(QDataStream& out, const RepairReport& report);
QDataStream& operator>>(QDataStream& in, RepairReport& report);
