// carveLargestJpeg with each minimum length its callers use.
#include "fuzz_input.h"
#include "jpeg_carving.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const int minimumLengths[] = {0, 5000, 5001};
    const QByteArray bytes = fuzzBytes(data + 1, size - 1);
    carveLargestJpeg(bytes, minimumLengths[data[0] % 3]);
    return 0;
}
