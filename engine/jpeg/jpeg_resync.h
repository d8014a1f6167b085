#pragma once

#include "jpeg_scan_repair.h"

// Data without restart markers, damaged in one or more places: every damaged
// stretch is read past. Reading resumes behind each at the first bit from
// which the data decodes cleanly for a good distance (a run of zeros is
// damage wherever it lies); a reading that ends cleanly at the scan's end is
// placed by counting back from there, which is exact, and a reading between
// two stretches where it continues the picture above it (DC levels). Where a
// reading went through damage without an error, the place where its MCUs
// stop continuing the rows above is found from the DC levels. The resumed
// readings' levels are set to continue the rows above, the MCUs in between
// and the doubtful ones around each stretch are lost (filled by the caller),
// and the data is rebuilt so that a decoder puts every kept MCU in its place.
// With `expected` levels (from the photo's preview) a resumed reading's
// levels are set to match them, which holds over a gap of several rows.
// `suspect`: the decoder warned, so even data that reads cleanly from start
// to end is searched for a stretch it went through. False when nothing
// could be rebuilt (the caller then keeps the data up to the first damage).
bool resynchroniseScan(const char* data, qint64 size, qint64 entropyPos, const JpegEntropyLayout& layout,
                       const JpegHuffmanSet& tables, const JpegMcuGrid& grid, bool suspect,
                       const JpegExpectedLevels& expected, JpegScanRepair& repair,
                       const JpegSeamScores& seamScores = JpegSeamScores());

// Writes one block: its DC difference, then its AC coefficients (natural
// order). False when a table lacks a code the block needs.
bool writeEntropyBlock(JpegBitWriter& out, const JpegHuffmanEncoder& dc, const JpegHuffmanEncoder& ac, int difference,
                       const qint16* coefficients);
