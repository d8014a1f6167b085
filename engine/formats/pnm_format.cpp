// The Netpbm family: PBM, PGM and PPM (P1-P6) and PAM (P7), a plain decode.
#include "format_handler.h"

#include <cctype>
#include <climits>

namespace {

// The decoder's number syntax: blanks and '#' comments, then digits, leading
// zeros allowed; more than it can hold is refused.
qint64 readNumber(const ByteReader& r, qint64& pos)
{
    while (r.has(pos, 1) && (std::isspace(r.at(pos)) || r.at(pos) == '#')) {
        // The inner loop stops on the line end, which the shared step below then passes. A comment
        // cut off by the end of the data leaves pos beyond it, and the digit test returns -1.
        if (r.at(pos) == '#') {
            while (r.has(pos, 1) && r.at(pos) != '\n' && r.at(pos) != '\r')
                ++pos;
        }
        ++pos;
    }
    if (!r.has(pos, 1) || !std::isdigit(r.at(pos)))
        return -1;
    qint64 value = 0;
    while (r.has(pos, 1) && std::isdigit(r.at(pos))) {
        value = value * 10 + (r.at(pos) - '0');
        // Tested after every digit, so value never exceeds INT_MAX before the next multiplication
        // and the 64-bit sum cannot overflow. "2147483648" gives -1.
        if (value > INT_MAX)
            return -1;
        ++pos;
    }
    // pos now rests on the first byte after the digits, where the next call carries on.
    return value;
}

// One "KEY value" line of a PAM header; false at its end or on a malformed line.
bool readPamLine(const ByteReader& r, qint64& pos, QByteArray& key, QByteArray& value)
{
    while (r.has(pos, 1) && std::isspace(r.at(pos)))
        ++pos;
    const qint64 lineStart = pos;
    // A line is cut at 1024 bytes, and its remainder is then read as the next line.
    while (r.has(pos, 1) && r.at(pos) != '\n' && r.at(pos) != '\r' && pos - lineStart < 1024)
        ++pos;
    // Text that runs into the end of the data without a line break is not accepted as a line.
    if (!r.has(pos, 1))
        return false;
    const QByteArray line = QByteArray(reinterpret_cast<const char*>(r.bytes(lineStart)), int(pos - lineStart));
    // The key "#" matches no field, so pamHeader() skips the line and goes on; value keeps its
    // earlier content.
    if (line.startsWith('#')) {
        key = "#";
        return true;
    }
    // simplified() trims the line and folds runs of blanks, so "WIDTH   640 " splits into the key
    // "WIDTH" and the value "640".
    const QList<QByteArray> parts = line.simplified().split(' ');
    key = parts.value(0);
    value = parts.size() > 1 ? line.simplified().mid(key.size() + 1) : QByteArray();
    return !key.isEmpty();
}

// Stricter than readNumber(): the entire value must be digits, so "640 480" or "+5" gives -1, as
// does anything above INT_MAX.
qint64 pamNumber(const QByteArray& value)
{
    if (value.isEmpty() || value.size() > 255)
        return -1;
    qint64 number = 0;
    for (char c : value) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return -1;
        number = number * 10 + (c - '0');
        if (number > INT_MAX)
            return -1;
    }
    return number;
}

class PnmFormat : public FormatHandler
{
public:
    QString tag() const override { return QStringLiteral("pnm"); }
    QStringList suffixes() const override { return {"pnm", "pbm", "pgm", "ppm", "pam"}; }
    bool identifiesHead(const QByteArray&) const override { return false; }
    bool hasDecoderSignature(const ByteReader& r) const override
    {
        // The blank after the digit is required, which keeps ordinary text such as "P2P" from
        // matching.
        return r.at(0) == 'P' && r.at(1) >= '1' && r.at(1) <= '7' && r.has(0, 3) && std::isspace(r.at(2));
    }

    ImageClaim readHeader(const ByteReader& r) const override
    {
        return r.at(1) == '7' ? pamHeader(r) : pnmHeader(r);
    }

private:
    static ImageClaim pnmHeader(const ByteReader& r)
    {
        ImageClaim claim;
        qint64 pos = 2;
        const qint64 width = readNumber(r, pos);
        const qint64 height = readNumber(r, pos);
        // P1 and P4 headers hold no maximum value; reading one would take pixel data for a number.
        const bool bitmap = r.at(1) == '1' || r.at(1) == '4';
        const qint64 maxValue = bitmap ? 1 : readNumber(r, pos);
        // A number that could not be read arrives as -1 and is refused here together with zero.
        if (width <= 0 || height <= 0 || maxValue <= 0 || maxValue > 65535)
            return claim;
        claim.width = width;
        claim.height = height;
        claim.bytesPerSample = maxValue > 255 ? 2 : 1;
        return claim;
    }

    static ImageClaim pamHeader(const ByteReader& r)
    {
        ImageClaim claim;
        // Skips "P7" and the blank after it.
        qint64 pos = 3;
        // -1 means not seen yet, which serves both the duplicate test and the final check for
        // missing fields.
        qint64 width = -1, height = -1, depth = -1, maxValue = -1;
        QByteArray key, value;
        // Stops at ENDHDR, after 256 lines or when no further line can be read; in each case the
        // fields gathered so far are judged below.
        for (int lines = 0; lines < 256 && readPamLine(r, pos, key, value); ++lines) {
            if (key == "ENDHDR")
                break;
            qint64* field = key == "WIDTH" ? &width : key == "HEIGHT" ? &height
                          : key == "DEPTH" ? &depth : key == "MAXVAL" ? &maxValue : nullptr;
            if (field == nullptr)
                continue;
            if (*field != -1) // the decoder refuses a field given twice
                return ImageClaim();
            *field = pamNumber(value);
            // Returning at once matters: a bad value is also -1, and a later line with the same
            // key would otherwise pass as the first.
            if (*field < 0)
                return ImageClaim();
        }
        if (width <= 0 || height <= 0 || depth <= 0 || maxValue <= 0 || maxValue > 65535)
            return claim;
        claim.width = width;
        claim.height = height;
        // The decoder delivers every one of DEPTH channels.
        claim.channels = int(qMin<qint64>(depth, 4096));
        claim.bytesPerSample = maxValue > 255 ? 2 : 1;
        // One row at 4 bytes a sample: 640 pixels of 4 channels come to 10240 bytes.
        claim.workBytes = saturatingProduct(width, qint64(claim.channels) * 4);
        return claim;
    }
};

} // namespace

const FormatHandler& pnmFormat()
{
    static const PnmFormat handler;
    return handler;
}
