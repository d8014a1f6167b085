#pragma once

#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QString>
#include <opencv2/core.hpp>

#include <functional>
#include <memory>

// A repaired picture as a photo record holds it: the full-size pixels in
// memory, or in a file of the window's private cache (where a worker process
// left them, or where they went when memory ran over its budget), plus a
// screen-sized copy for showing, kept as JPEG bytes: in memory while the
// pixels are, else in a file beside them, so that a record of a cached picture
// holds no more than its handles. Its size is known either way. Copying a
// record copies pixels held in memory (two records never share a buffer); a
// cached file is shared and removed when the last holder lets it go.
class RepairedImage
{
public:
    // The longest side of the screen-sized copy.
    static constexpr int kScreenSide = 2048;

    RepairedImage() = default;
    RepairedImage(const cv::Mat& image) { *this = image; }
    RepairedImage(const RepairedImage& other);
    RepairedImage(RepairedImage&& other) = default;
    RepairedImage& operator=(const RepairedImage& other);
    RepairedImage& operator=(RepairedImage&& other) = default;
    // Keeps a copy of `image`'s pixels in memory.
    RepairedImage& operator=(const cv::Mat& image);

    // A picture kept in a cache file (readCachedImage's format) of the given
    // size and type, with its screen-sized copy: the JPEG file `screenPath`
    // beside it, or, without one, `screenJpeg`'s bytes, written into a file
    // there. The files are removed when no record holds them any more.
    static RepairedImage fromCacheFile(const QString& path, int rows, int cols, int type,
                                       const QByteArray& screenJpeg, const QString& screenPath = QString());

    bool empty() const { return rows == 0 || cols == 0; }
    int type() const { return matType; }
    int channels() const { return CV_MAT_CN(matType); }
    qint64 bytesInMemory() const;
    bool inMemory() const { return !resident.empty(); }
    QString cacheFile() const { return file ? file->path : QString(); }
    // What its files take on disk (the picture's and the screen-sized copy's).
    qint64 bytesOnDisk() const;

    // The full-size pixels: from memory, or read back from the cache file.
    cv::Mat pixels() const;
    // The same, for another thread to call later: it shares the pixels in
    // memory (no copy) and keeps the cache file alive meanwhile.
    std::function<cv::Mat()> pixelSource() const;
    operator cv::Mat() const { return pixels(); }
    template <typename T>
    T at(int row, int column) const
    {
        return pixels().at<T>(row, column);
    }
    void convertTo(cv::OutputArray out, int type, double alpha = 1.0, double beta = 0.0) const
    {
        pixels().convertTo(out, type, alpha, beta);
    }
    void setTo(const cv::Scalar& value);

    // The picture made to show: at most `longestSide` on its longer side;
    // from the screen-sized copy while it is large enough (made once, for a
    // picture held in memory).
    QImage screenImage(int longestSide) const;

    // Lets the pixels in memory go, writing them into `cacheDir` first when no
    // cache file holds them. False when they could not be written (they stay).
    bool moveToDisk(const QString& cacheDir);
    void release();

    // How the full-size pixels can be made again from the photo itself (its
    // automatic repair run anew), for a picture that came from one. Empty for
    // pictures made otherwise (rebuilt from a sample, changed in memory).
    void setRemake(const std::function<cv::Mat()>& remake) { remakePixels = remake; }
    bool canRemake() const { return bool(remakePixels); }
    // Lets the full-size cache file go while the screen-sized copy stays (the
    // picture is still shown as it was); the pixels are made again when they
    // are asked for. Returns the bytes the file took, 0 when nothing could go
    // (no way to make them again, no file, no screen-sized copy, in memory).
    qint64 dropFullSize();
    bool fullSizeDropped() const { return !empty() && resident.empty() && !file && bool(remakePixels); }

    int rows = 0;
    int cols = 0;
    const uchar* data = nullptr; // the pixels in memory; null while they are only on disk

private:
    struct CacheFile
    {
        explicit CacheFile(const QString& path);
        ~CacheFile();
        QString path;
        qint64 size = 0;
    };

    void setResident(const cv::Mat& image);

    cv::Mat resident;
    // The screen-sized copy's bytes: from memory, else from its file.
    QByteArray screenCopyBytes() const;
    // Writes the copy into `cacheDir` and lets the bytes in memory go.
    void keepScreenCopyIn(const QString& cacheDir);

    std::shared_ptr<CacheFile> file;
    std::shared_ptr<CacheFile> screenFile;
    int matType = 0;
    mutable QByteArray screenJpeg;
    std::function<cv::Mat()> remakePixels;
};

Q_DECLARE_METATYPE(RepairedImage)
