#pragma once

#include "heif_boxes.h"

#include <opencv2/core.hpp>

// Decoded Y'CbCr planes as a decoder hands them over: 8-bit samples in bytes,
// deeper samples in 16-bit words.
struct YcbcrPlanes
{
    int width = 0;  // of the luma plane
    int height = 0;
    int chromaFormat = 1; // 0: grey, 1: 4:2:0, 2: 4:2:2, 3: 4:4:4
    int bitDepth = 8;
    const quint8* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0}; // bytes per row
};

// The colour description to convert with: the colr box when it has one, else
// the stream's own (VUI) with HEVC's defaults for what it leaves out
// (limited range; an unspecified matrix taken as BT.601).
HeifColour chooseColour(const HeifColour& box, bool streamKnown, const HeifColour& stream);

// Writes the picture as BGR into `out` (CV_8UC3, or CV_16UC3 with the samples
// scaled to 16 bits) with its top-left corner at (x, y); what falls outside
// `out` is left out. Chroma is taken from the nearest sample.
void convertYcbcrToBgr(const YcbcrPlanes& in, const HeifColour& colour, cv::Mat& out, int x, int y);
