// The NAL walker: the first byte picks the length-field size, the rest is
// walked for pictures and checked as one item extent.
#include "fuzz_input.h"
#include "hevc_nal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int lengthSize = (data[0] & 3) == 3 ? 4 : (data[0] & 3) + 1;
    const QByteArray bytes = fuzzBytes(data + 1, size - 1);
    const ByteReader reader(bytes.constData(), bytes.size());
    for (const HevcPicture& picture : walkPictures(reader, 0, bytes.size(), lengthSize, 64))
        pictureUnits(reader, picture);
    const HevcPicture extent = checkExtent(reader, data[0] >> 2, bytes.size() + 16, lengthSize);
    pictureUnits(reader, extent);
    return 0;
}
