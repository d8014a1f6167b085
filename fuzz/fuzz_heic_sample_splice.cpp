// Rebuilding a HEIC file from a sample: the input is split into a damaged file
// and a sample. HEVC tiles decode to stand-ins.
#include "fuzz_input.h"
#include "library_decoding.h"
#include "sample_repair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setLibraryDecoding(false); // our code, not libde265's
    QByteArray damaged, sample;
    splitFuzzInput(data, size, damaged, sample);
    repairHeicBytesWithSample(damaged, sample);
    return 0;
}
