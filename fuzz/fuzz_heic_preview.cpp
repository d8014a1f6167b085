// The largest JPEG embedded in a HEIC file.
#include "fuzz_input.h"
#include "heic_preview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RepairContext context;
    heicPreviewResult(fuzzBytes(data, size), context);
    return 0;
}
