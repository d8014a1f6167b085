// Tile recovery from the structure on: locating tiles (stale offsets, lost
// locations), matching walked pictures, ordering by seams, placing tiles on
// a turned canvas. The HEVC decoder is replaced by grey stand-ins of the
// size the parameter sets give: this target fuzzes our code, not libde265's.
#include "fuzz_input.h"
#include "heic_decode.h"
#include "library_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setLibraryDecoding(false);
    RepairContext context({}, qint64(1) << 22, qint64(256) << 20); // small pictures keep the fuzzer fast
    heicDecodeResult(fuzzBytes(data, size), context);
    return 0;
}
