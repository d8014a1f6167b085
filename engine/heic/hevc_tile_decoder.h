#pragma once

#include "hevc_nal.h"
#include "library_decoding.h"
#include "ycbcr_conversion.h"

#include <QByteArray>
#include <QVector>

// One HEVC picture (a grid tile, or a whole small image) decoded directly
// with libde265: the parameter sets of the item's hvcC, then its units.
struct DecodedPicture
{
    int width = 0;
    int height = 0;
    int chromaFormat = 1;
    int bitDepth = 8;
    QByteArray planes[3];
    int strides[3] = {0, 0, 0};
    int warnings = 0;          // the decoder's warnings while decoding this picture
    int trustedRows = 0;       // luma rows of whole blocks that are certainly right (== height when whole)
    int trustedBlocksInRow = 0; // further blocks of the next band, counted from the left
    int blockSize = 64;

    bool ok() const { return width > 0 && height > 0 && !planes[0].isEmpty(); }
    YcbcrPlanes view() const;
    // The share of the picture's area that is certainly right.
    double trustedFraction() const;
    // True when the pixel (x, y) lies in the certainly-right part.
    bool trusted(int x, int y) const;
};

// Decodes one picture; `ok()` is false when no picture came out. Intact
// units give a picture trusted whole. With library decoding off, a grey
// stand-in of the size the parameter sets give (at most 1024 x 1024).
DecodedPicture decodeHevcPicture(const HevcConfig& config, const QVector<QByteArray>& units);

// A picture whose last unit is cut at damage: decoded twice, the cut unit
// followed once by random bytes and once by their complement; what both
// decodes agree on, block by block in decoding order up to the first block
// where they differ, is trusted and the rest is not.
DecodedPicture decodeDamagedHevcPicture(const HevcConfig& config, const QVector<QByteArray>& units);

// Libde265 reports nothing through stderr.
void quietHevcDecoder();
