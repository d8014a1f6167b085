/*
 * Turns a healthy HEIF file into one of a fixed set of broken ones, working on a copy. damaged()
 * finds the top-level meta and mdat boxes with findBox, then cuts, zeroes or inserts bytes at
 * places worked out from them, so its input must hold both. The same input and kind give the same
 * bytes on each run. A new Kind also needs an entry in allKinds, name and damaged.
 */
#pragma once

// The ways the HEIC tests and the recovery bench damage a healthy phone
// file: cut, runs zeroed inside the media data, boxes zeroed, junk inserted.

#include <QByteArray>
#include <QString>
#include <QVector>

namespace HeicDamage {

enum Kind { Intact, Cut90, Cut70, Cut50, Zero4K, Zero64K, ZeroFtyp, JunkAfterFtyp, ZeroIloc, ZeroMeta, ZeroMetaHeader,
            ZeroMetaSize, ZeroFirst4K };

inline QVector<Kind> allKinds()
{
    return {Intact, Cut90, Cut70, Cut50, Zero4K, Zero64K, ZeroFtyp, JunkAfterFtyp, ZeroIloc, ZeroMeta, ZeroMetaHeader,
            ZeroMetaSize, ZeroFirst4K};
}

inline QString name(Kind kind)
{
    switch (kind) {
    case Intact: return "intact";
    case Cut90: return "cut at 90%";
    case Cut70: return "cut at 70%";
    case Cut50: return "cut at 50%";
    case Zero4K: return "4 KB zeroed in data";
    case Zero64K: return "64 KB zeroed in data";
    case ZeroFtyp: return "ftyp zeroed";
    case JunkAfterFtyp: return "20 KB junk after ftyp";
    case ZeroIloc: return "iloc zeroed";
    case ZeroMeta: return "meta zeroed";
    case ZeroMetaHeader: return "meta header zeroed";
    case ZeroMetaSize: return "meta size zeroed";
    case ZeroFirst4K: return "first 4 KB zeroed";
    }
    return QString();
}

inline quint32 be32(const QByteArray& b, int pos)
{
    return (quint32(quint8(b.at(pos))) << 24) | (quint32(quint8(b.at(pos + 1))) << 16)
           | (quint32(quint8(b.at(pos + 2))) << 8) | quint32(quint8(b.at(pos + 3)));
}

// Position and size of the first box of `type` among the boxes in [from, to).
inline bool findBox(const QByteArray& b, int from, int to, const char* type, int& pos, int& size)
{
    // Only a box's header has to lie before `to`; its size is checked against the whole file. A
    // size under 8 or past the file's end stops the search, and pos and size then keep what the
    // caller put there.
    for (int p = from; p + 8 <= to && p + 8 <= b.size();) {
        qint64 s = be32(b, p);
        if (s == 1 && p + 16 <= b.size())
            s = (qint64(be32(b, p + 8)) << 32) | be32(b, p + 12); // a 64-bit size
        else if (s == 0)
            s = b.size() - p;
        if (s < 8 || s > b.size() - p)
            return false;
        if (b.mid(p + 4, 4) == type) {
            pos = p;
            size = int(s);
            return true;
        }
        p += int(s);
    }
    return false;
}

inline void zero(QByteArray& b, int pos, int length)
{
    // Clipped at both ends: pos -10 with length 30 clears bytes 0 to 19.
    for (int i = qMax(0, pos); i < pos + length && i < b.size(); ++i)
        b[i] = 0;
}

inline QByteArray damaged(const QByteArray& intact, Kind kind)
{
    QByteArray b = intact;
    int pos = 0, size = 0, metaPos = 0, metaSize = 0, mdatPos = 0, mdatSize = 0;
    findBox(b, 0, b.size(), "meta", metaPos, metaSize);
    findBox(b, 0, b.size(), "mdat", mdatPos, mdatSize);
    const int dataMiddle = mdatPos + mdatSize / 2;
    switch (kind) {
    case Intact: break;
    case Cut90: b.truncate(int(b.size() * 0.9)); break;
    case Cut70: b.truncate(int(b.size() * 0.7)); break;
    case Cut50: b.truncate(int(b.size() * 0.5)); break;
    case Zero4K: zero(b, dataMiddle, 4096); break;
    // Starts at least 16 bytes into the box, so that its header survives: with an mdat of 40000
    // bytes at 1000 the middle is 21000, and the run starts at 1016, not at -11768.
    case Zero64K: zero(b, qMax(mdatPos + 16, dataMiddle - 32768), 65536); break;
    case ZeroFtyp:
        if (findBox(b, 0, b.size(), "ftyp", pos, size))
            zero(b, pos, size);
        break;
    case JunkAfterFtyp:
        if (findBox(b, 0, b.size(), "ftyp", pos, size)) {
            QByteArray junk(20 * 1024, Qt::Uninitialized);
            quint32 x = 12345;
            for (int i = 0; i < junk.size(); ++i) {
                x = x * 1103515245u + 12345u;
                junk[i] = char(x >> 24);
            }
            // Everything behind ftyp moves by 20480 bytes, so absolute offsets recorded in the
            // iloc now fall that far short of their data.
            b.insert(pos + size, junk);
        }
        break;
    case ZeroIloc:
        // meta is a full box: 8 bytes of header and 4 of version and flags come before its first
        // child.
        if (findBox(b, metaPos + 12, metaPos + metaSize, "iloc", pos, size))
            zero(b, pos, size);
        break;
    case ZeroMeta: zero(b, metaPos, metaSize); break;
    case ZeroMetaHeader: zero(b, metaPos, 8); break;
    // The type stays readable, and a size of 0 means that the box runs to the end of the file.
    case ZeroMetaSize: zero(b, metaPos, 4); break;
    case ZeroFirst4K: zero(b, 0, 4096); break;
    }
    return b;
}

} // namespace HeicDamage
