/*
 * Puts a photo's Exif block and ICC profile into a freshly encoded picture held in memory. The
 * Exif block is decoded, corrected to match the new picture, and then takes one of two routes: PNG
 * gets chunks spliced in by withMetadataChunks, while JPEG and TIFF are rewritten by Exiv2 and
 * copied back out. Both routes end in a separate buffer, which replaces the caller's bytes only
 * once it is known to be non-empty.
 */
#include "metadata_writing.h"

#include "exif_blocks.h"
#include "exiv2_library.h"
#include "png_chunks.h"

#include <exception>

namespace {

// The byte order found while decoding goes back through the out parameter, so the PNG route can
// encode the block in that same order.
Exiv2::ExifData decodedExif(const QByteArray& block, Exiv2::ByteOrder& order)
{
    Exiv2::ExifData exif;
    order = Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(block.constData()),
                                      uint32_t(block.size()));
    return exif;
}

// The Exif data as the new file states it: its orientation, and its size
// where the original recorded one.
void describeNewPicture(Exiv2::ExifData& exif, int orientation, QSize pictureSize)
{
    // Indexing adds the tag when it is missing, so the result is never empty after this. A value
    // outside 1 to 8 becomes 1: 6 stays 6, while 0 or 9 is written as 1.
    exif["Exif.Image.Orientation"] = uint16_t(orientation >= 1 && orientation <= 8 ? orientation : 1);
    if (pictureSize.isEmpty())
        return;
    // findKey only looks a tag up, so a size the original never recorded is not added.
    const auto width = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension"));
    if (width != exif.end())
        *width = uint32_t(pictureSize.width());
    const auto height = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension"));
    if (height != exif.end())
        *height = uint32_t(pictureSize.height());
}

// The file the library wrote (in memory), copied once.
QByteArray fileBytes(Exiv2::Image& image)
{
    Exiv2::BasicIo& io = image.io();
    if (io.open() != 0)
        return QByteArray();
    const long size = long(io.size());
    // The mapping ends at munmap, so the bytes must be copied before it. An empty or unmapped file
    // gives an empty array, which embedMetadata reports as failure.
    const Exiv2::byte* data = size > 0 ? io.mmap(false) : nullptr;
    const QByteArray bytes = data != nullptr ? QByteArray(reinterpret_cast<const char*>(data), int(size)) : QByteArray();
    io.munmap();
    io.close();
    return bytes;
}

} // namespace

bool formatKeepsMetadata(const QString& format)
{
    return format == QLatin1String("jpg") || format == QLatin1String("png") || format == QLatin1String("tiff");
}

bool embedMetadata(QByteArray& encoded, const QString& format, const PhotoMetadata& metadata, int orientation,
                   QSize pictureSize)
{
    // isEmpty looks at the Exif block and the profile only, so metadata holding just a date counts
    // as nothing to write.
    if (metadata.isEmpty() || !formatKeepsMetadata(format) || encoded.isEmpty())
        return true;
    try {
        prepareExiv2();
        const QByteArray icc = validIccProfile(metadata.icc);
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
        if (!metadata.exif.isEmpty()) {
            exif = decodedExif(metadata.exif, order);
            describeNewPicture(exif, orientation, pictureSize);
        }
        // Still invalid when there was no Exif block or its byte order was not recognised;
        // encoding needs a definite one.
        if (order == Exiv2::invalidByteOrder)
            order = Exiv2::littleEndian;
        QByteArray written;
        if (format == QLatin1String("png")) {
            // PNG's own chunks: the library (0.27) writes the Exif data as
            // a text chunk of its own and the profile without a name.
            Exiv2::Blob blob;
            if (!exif.empty())
                Exiv2::ExifParser::encode(blob, order, exif);
            const QByteArray tiff(reinterpret_cast<const char*>(blob.data()), int(blob.size()));
            written = withMetadataChunks(encoded, tiff, icc);
        } else {
            auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(encoded.constData()),
                                                   long(encoded.size()));
            if (image.get() == nullptr)
                return false;
            // Reading first lets the later write keep what the picture already carries and is not
            // replaced below.
            image->readMetadata();
            if (!exif.empty())
                image->setExifData(exif);
            if (!icc.isEmpty()) {
                Exiv2::DataBuf profile(reinterpret_cast<const Exiv2::byte*>(icc.constData()), long(icc.size()));
                image->setIccProfile(profile, true);
            }
            image->writeMetadata();
            written = fileBytes(*image);
        }
        if (written.isEmpty())
            return false;
        encoded = written;
        return true;
    } catch (...) {
        return false;
    }
}
