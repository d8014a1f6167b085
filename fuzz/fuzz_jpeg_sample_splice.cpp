// Rebuilding a JPEG from a sample: the input is split into a damaged file and
// a sample.
#include "fuzz_input.h"
#include "sample_repair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray damaged, sample;
    splitFuzzInput(data, size, damaged, sample);
    spliceJpegWithSample(damaged, sample);
    return 0;
}
