// The card scan over damaged card images: boot sectors, allocation tables,
// directories (long names, deleted entries, loops) and the photos in the
// data area, followed and joined.
#include "card_scan.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const MemoryScanSource source(fuzzBytes(data, size));
    CardScanLimits limits;
    limits.maxPhotoBytes = 1 << 20;
    CardScanner scanner(source, limits);
    qint64 bytes = 0;
    scanner.run([&](const FoundPhoto& photo) { bytes += photo.bytes.size(); });
    return bytes < 0 ? 1 : 0;
}
