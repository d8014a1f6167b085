#pragma once

#include "byte_reader.h"
#include "repair_context.h"
#include "repair_result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>

// What an image header claims, read before any decoder allocates for it.
struct ImageClaim
{
    qint64 width = -1;
    qint64 height = -1;
    int channels = 3;       // as the decoder will deliver them
    int bytesPerSample = 1; // 2 for 16-bit pictures
    qint64 workBytes = 0;   // the decoder's own buffers beyond the picture (coefficients, tiles, strips, per-tile state)

    bool known() const { return width >= 0 && height >= 0; }
    qint64 pixels() const { return known() ? pixelProduct(quint64(width), quint64(height)) : -1; }
    // What decoding it takes at the peak, at least, when the picture comes out
    // `reduction` times smaller on each side (the decoder's own buffers do not
    // shrink); saturates instead of overflowing.
    qint64 peakBytes(int reduction = 1) const;
};

// Everything the program knows about one kind of photo file. Each handler
// lives in a file of its own and is one row of the table in format_table.cpp:
// detection, decoding limits, repair, previews and sample repair all ask the
// table, so that a format is described in exactly one place.
class FormatHandler
{
public:
    virtual ~FormatHandler() = default;

    // The format tag: "jpeg", "heic", "raw", "png", "tiff", "bmp", ...
    virtual QString tag() const = 0;
    // Lower-case suffixes of files of this kind, most usual first.
    virtual QStringList suffixes() const = 0;
    // What a list row shows after the file name: " [JPEG]", or nothing.
    virtual QString displayTag() const { return QString(); }
    // The group of the open dialog's filter that lists this format ("JPEG
    // Files", ...); empty when the dialog does not offer it.
    virtual QString openFilterGroup() const { return QString(); }
    // The name of the batch strategy that repairs files with these suffixes
    // (a repair that runs several names the one that won in its result).
    virtual QString strategyName() const { return QStringLiteral("decode"); }

    // True when the first bytes identify a file of this kind for its format
    // tag (content outranks the suffix). `head` holds at most 12 bytes.
    virtual bool identifiesHead(const QByteArray& head) const = 0;

    // True when this format's decoder (picture_codecs.h) is handed bytes of
    // this kind: they start with this format's signature. Such a format has a
    // header reader, and a decode is refused when readHeader cannot say the
    // size.
    virtual bool hasDecoderSignature(const ByteReader& bytes) const = 0;
    // The size the header claims; unknown (width -1) when it cannot be read.
    virtual ImageClaim readHeader(const ByteReader& bytes) const = 0;

    // The batch repair of a file of this kind, over its bytes.
    virtual RepairResult repair(const QByteArray& bytes, RepairContext& context) const;
    // The orientation the file records for its photo (Exif 1-8); 1 when it
    // records none or its pictures come out upright already.
    virtual int recordedOrientation(const QByteArray& bytes) const;

    // A picture for the list and the preview pane, at most `longestSide`
    // pixels on its longer side, decoded at reduced size where the format
    // allows, upright unless the context keeps the stored orientation. Safe on
    // any thread; null when none can be made.
    virtual cv::Mat preview(const QByteArray& bytes, int longestSide, RepairContext& context) const;

    // What a plain viewer shows of the file, to compare a repair with: the
    // format's own library on the bytes as they are, none of our recovery.
    // The preview, for formats whose preview is that already.
    virtual cv::Mat plainPreview(const QByteArray& bytes, int longestSide, RepairContext& context) const
    {
        return preview(bytes, longestSide, context);
    }

    // Rebuilding a damaged file from a healthy sample of the same camera.
    virtual bool repairsWithSample() const { return false; }
    virtual RepairResult repairWithSample(const QByteArray& damaged, const QByteArray& sample,
                                          RepairContext& context) const;
};
