#pragma once

#include <opencv2/core.hpp>

// A cv::Mat that owns its pixels: copying it, or storing any image into it,
// copies the pixels, so two holders never share (and never write through
// into) one buffer. Moving it stays cheap.
class OwnedImage : public cv::Mat
{
public:
    OwnedImage() = default;
    OwnedImage(const cv::Mat& image) : cv::Mat(ownCopy(image)) {}
    OwnedImage(const OwnedImage& other) : cv::Mat(ownCopy(other)) {}
    OwnedImage(OwnedImage&& other) = default;
    ~OwnedImage() = default;

    OwnedImage& operator=(const OwnedImage& other)
    {
        if (this != &other)
            cv::Mat::operator=(ownCopy(other));
        return *this;
    }
    OwnedImage& operator=(OwnedImage&& other) = default;
    OwnedImage& operator=(const cv::Mat& image)
    {
        if (static_cast<const cv::Mat*>(this) != &image)
            cv::Mat::operator=(ownCopy(image));
        return *this;
    }

private:
    static cv::Mat ownCopy(const cv::Mat& image) { return image.empty() ? cv::Mat() : image.clone(); }
};
