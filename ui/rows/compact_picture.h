#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// A small picture (a row's list preview, a recovered thumbnail) kept
// compressed: a few kilobytes instead of its pixels, decoded when it is
// shown. Tens of thousands of rows each hold one.
class CompactPicture
{
public:
    enum class Quality {
        Preview,  // JPEG at a quality the eye cannot tell apart at this size; PNG where there is alpha
        Lossless, // PNG: what a recovered thumbnail is, pixel for pixel
    };

    CompactPicture() = default;
    // Implicit, so that a picture can be set as it is made.
    CompactPicture(const QImage& image, Quality quality = Quality::Preview);

    bool isNull() const { return bytes.isEmpty(); }
    QSize size() const { return pictureSize; }
    int width() const { return pictureSize.width(); }
    int height() const { return pictureSize.height(); }
    // What is held, for measuring.
    int compressedBytes() const { return bytes.size(); }

    // The pixels again (32-bit ARGB or RGB); null when none are held or the
    // bytes no longer decode.
    QImage toImage() const;

private:
    QByteArray bytes; // a JPEG or PNG stream
    QSize pictureSize;
    bool png = false;
};
