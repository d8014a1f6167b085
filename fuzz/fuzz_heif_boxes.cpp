// The HEIF box reader over damaged structures: items, properties, locations,
// references, the grid and the decoder configuration.
#include "fuzz_input.h"
#include "heif_boxes.h"
#include "hevc_nal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const HeifLayout layout = readHeifLayout(bytes.constData(), bytes.size());
    for (const HeifItem& item : layout.items) {
        readHeifGrid(heifItemData(bytes.constData(), bytes.size(), layout, item, 4096));
        if (!item.hvcC.isEmpty())
            readSequenceInfo(readHevcConfig(item.hvcC));
    }
    return 0;
}
