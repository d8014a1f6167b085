/*
 * Gives recoveries and sample verdicts their fixed names, gives recoveries their translated
 * wording, and streams a whole RepairReport in binary form. One table, indexed by the recovery's
 * code, serves the lookups in both directions. In the stream, enums travel as 32-bit codes and are
 * range-checked on the way back in. The two stream operators have to list the same fields in the
 * same order, because nothing in the stream marks where a field begins.
 */
#include "repair_report.h"

#include <QCoreApplication>
#include <QDataStream>

namespace {

// Holds bare pointers to string literals, so the table can be constexpr and owns nothing.
struct RecoveryWords
{
    Recovery recovery;
    const char* name;
    const char* text;
};

// Every recovery's name and words, in the enum's order.
constexpr RecoveryWords kRecoveries[] = {
    {Recovery::None, "", ""},
    {Recovery::Decoded, "decoded", QT_TRANSLATE_NOOP("Recovery", "Read as it is")},
    {Recovery::Carved, "carved", QT_TRANSLATE_NOOP("Recovery", "Found the picture among the file's bytes")},
    {Recovery::Walked, "walked", QT_TRANSLATE_NOOP("Recovery", "Followed the file's structure past the damage")},
    {Recovery::StartRestored, "start-restored", QT_TRANSLATE_NOOP("Recovery", "Put back the lost start of the picture")},
    {Recovery::FrameRebuilt, "frame-rebuilt", QT_TRANSLATE_NOOP("Recovery", "Rebuilt the damaged header")},
    {Recovery::HeaderSynthesised, "header-synthesised",
     QT_TRANSLATE_NOOP("Recovery", "Made a new header for the picture data")},
    {Recovery::Resynchronised, "resynchronised", QT_TRANSLATE_NOOP("Recovery", "Read past damaged data")},
    {Recovery::ProgressivePartial, "progressive-partial",
     QT_TRANSLATE_NOOP("Recovery", "Built from the passes of the picture that arrived")},
    {Recovery::Thumbnail, "thumbnail", QT_TRANSLATE_NOOP("Recovery", "Only the embedded thumbnail")},
    {Recovery::EmbeddedPreview, "embedded-preview", QT_TRANSLATE_NOOP("Recovery", "The preview stored in the file")},
    {Recovery::SampleSpliced, "sample-spliced", QT_TRANSLATE_NOOP("Recovery", "Rebuilt with the sample photo's header")},
    {Recovery::HeicDecoded, "heic-decoded", QT_TRANSLATE_NOOP("Recovery", "Decoded the HEIC picture data")},
    {Recovery::HeicTiles, "heic-tiles", QT_TRANSLATE_NOOP("Recovery", "Recovered the HEIC picture tile by tile")},
    {Recovery::HeicHeaderRebuilt, "heic-header-rebuilt",
     QT_TRANSLATE_NOOP("Recovery", "Decoded with the structure of the sample photo")},
    {Recovery::RawDeveloped, "raw-developed", QT_TRANSLATE_NOOP("Recovery", "Developed the camera's sensor data")},
    {Recovery::PartialRows, "partial-rows",
     QT_TRANSLATE_NOOP("Recovery", "Read the rows up to the damage; the rest is grey")},
    {Recovery::PartialTiles, "partial-tiles",
     QT_TRANSLATE_NOOP("Recovery", "Read the tiles that were whole; the rest is grey")},
    {Recovery::PartialCodestream, "partial-codestream",
     QT_TRANSLATE_NOOP("Recovery", "Decoded as far as the picture data goes")},
};
// Last must remain the highest code. This checks the number of rows but not their order, so a new
// recovery needs its row at the position of its code, or wordsOf returns another one's words.
static_assert(sizeof(kRecoveries) / sizeof(kRecoveries[0]) == size_t(Recovery::Last) + 1,
              "every recovery has a name and words");

// Casting an integer to the enum can give a code without a row, so the range is checked before
// indexing. With 19 rows, 18 gives the last one, while -1 and 19 fall back to the row of None.
const RecoveryWords& wordsOf(Recovery recovery)
{
    const qint32 code = qint32(recovery);
    const bool known = code >= 0 && code <= qint32(Recovery::Last);
    return kRecoveries[known ? code : 0];
}

} // namespace

// The untranslated counterpart of recoveryText; recoveryNamed turns it back into the enum, so
// changing a name breaks the reading of names already stored.
QString recoveryName(Recovery recovery)
{
    return QString::fromLatin1(wordsOf(recovery).name);
}

// Compares exactly, letter case included: "raw-developed" gives RawDeveloped, but "Raw-Developed"
// matches no row and gives None, as any unknown name does.
Recovery recoveryNamed(const QString& name)
{
    for (const RecoveryWords& words : kRecoveries) {
        if (name == QLatin1String(words.name))
            return words.recovery;
    }
    return Recovery::None;
}

QString recoveryText(Recovery recovery)
{
    const RecoveryWords& words = wordsOf(recovery);
    // The context "Recovery" has to be the one the table's QT_TRANSLATE_NOOP marks use, or no
    // translation is found. Looking the text up on each call lets it follow a translator installed
    // later.
    return recovery == Recovery::None ? QString() : QCoreApplication::translate("Recovery", words.text);
}

QString sampleVerdictName(SampleVerdict verdict)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a verdict is added.
    switch (verdict) {
    case SampleVerdict::Used:
        return QStringLiteral("used");
    case SampleVerdict::NotBetter:
        return QStringLiteral("not-better");
    case SampleVerdict::Refused:
        return QStringLiteral("refused");
    case SampleVerdict::None:
        break;
    }
    return QString();
}

namespace {

// Reads an enum's code, refusing one outside it.
template <typename Enum>
void readCode(QDataStream& in, Enum& value)
{
    // A read past the end leaves 0, which passes the range check below; such a failure shows only
    // in the stream's status.
    qint32 code = 0;
    in >> code;
    // Works for enums that number their values from 0 up to an enumerator called Last.
    if (code < 0 || code > qint32(Enum::Last)) {
        // `value` keeps what it held before. Qt keeps the first error set on a stream, so an
        // earlier read failure is not overwritten.
        in.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    value = Enum(code);
}

} // namespace

QDataStream& operator<<(QDataStream& out, const RepairReport& report)
{
    // The casts fix each enum at 32 bits, whatever its underlying type. The codes are positions in
    // the enum, so an enumerator inserted in the middle changes the meaning of reports already
    // written. Both ends also need the same QDataStream version and floating-point precision for
    // the sizes, strings and fractions to match.
    out << report.strategy << qint32(report.recovery) << report.recoveredFraction << report.approximateColours
        << report.recordedSize << report.why << qint32(report.failure) << report.budgetSpent << report.outOfMemory
        << report.cancelled << report.metadata << qint32(report.sample) << report.sampleReason;
    return out;
}

// Fills the fields as it goes, so after a failure the report may be part new and part old. The
// caller has to check the stream's status before using it.
QDataStream& operator>>(QDataStream& in, RepairReport& report)
{
    in >> report.strategy;
    // The enums go through readCode instead of a plain read, so a corrupt code does not become an
    // enum value without a meaning.
    readCode(in, report.recovery);
    in >> report.recoveredFraction >> report.approximateColours >> report.recordedSize >> report.why;
    readCode(in, report.failure);
    in >> report.budgetSpent >> report.outOfMemory >> report.cancelled >> report.metadata;
    readCode(in, report.sample);
    in >> report.sampleReason;
    return in;
}
