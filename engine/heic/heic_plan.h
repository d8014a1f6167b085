#pragma once

#include "heic_tiles.h"
#include "heif_boxes.h"
#include "hevc_nal.h"
#include "repair_context.h"

#include <QSize>
#include <QVector>

// What a HEIC/HEIF file's structure says about its primary picture: the grid,
// the tiles' items, the decoder configuration, colours and transformations.

// At most this many tiles or walked pictures are decoded for one file.
constexpr int kMaxCells = 4096;

// What the file's structure says about its primary picture.
struct HeicPlan
{
    bool usable = false;
    TileGridShape shape;
    QVector<const HeifItem*> tiles; // per cell, grid order; null when the reference is lost
    HevcConfig config;
    HevcSequenceInfo sequence;
    HeifColour colour;
    QVector<HeifTransform> transforms;
    bool cropped = false;
    QSize recordedSize; // as shown
};

bool isCoded(const HeifItem& item);
const HeifItem* primaryItem(const HeifLayout& layout);
// The plan of `layout` (read from the `size` bytes at `data`); not usable
// when the structure does not describe a picture that can be decoded.
HeicPlan planFor(const char* data, qint64 size, const HeifLayout& layout);
// The plan without its rotations and mirrorings when the user keeps the
// pixels as stored.
HeicPlan storedOrUpright(HeicPlan plan, const RepairContext& context);

// One walked or located picture decoded with `config`: damaged ones with only
// their certainly-right part trusted.
DecodedPicture decodeSource(const ByteReader& bytes, const HevcConfig& config, const HevcPicture& picture);
bool fitsTile(const DecodedPicture& picture, const TileGridShape& shape);
