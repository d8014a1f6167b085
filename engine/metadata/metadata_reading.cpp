/*
 * Collects a photo's Exif block, date taken and ICC profile from the file's bytes, trying Exiv2's
 * parser on the whole file first. Where that yields no usable Exif or profile, it falls back to
 * searching the bytes for each separately. Exif from either route goes through cleanedExifBlock,
 * which also fills in the dates.
 */
#include "metadata_reading.h"

#include "exif_blocks.h"
#include "exif_cleaning.h"
#include "exiv2_library.h"

#include <exception>

namespace {

// An Exif block larger than this is no camera's (a JPEG's holds 64 KiB).
constexpr int kMaxExifBytes = 4 << 20;

QByteArray bufferBytes(const Exiv2::DataBuf& buffer)
{
    if (buffer.pData_ == nullptr || buffer.size_ <= 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(buffer.pData_), int(buffer.size_));
}

// The whole file through the library: false when it cannot be parsed.
bool readWholeFile(const QByteArray& bytes, Exiv2::ExifData& exif, Exiv2::ByteOrder& order, QByteArray& icc)
{
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                               long(bytes.size()));
        if (image.get() == nullptr)
            return false;
        image->readMetadata();
        exif = image->exifData();
        order = image->byteOrder();
        if (image->iccProfileDefined() && image->iccProfile() != nullptr)
            icc = validIccProfile(bufferBytes(*image->iccProfile()));
        return true;
    } catch (...) {
        // An exception can come after exif was filled, so both outputs are emptied and the caller
        // sees nothing half-read.
        exif.clear();
        icc.clear();
        return false;
    }
}

// One Exif block on its own (its TIFF structure).
bool decodeExifBlock(const QByteArray& tiff, Exiv2::ExifData& exif, Exiv2::ByteOrder& order)
{
    if (tiff.isEmpty())
        return false;
    try {
        // The byte order found here is the one cleanedExifBlock encodes with again.
        order = Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff.constData()),
                                          uint32_t(tiff.size()));
        return !exif.empty();
    } catch (...) {
        exif.clear();
        return false;
    }
}

} // namespace

PhotoMetadata readPhotoMetadata(const QByteArray& fileBytes)
{
    PhotoMetadata metadata;
    if (fileBytes.isEmpty())
        return metadata;
    try {
        prepareExiv2();
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
        // The result can be ignored: after a failure exif is empty, so cleanedExifBlock returns an
        // empty block and the search below takes over.
        readWholeFile(fileBytes, exif, order, metadata.icc);
        metadata.exif = cleanedExifBlock(exif, order, metadata);
        if (metadata.exif.isEmpty()) {
            // The first read may have left tags that cleaning dropped from its own copy; they must
            // not mix with the block decoded next.
            exif.clear();
            if (decodeExifBlock(findExifTiff(fileBytes, kMaxExifBytes), exif, order))
                metadata.exif = cleanedExifBlock(exif, order, metadata);
        }
        // Also reached when the library did find a profile but validIccProfile refused it.
        if (metadata.icc.isEmpty())
            metadata.icc = findJpegIccProfile(fileBytes);
    } catch (...) {
        // Whatever got this far is kept; a block half-read is not.
        metadata.exif.clear();
        metadata.dateTaken.clear();
        metadata.takenOffset.clear();
    }
    return metadata;
}
