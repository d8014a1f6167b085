#pragma once

#include "byte_reader.h"
#include "heif_boxes.h"

#include <QByteArray>
#include <QVector>

// HEVC data as HEIF stores it: NAL units, each behind a big-endian length
// of 1, 2 or 4 bytes. An HEVC payload never holds 00 00 00, 00 00 01 or
// 00 00 02 (the encoder escapes them), so a zeroed run inside a unit shows
// exactly where it starts.

// The decoder configuration of an hvcC box: the parameter sets and the size
// of the length fields in front of each unit.
struct HevcConfig
{
    int lengthSize = 4;
    QVector<QByteArray> parameterSets; // VPS, SPS and PPS units without length fields
    bool valid() const { return !parameterSets.isEmpty(); }
};

HevcConfig readHevcConfig(const QByteArray& hvcC);

// What the sequence parameter set says about colour and size; unknown
// fields keep their defaults.
struct HevcSequenceInfo
{
    bool read = false;
    int width = 0;
    int height = 0;
    int chromaFormat = 1;
    int bitDepth = 8;
    bool colourKnown = false; // the VUI carries a colour description
    HeifColour colour;        // fullRange is set whenever the VUI has a video signal type
};

HevcSequenceInfo readSequenceInfo(const HevcConfig& config);

// One NAL unit found in the bytes.
struct HevcNal
{
    qint64 start = 0;   // of its length field
    qint64 payload = 0; // first byte after the length field
    qint64 length = 0;  // as the length field says
    qint64 intact = 0;  // bytes of the unit present and free of damage (== length when whole)
    int type = -1;

    qint64 end() const { return payload + length; }
    bool whole() const { return intact == length; }
};

// One coded picture: its NAL units in order. When damaged, the last unit is
// cut at the damage and nothing after it belongs to the picture.
struct HevcPicture
{
    QVector<HevcNal> units;
    bool damaged = false;

    qint64 start() const { return units.isEmpty() ? 0 : units.first().start; }
    qint64 end() const { return units.isEmpty() ? 0 : units.last().end(); }
    // Bytes of the file the picture spans, length fields included.
    qint64 span() const { return end() - start(); }
    // Bytes of slice data that can be handed to a decoder.
    qint64 intactBytes() const;
};

// True when two bytes are a NAL unit header of a single-layer picture.
bool plausibleNalHeader(quint8 first, quint8 second);
bool isSliceType(int type);

// The first 00 00 00/01/02 in [from, to); -1 when none.
qint64 firstForbiddenRun(const ByteReader& bytes, qint64 from, qint64 to);

// The units of one item extent [offset, offset + length): the picture as far
// as it is intact. The extent may reach beyond the bytes (a cut file).
HevcPicture checkExtent(const ByteReader& bytes, qint64 offset, qint64 length, int lengthSize);

// Every coded picture in [from, to), in storage order: units are followed by
// their lengths; where that chain breaks the walk resumes at the next place
// where a clean picture start begins. At most `maxPictures`.
QVector<HevcPicture> walkPictures(const ByteReader& bytes, qint64 from, qint64 to, int lengthSize,
                                  int maxPictures = 4096);

// The units of `picture` as a decoder takes them, each cut to its intact part.
QVector<QByteArray> pictureUnits(const ByteReader& bytes, const HevcPicture& picture);
