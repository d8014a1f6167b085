#include "format_table.h"

#include "byte_patterns.h"

#include <QFileInfo>
#include <QHash>

// One accessor per row, each defined in the format's own file under formats/.
const FormatHandler& jpegFormat();
const FormatHandler& heicFormat();
const FormatHandler& pngFormat();
const FormatHandler& tiffFormat();
const FormatHandler& cr2Format();
const FormatHandler& nefFormat();
const FormatHandler& arwFormat();
const FormatHandler& orfFormat();
const FormatHandler& rw2Format();
const FormatHandler& dngFormat();
const FormatHandler& bmpFormat();
const FormatHandler& webpFormat();
const FormatHandler& jpeg2000Format();
const FormatHandler& pnmFormat();

namespace {

// Files whose suffix no row claims: a plain colour decode of whatever they hold.
class UnknownFormat : public FormatHandler
{
public:
    QString tag() const override { return QString(); }
    QStringList suffixes() const override { return {}; }
    bool identifiesHead(const QByteArray&) const override { return false; }
    bool hasDecoderSignature(const ByteReader&) const override { return false; }
    ImageClaim readHeader(const ByteReader&) const override { return ImageClaim(); }
};

} // namespace

const QVector<const FormatHandler*>& formatHandlers()
{
    // Content tests run in this order: the tag rules of JPEG, HEIC, PNG and
    // TIFF are tested before the suffix, in this order.
    static const QVector<const FormatHandler*> table{
        &jpegFormat(), &heicFormat(), &pngFormat(), &tiffFormat(),
        &cr2Format(), &nefFormat(), &arwFormat(), &orfFormat(), &rw2Format(), &dngFormat(),
        &bmpFormat(), &webpFormat(), &jpeg2000Format(), &pnmFormat(),
    };
    return table;
}

const FormatHandler* handlerForSuffix(const QString& suffix)
{
    const QString lower = suffix.toLower();
    if (lower.isEmpty())
        return nullptr;
    for (const FormatHandler* handler : formatHandlers()) {
        if (handler->suffixes().contains(lower))
            return handler;
    }
    return nullptr;
}

const FormatHandler* handlerForPath(const QString& path)
{
    return handlerForSuffix(QFileInfo(path).suffix());
}

const FormatHandler* handlerForTag(const QString& tag)
{
    for (const FormatHandler* handler : formatHandlers()) {
        if (!tag.isEmpty() && handler->tag() == tag)
            return handler;
    }
    return nullptr;
}

const FormatHandler* decoderForBytes(const ByteReader& bytes)
{
    for (const FormatHandler* handler : formatHandlers()) {
        if (handler->hasDecoderSignature(bytes))
            return handler;
    }
    return nullptr;
}

const FormatHandler& repairHandlerForPath(const QString& path)
{
    static const UnknownFormat unknown;
    const FormatHandler* handler = handlerForPath(path);
    return handler != nullptr ? *handler : unknown;
}

bool holdsPictureData(const QByteArray& bytes)
{
    const QByteArray head = bytes.left(12);
    const ByteReader reader(bytes.constData(), bytes.size());
    for (const FormatHandler* handler : formatHandlers()) {
        if (handler->identifiesHead(head) || handler->hasDecoderSignature(reader))
            return true;
    }
    // A JPEG stream may lie anywhere (carved photos, RAW and HEIC previews);
    // its scan marker survives a header that was overwritten.
    static const QByteArray soiAndMarker("\xFF\xD8\xFF", 3);
    return bytes.contains(soiAndMarker) || bytes.contains(BytePatterns::sos())
           || bytes.contains(BytePatterns::ftyp());
}

QString openDialogFilter()
{
    // The dialog's groups in the order it lists them; "All Images" puts the
    // other formats right after JPEG.
    const QStringList groups{"JPEG Files", "HEIC/HEIF Files", "RAW Files", "Other Formats"};
    const QStringList allOrder{"JPEG Files", "Other Formats", "HEIC/HEIF Files", "RAW Files"};
    QHash<QString, QStringList> patterns;
    for (const FormatHandler* handler : formatHandlers()) {
        for (const QString& suffix : handler->suffixes())
            patterns[handler->openFilterGroup()].append("*." + suffix);
    }
    QStringList all;
    for (const QString& group : allOrder)
        all += patterns.value(group);
    QStringList entries{QStringLiteral("All Images (%1)").arg(all.join(' '))};
    for (const QString& group : groups)
        entries.append(QStringLiteral("%1 (%2)").arg(group, patterns.value(group).join(' ')));
    return entries.join(QStringLiteral(";;"));
}

QStringList photoSuffixes()
{
    QStringList suffixes;
    for (const FormatHandler* handler : formatHandlers()) {
        if (!handler->openFilterGroup().isEmpty())
            suffixes += handler->suffixes();
    }
    return suffixes;
}
