#include "file_reading.h"

#include <QFile>

namespace {

// A pipe or device has no size up front: read it in chunks and give up once it
// passes the limit, so /dev/zero and the like cannot exhaust memory.
bool readSequential(QFile& file, QByteArray& out)
{
    const qint64 chunkBytes = 1 << 20;
    for (;;) {
        const QByteArray chunk = file.read(chunkBytes);
        if (chunk.isEmpty())
            break;
        if (out.size() + chunk.size() > kMaxPhotoFileBytes)
            return false;
        out.append(chunk);
    }
    return true;
}

} // namespace

bool readWholeFile(const QString& path, QByteArray& out)
{
    out.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    if (file.isSequential()) {
        ok = readSequential(file, out);
    } else if (file.size() <= kMaxPhotoFileBytes) {
        out = file.readAll();
        ok = out.size() <= kMaxPhotoFileBytes;
    }
    file.close();
    if (!ok)
        out.clear();
    return ok;
}
