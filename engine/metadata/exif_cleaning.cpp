#include "exif_cleaning.h"

#include <QString>

#include <string>

namespace {

// The directories of a photo's Exif data that describe the photo itself.
bool isPhotoGroup(const std::string& group)
{
    return group == "Image" || group == "Photo" || group == "GPSInfo" || group == "Iop"
           || Exiv2::ExifTags::isMakerGroup(group);
}

// First-directory tags about the original's stored pixels, which the new
// file's own encoder records (or which no longer hold).
bool isStorageTag(quint16 tag)
{
    switch (tag) {
    case 0x00FE: // NewSubfileType
    case 0x00FF: // SubfileType
    case 0x0100: // ImageWidth
    case 0x0101: // ImageLength
    case 0x0102: // BitsPerSample
    case 0x0103: // Compression
    case 0x0106: // PhotometricInterpretation
    case 0x0107: // Thresholding
    case 0x010A: // FillOrder
    case 0x0111: // StripOffsets
    case 0x0115: // SamplesPerPixel
    case 0x0116: // RowsPerStrip
    case 0x0117: // StripByteCounts
    case 0x0118: // MinSampleValue
    case 0x0119: // MaxSampleValue
    case 0x011C: // PlanarConfiguration
    case 0x013D: // Predictor
    case 0x0140: // ColorMap
    case 0x0142: // TileWidth
    case 0x0143: // TileLength
    case 0x0144: // TileOffsets
    case 0x0145: // TileByteCounts
    case 0x014A: // SubIFDs
    case 0x0152: // ExtraSamples
    case 0x0153: // SampleFormat
    case 0x0201: // JPEGInterchangeFormat
    case 0x0202: // JPEGInterchangeFormatLength
    case 0x0211: // YCbCrCoefficients
    case 0x0212: // YCbCrSubSampling
    case 0x0214: // ReferenceBlackWhite
    case 0x02BC: // XMLPacket (XMP is not carried over)
    case 0x828D: // CFARepeatPatternDim
    case 0x828E: // CFAPattern
    case 0x83BB: // IPTCNAA
    case 0x8649: // ImageResources
    case 0x8773: // InterColorProfile (carried as the file's own profile)
    case 0x935C: // ImageSourceData
        return true;
    default:
        // The raw-development tags of DNG files.
        return tag >= 0xC612 && tag <= 0xCDFF;
    }
}

// The directory pointers, which the encoder makes anew.
bool isPointerTag(const Exiv2::Exifdatum& datum)
{
    const quint16 tag = datum.tag();
    return (datum.groupName() == "Image" && (tag == 0x8769 || tag == 0x8825))
           || (datum.groupName() == "Photo" && tag == 0xA005);
}

QString textOf(const Exiv2::ExifData& exif, quint16 tag, const char* group)
{
    const Exiv2::ExifKey key(tag, group);
    const auto found = exif.findKey(key);
    if (found == exif.end())
        return QString();
    return QString::fromStdString(found->toString()).trimmed();
}

} // namespace

QByteArray cleanedExifBlock(Exiv2::ExifData exif, Exiv2::ByteOrder order, PhotoMetadata& metadata)
{
    Exiv2::ExifThumb(exif).erase();
    int ownTags = 0;
    for (auto it = exif.begin(); it != exif.end();) {
        const bool drop = !isPhotoGroup(it->groupName()) || (it->groupName() == "Image" && isStorageTag(it->tag()));
        if (drop) {
            it = exif.erase(it);
            continue;
        }
        if (!isPointerTag(*it))
            ++ownTags;
        ++it;
    }
    if (ownTags == 0)
        return QByteArray();
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order, exif);
    if (blob.size() < 8)
        return QByteArray();
    metadata.dateTaken = textOf(exif, 0x9003, "Photo");     // DateTimeOriginal
    metadata.takenOffset = textOf(exif, 0x9011, "Photo");   // OffsetTimeOriginal
    if (!metadata.takenAt().isValid()) {
        metadata.dateTaken.clear();
        metadata.takenOffset.clear();
    }
    return QByteArray(reinterpret_cast<const char*>(blob.data()), int(blob.size()));
}
