// JPEG 2000 (JP2 files and bare codestreams) through OpenJPEG, decoded
// leniently: a codestream cut short gives the layers and resolutions that
// arrived; tiles whose data is gone are grey.
#include "codec_parts.h"

#include "jp2_codestream.h"
#include "repair_result.h"

#include <opencv2/imgproc.hpp>

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <memory>
#include <openjpeg.h>

namespace {

// Read cursor over the caller's memory. It copies nothing, so the bytes must outlive the OpenJPEG
// stream that uses it.
struct ReadStream
{
    const uchar* data;
    OPJ_UINT64 size;
    OPJ_UINT64 pos;
};

// Gives as many bytes as remain, which may be fewer than asked for. OpenJPEG takes -1, not 0, as
// the end of the stream.
OPJ_SIZE_T readBytes(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* s = static_cast<ReadStream*>(user);
    if (s->pos >= s->size)
        return OPJ_SIZE_T(-1);
    const OPJ_SIZE_T n = OPJ_SIZE_T(qMin<OPJ_UINT64>(count, s->size - s->pos));
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

// Moves the cursor by a relative distance, stopping at the end of the data, and returns the
// distance really moved: at 90 of 100 bytes, a skip of 50 moves 10.
OPJ_OFF_T skipBytes(OPJ_OFF_T count, void* user)
{
    auto* s = static_cast<ReadStream*>(user);
    if (count < 0 && OPJ_UINT64(-count) > s->pos)
        return -1;
    // A negative count wraps as an unsigned number and the sum wraps back, so -10 from position 30
    // gives 20. The check above rules out going below 0.
    const OPJ_UINT64 target = qMin<OPJ_UINT64>(s->pos + OPJ_UINT64(count), s->size);
    const OPJ_OFF_T moved = OPJ_OFF_T(target) - OPJ_OFF_T(s->pos);
    s->pos = target;
    return moved;
}

OPJ_BOOL seekTo(OPJ_OFF_T position, void* user)
{
    auto* s = static_cast<ReadStream*>(user);
    // A position equal to the size is allowed: the cursor then stands at the end and the next read
    // reports it.
    if (position < 0 || OPJ_UINT64(position) > s->size)
        return OPJ_FALSE;
    s->pos = OPJ_UINT64(position);
    return OPJ_TRUE;
}

// Growing output buffer with a cursor of its own. `pos` can be behind the end after a seek back,
// so a write then overwrites bytes instead of appending.
struct WriteStream
{
    QByteArray bytes;
    qint64 pos = 0;
};

OPJ_SIZE_T writeBytes(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* s = static_cast<WriteStream*>(user);
    const qint64 end = s->pos + qint64(count);
    // QByteArray is sized with an int here, so output past 2^31 - 1 bytes is refused; -1 tells
    // OpenJPEG that the write failed.
    if (end > 0x7FFFFFFF)
        return OPJ_SIZE_T(-1);
    // Grows only when the write passes the current end; overwriting earlier bytes must not shorten
    // the buffer.
    if (end > s->bytes.size())
        s->bytes.resize(int(end));
    std::memcpy(s->bytes.data() + s->pos, buffer, count);
    s->pos = end;
    return count;
}

OPJ_OFF_T skipWritten(OPJ_OFF_T count, void* user)
{
    auto* s = static_cast<WriteStream*>(user);
    s->pos += count;
    return count;
}

OPJ_BOOL seekWritten(OPJ_OFF_T position, void* user)
{
    static_cast<WriteStream*>(user)->pos = position;
    return OPJ_TRUE;
}

// Keeps only the first message of a run, since later ones tend to be consequences of it. `user`
// must point to a QString that outlives the codec.
void onError(const char* message, void* user)
{
    auto* text = static_cast<QString*>(user);
    if (text->isEmpty())
        *text = QString::fromLatin1(message).trimmed();
}

void onQuiet(const char*, void*) {}

using Codec = std::unique_ptr<opj_codec_t, decltype(&opj_destroy_codec)>;
using Stream = std::unique_ptr<opj_stream_t, decltype(&opj_stream_destroy)>;
using Image = std::unique_ptr<opj_image_t, decltype(&opj_image_destroy)>;

// One component as 8 or 16 bits, at the first component's size.
cv::Mat componentPlane(const opj_image_comp_t& comp, int depth, const cv::Size& size)
{
    // Bounding the precision to 1..31 keeps the shifts below valid, whatever the file declares.
    const int prec = int(qBound<OPJ_UINT32>(1, comp.prec, 31));
    // Signed samples are moved up by half their range: at 8 bits, -128 becomes 0 and 127 becomes
    // 255.
    const qint64 offset = comp.sgnd ? (qint64(1) << (prec - 1)) : 0;
    const qint64 top = (qint64(1) << prec) - 1;
    const int bits = depth == CV_16U ? 16 : 8;
    cv::Mat plane(int(comp.h), int(comp.w), depth);
    for (int y = 0; y < plane.rows; ++y) {
        const OPJ_INT32* in = comp.data + size_t(y) * comp.w;
        for (int x = 0; x < plane.cols; ++x) {
            qint64 v = qBound<qint64>(0, qint64(in[x]) + offset, top);
            // Narrow samples are stretched so that their top value reaches full scale: at 4 bits,
            // 15 becomes 15 * 255 / 15 = 255 and 7 becomes 119. Wider ones lose their low bits, so
            // 20 bits to 16 shifts by 4.
            if (prec < bits)
                v = v * ((qint64(1) << bits) - 1) / top;
            else if (prec > bits)
                v >>= (prec - bits);
            if (depth == CV_16U)
                plane.at<quint16>(y, x) = quint16(v);
            else
                plane.at<uchar>(y, x) = uchar(v);
        }
    }
    // Subsampled components, such as chroma at half size, are enlarged here because cv::merge
    // needs planes of equal size.
    if (plane.size() != size)
        cv::resize(plane, plane, size, 0, 0, cv::INTER_NEAREST);
    return plane;
}

// Builds an interleaved matrix from OpenJPEG's separate planes, in BGR order when there is colour.
// It returns an empty matrix when any component has no samples, which the decoder treats as
// failure.
cv::Mat toMat(const opj_image_t& image)
{
    if (image.numcomps == 0 || image.comps == nullptr)
        return cv::Mat();
    for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
        if (image.comps[c].data == nullptr || image.comps[c].w == 0 || image.comps[c].h == 0)
            return cv::Mat();
    }
    // Components past the fourth are ignored, both for the channels and for the depth chosen
    // below.
    const int used = image.numcomps >= 4 ? 4 : image.numcomps == 3 ? 3 : image.numcomps == 2 ? 2 : 1;
    OPJ_UINT32 precision = 0;
    for (int c = 0; c < used; ++c)
        precision = qMax(precision, image.comps[c].prec);
    // The deepest used component decides for all of them: 8-bit colour with a 12-bit alpha comes
    // out as 16 bits throughout.
    const int depth = precision > 8 ? CV_16U : CV_8U;
    const cv::Size size(int(image.comps[0].w), int(image.comps[0].h));
    std::vector<cv::Mat> planes;
    for (int c = 0; c < used; ++c)
        planes.push_back(componentPlane(image.comps[c], depth, size));
    if (used >= 3)
        std::swap(planes[0], planes[2]); // RGB(A) to BGR(A)
    // Grey is repeated as B, G and R so that the alpha ends up in the fourth channel.
    if (used == 2) // grey and alpha
        planes = {planes[0], planes[0], planes[0], planes[1]};
    cv::Mat merged;
    cv::merge(planes, merged);
    return merged;
}

} // namespace

// Checks the tile grid first, runs OpenJPEG in its lenient mode, then compares the result with the
// tile data the file really holds to grey out lost tiles and work out the fraction. On failure the
// image stays empty, and the error holds the text set here or the first one OpenJPEG reported, if
// any.
PictureDecode decodeJp2Picture(const char* data, qint64 size, PixelLayout layout, const DecodeLimits& limits)
{
    PictureDecode result;
    const Jp2TileGrid grid = readJp2TileGrid(ByteReader(data, size));
    // Tested before OpenJPEG sees the file, so that a header with an enormous claimed size is
    // refused before memory is set aside for it.
    if (!grid.valid || pixelProduct(quint64(grid.width()), quint64(grid.height())) > limits.maxPixels
        || grid.tileCount() > 65535) {
        result.error = QStringLiteral("the codestream claims no size, too many pixels or too many tiles");
        return result;
    }
    // A tile-part whose length runs past the end of the file is read as the
    // last one (Psot 0: to the end of the codestream): the decoder then takes
    // what the file holds instead of setting aside the length it claims.
    // How much of each tile arrived is read from the file as it is.
    const ByteReader reader(data, size);
    if (findFirstJp2TilePart(reader, grid) < 0) {
        result.error = QStringLiteral("the codestream ends before its picture data");
        return result;
    }
    QByteArray bounded;
    const qint64 overlong = findOverlongJp2TilePart(reader, grid);
    if (overlong >= 0) {
        // The caller's bytes are const, so the length is changed in a copy. It lies 6 bytes into
        // the tile-part, after the marker, Lsot and Isot, 2 bytes each.
        bounded = QByteArray(data, int(size));
        qToBigEndian<quint32>(0, bounded.data() + overlong + 6);
    }
    const char* input = overlong >= 0 ? bounded.constData() : data;
    // `source` and `bounded` are declared before the stream and so are destroyed after it; the
    // callbacks hold raw pointers into both.
    ReadStream source{reinterpret_cast<const uchar*>(input), OPJ_UINT64(size), 0};
    Stream stream(opj_stream_create(64 * 1024, OPJ_TRUE), opj_stream_destroy);
    if (!stream)
        return result;
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    // OpenJPEG uses this length to work out how many bytes are left, so it has to match what
    // readBytes can deliver.
    opj_stream_set_user_data_length(stream.get(), source.size);
    opj_stream_set_read_function(stream.get(), readBytes);
    opj_stream_set_skip_function(stream.get(), skipBytes);
    opj_stream_set_seek_function(stream.get(), seekTo);
    // An offset of 0 means the data begins with the codestream itself; any other start was found
    // inside a JP2 box.
    Codec codec(opj_create_decompress(grid.codestream == 0 ? OPJ_CODEC_J2K : OPJ_CODEC_JP2), opj_destroy_codec);
    if (!codec)
        return result;
    // Messages go straight into the result. Since decoding may go on after an error, the text can
    // be set even when a picture comes out.
    opj_set_error_handler(codec.get(), onError, &result.error);
    opj_set_warning_handler(codec.get(), onQuiet, nullptr);
    opj_set_info_handler(codec.get(), onQuiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        return result;
    // With strict mode off, OpenJPEG accepts truncated tile data instead of failing the whole
    // decode.
    opj_decoder_set_strict_mode(codec.get(), OPJ_FALSE);
    opj_image_t* header = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &header)) {
        opj_image_destroy(header);
        return result;
    }
    Image image(header, opj_image_destroy);
    const bool decoded = opj_decode(codec.get(), stream.get(), image.get()) != 0;
    // The outcome is not checked: a missing end of the stream must not discard samples already
    // decoded.
    opj_end_decompress(codec.get(), stream.get());
    if (!decoded)
        return result;
    cv::Mat picture = toMat(*image);
    if (picture.empty())
        return result;
    // Tiles without data in the file are grey, not black.
    const Jp2Arrival arrival = readJp2Arrival(reader, grid);
    // The decoded picture can be smaller than the reference grid: a grid 4000 wide with a first
    // component 2000 wide gives 0.5. Tile areas are in grid units and need this factor.
    const double scaleX = double(picture.cols) / double(grid.width());
    const double scaleY = double(picture.rows) / double(grid.height());
    double arrivedArea = 0;
    for (int tile = 0; tile < arrival.tiles.size(); ++tile) {
        qint64 left, top, right, bottom;
        grid.tileArea(tile, left, top, right, bottom);
        if (arrival.tiles[tile] > 0.0) {
            // A tile cut short comes at the layers and resolutions that
            // arrived: counted by the share of its data the file holds.
            arrivedArea += double(right - left) * double(bottom - top) * arrival.tiles[tile];
            continue;
        }
        // The start is rounded down and the extent up, so even a tile narrower than one output
        // pixel gets a rectangle at least one pixel wide.
        const cv::Rect area(int(left * scaleX), int(top * scaleY), int(std::ceil((right - left) * scaleX)),
                            int(std::ceil((bottom - top) * scaleY)));
        PictureFill::fillGreyRect(picture, area);
    }
    // Shares are weighted by tile area: four equal tiles holding 1, 1, 0.5 and 0 of their data
    // give 2.5 / 4 = 0.625.
    result.fraction = arrival.tiles.isEmpty() ? 1.0 : arrivedArea / (double(grid.width()) * double(grid.height()));
    // Absorbs floating-point rounding in the sum, so that an uncut file is not reported as partial
    // for a tiny shortfall.
    if (!arrival.cut && result.fraction > 0.999)
        result.fraction = 1.0;
    if (result.fraction <= 0.0)
        return result;
    // A cut file counts as partial even at fraction 1.0, as when a tile-part of length 0 runs to
    // the end without an end marker. A partial result keeps its error text; a complete one drops
    // what OpenJPEG may have reported on the way.
    if (arrival.cut || result.fraction < 1.0)
        result.recovery = Recovery::PartialCodestream;
    else
        result.error.clear();
    result.image = PictureFill::inLayout(picture, layout);
    return result;
}

// Accepts unsigned 8-bit or 16-bit pictures with 1, 3 or 4 channels. It splits them into
// OpenJPEG's planes and compresses into memory; `out` is assigned only once every stage has
// succeeded.
bool encodeJp2Picture(const cv::Mat& image, bool rawCodestream, int tileSide, QByteArray& out)
{
    const int channels = image.channels();
    if ((image.depth() != CV_8U && image.depth() != CV_16U) || (channels != 1 && channels != 3 && channels != 4))
        return false;
    const int precision = image.depth() == CV_16U ? 16 : 8;
    opj_image_cmptparm_t parts[4];
    // Zeroing also sets the fields not assigned below, which leaves the samples unsigned with no
    // offset.
    std::memset(parts, 0, sizeof parts);
    for (int c = 0; c < channels; ++c) {
        parts[c].dx = parts[c].dy = 1;
        parts[c].w = OPJ_UINT32(image.cols);
        parts[c].h = OPJ_UINT32(image.rows);
        parts[c].prec = OPJ_UINT32(precision);
    }
    Image picture(opj_image_create(OPJ_UINT32(channels), parts, channels == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB),
                  opj_image_destroy);
    if (!picture)
        return false;
    // The image area is set separately from the component sizes, and the encoder takes its extent
    // on the reference grid from here.
    picture->x0 = picture->y0 = 0;
    picture->x1 = OPJ_UINT32(image.cols);
    picture->y1 = OPJ_UINT32(image.rows);
    if (channels == 4)
        picture->comps[3].alpha = 1;
    for (int c = 0; c < channels; ++c) {
        const int from = channels >= 3 && c < 3 ? 2 - c : c; // BGR(A) to RGB(A)
        OPJ_INT32* plane = picture->comps[c].data;
        for (int y = 0; y < image.rows; ++y) {
            for (int x = 0; x < image.cols; ++x) {
                plane[size_t(y) * image.cols + x] = precision == 16 ? image.ptr<quint16>(y)[x * channels + from]
                                                                    : image.ptr<uchar>(y)[x * channels + from];
            }
        }
    }
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    // A rate of 0 on the single layer asks for no rate limit, so together with the default
    // reversible transform the picture is stored losslessly.
    parameters.tcp_rates[0] = 0;
    parameters.cp_disto_alloc = 1;
    // Each further resolution halves the tile, so the shortest side of picture or tile limits the
    // count. A side of 20 gives 5, because 16 fits and 32 does not; a side of 1 gives 1, and 32 or
    // more reaches the cap of 6.
    const int shorter = qMin(image.cols, tileSide > 0 ? qMin(tileSide, image.rows) : image.rows);
    int resolutions = 1;
    while (resolutions < 6 && (1 << resolutions) <= shorter)
        ++resolutions;
    parameters.numresolution = resolutions;
    // Without a tile side the whole picture becomes one tile.
    if (tileSide > 0) {
        parameters.tile_size_on = OPJ_TRUE;
        parameters.cp_tdx = parameters.cp_tdy = tileSide;
    }
    Codec codec(opj_create_compress(rawCodestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2), opj_destroy_codec);
    QString error;
    opj_set_error_handler(codec.get(), onError, &error);
    opj_set_warning_handler(codec.get(), onQuiet, nullptr);
    opj_set_info_handler(codec.get(), onQuiet, nullptr);
    if (!opj_setup_encoder(codec.get(), &parameters, picture.get()))
        return false;
    WriteStream sink;
    Stream stream(opj_stream_create(1 << 20, OPJ_FALSE), opj_stream_destroy);
    opj_stream_set_user_data(stream.get(), &sink, nullptr);
    opj_stream_set_write_function(stream.get(), writeBytes);
    opj_stream_set_skip_function(stream.get(), skipWritten);
    opj_stream_set_seek_function(stream.get(), seekWritten);
    // The three stages must run in this order, and the chain stops at the first that fails. The
    // last one completes the file, so the bytes are not usable before it.
    if (!opj_start_compress(codec.get(), picture.get(), stream.get()) || !opj_encode(codec.get(), stream.get())
        || !opj_end_compress(codec.get(), stream.get()))
        return false;
    stream.reset();
    out = sink.bytes;
    return !out.isEmpty();
}
