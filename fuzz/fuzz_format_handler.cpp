// One format handler over arbitrary bytes: its header reader, the gated whole
// decode, its repair and its preview. Built once per row of the format table
// (FUZZ_SUFFIX names the row by a suffix it claims), within a small budget so
// that the fuzzer stays fast.
#include "format_table.h"
#include "fuzz_input.h"
#include "image_decoding.h"
#include "library_decoding.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setLibraryDecoding(false); // our code, not libheif's, libde265's or LibRaw's
    const QByteArray bytes = fuzzBytes(data, size);
    const FormatHandler& handler = repairHandlerForPath(QStringLiteral("input." FUZZ_SUFFIX));
    handler.readHeader(ByteReader(bytes.constData(), bytes.size()));
    RepairContext decodeContext({}, qint64(1) << 22, qint64(256) << 20);
    decodeCandidate(bytes.constData(), bytes.size(), DecodeAsStored, decodeContext);
    RepairContext repairContext({}, qint64(1) << 22, qint64(256) << 20);
    handler.repair(bytes, repairContext);
    RepairContext previewContext({}, qint64(1) << 22, qint64(256) << 20);
    handler.preview(bytes, 64, previewContext);
    return 0;
}
