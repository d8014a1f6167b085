#pragma once

#include "cluster_space.h"
#include "jpeg_continuation.h"

// Follows a JPEG from its first cluster to its end marker. Where its data
// stops decoding cleanly at a cluster boundary (the file was stored in
// pieces), the free clusters nearby (forward first, then the whole free
// space, a bounded number) are tried in its place, and the one where
// decoding resumes cleanly and continues the rows above is kept; this
// repeats until the end marker.

struct JpegFollowLimits
{
    int maxJoins = 64;              // 0: a live file's chain, followed as it is
    int forwardCandidates = 4096;   // free clusters tried after the last good one
    int totalCandidates = 16384;    // free clusters tried in all, per break
    int photoCandidates = 40000;    // free clusters tried for the whole photo, all breaks and going back included
    qint64 quickBytes = 1024;       // of a candidate, read first to reject it cheaply
    int boundariesBack = 2;         // cluster boundaries before a break that may be where it happened
};

struct FollowedJpeg
{
    qint64 length = 0;          // bytes of the photo, from its SOI; 0: not a JPEG that could be followed
    qint64 structureEnd = 0;    // where its own structure ends (the end marker, the multi-picture images)
    bool whole = false;         // every MCU decoded cleanly up to the end marker
    int joins = 0;              // pieces joined
    double decodedFraction = 0; // share of the MCUs that decoded cleanly
};

// `sizeHint`: the file's size when a directory entry gives it, else 0.
FollowedJpeg followJpeg(const ClusterSpace& space, ClusterChainBuffer& buffer, qint64 sizeHint,
                        const JpegFollowLimits& limits = JpegFollowLimits());
