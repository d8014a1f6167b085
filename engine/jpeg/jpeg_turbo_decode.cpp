#include "jpeg_turbo_decode.h"

#include "byte_reader.h"
#include "jpeg_progressive_share.h"

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// The error manager: errors jump back out of the library, warnings are
// counted, nothing is printed.
struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    std::atomic<bool>* warned = nullptr; // set at the first warning, for work that waits on a clean decode
};

void onError(j_common_ptr info)
{
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

std::atomic<bool> warningsShown{false};

void onMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return;
    ++info->err->num_warnings; // a warning: counted, printed only when asked
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(info->err);
    if (errors->warned != nullptr)
        errors->warned->store(true, std::memory_order_relaxed);
    if (warningsShown.load(std::memory_order_relaxed)) {
        char message[JMSG_LENGTH_MAX];
        (*info->err->format_message)(info, message);
        std::fprintf(stderr, "%s\n", message);
    }
}

void onOutput(j_common_ptr) {}

// The source: the whole stream in memory. When the decoder asks for more
// than there is, it gets an EOI (as libjpeg's own sources do) and the MCU row
// it had reached is noted.
struct Source
{
    jpeg_source_mgr base;
    const JOCTET* data;
    size_t size;
    bool ranOut = false;
    int wholeMcuRows = -1;
};

const JOCTET kEoi[2] = {0xFF, JPEG_EOI};

// The luma coefficients (zigzag order) a progressive picture needs at full
// precision to count as wholly right.
constexpr int kRefinedCoefficients = 10;

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr info)
{
    Source* source = reinterpret_cast<Source*>(info->src);
    if (!source->ranOut) {
        source->ranOut = true;
        source->wholeMcuRows = int(info->input_iMCU_row);
    }
    WARNMS(info, JWRN_JPEG_EOF);
    source->base.next_input_byte = kEoi;
    source->base.bytes_in_buffer = 2;
    return TRUE;
}

void skipInput(j_decompress_ptr info, long count)
{
    Source* source = reinterpret_cast<Source*>(info->src);
    while (count > 0) {
        if (size_t(count) <= source->base.bytes_in_buffer) {
            source->base.next_input_byte += count;
            source->base.bytes_in_buffer -= size_t(count);
            return;
        }
        count -= long(source->base.bytes_in_buffer);
        fillInput(info);
    }
}

void termSource(j_decompress_ptr) {}

// Asked by the library as it goes (each MCU row of each pass over the
// picture): a repair that was stopped (Cancel, Quit, its time limit) ends
// here rather than at the end of a decode that may take seconds, a
// progressive stream of many scans a minute.
struct StopCheck
{
    jpeg_progress_mgr base;
    RepairContext* context = nullptr;
    bool stopped = false;
};

void onProgress(j_common_ptr info)
{
    StopCheck* check = reinterpret_cast<StopCheck*>(info->progress);
    if (check->context == nullptr || !check->context->cancelled())
        return;
    check->stopped = true;
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(info->err);
    std::snprintf(errors->message, sizeof errors->message, "stopped");
    std::longjmp(errors->jump, 1);
}

struct Decompressor
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    StopCheck stopCheck;
    Source source;
    bool created = false;
    ~Decompressor()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

// Everything that may longjmp lives here, with no C++ object on its stack
// that needs destroying; the image rows are written into `image`, allocated
// by the caller once the header is known.
enum class Step { Header, Dimensions, Decode };

// The share of a progressive picture the scans that arrived give right:
// bands still missing their low bits soften it a little.
double progressiveShare(const jpeg_decompress_struct& info)
{
    if (info.coef_bits == nullptr)
        return 1.0;
    const double most = mostRightByArrivedBands(info.coef_bits, info.num_components);
    if (most < 1.0)
        return most;
    for (int k = 0; k < kRefinedCoefficients; ++k) {
        if (info.coef_bits[0][k] != 0)
            return 0.9;
    }
    return 1.0;
}

int decodeInto(Decompressor& d, Step step, unsigned char* pixels, size_t stride, int* rows, double* share = nullptr)
{
    if (setjmp(d.errors.jump) != 0)
        return -1;
    if (step == Step::Header) {
        jpeg_create_decompress(&d.info);
        d.created = true;
        d.info.src = &d.source.base;
        return jpeg_read_header(&d.info, TRUE) == JPEG_HEADER_OK ? 0 : -1;
    }
    if (step == Step::Dimensions) {
        d.info.out_color_space = d.info.out_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_EXT_BGR;
        d.info.scale_num = 1;
        d.info.scale_denom = unsigned(*rows);
        jpeg_calc_output_dimensions(&d.info);
        return 0;
    }
    jpeg_start_decompress(&d.info);
    // A progressive file's scans are all read in by now.
    if (share != nullptr && d.info.progressive_mode)
        *share = progressiveShare(d.info);
    // `*rows` rows at the top are passed over: their data is read, their
    // pixels are not made, and `pixels` holds the rows below them.
    const JDIMENSION first = JDIMENSION(qBound(0, *rows, int(d.info.output_height)));
    if (first > 0)
        jpeg_skip_scanlines(&d.info, first);
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = pixels + size_t(d.info.output_scanline - first) * stride;
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1)
            break;
    }
    *rows = int(d.info.output_scanline);
    jpeg_finish_decompress(&d.info);
    return 0;
}

// Sets up `d` over the stream and reads its header; stop requests are
// heard from then on.
bool readHeader(Decompressor& d, const char* data, qint64 size, RepairContext& context)
{
    d.info.err = jpeg_std_error(&d.errors.base);
    d.errors.base.error_exit = onError;
    d.errors.base.emit_message = onMessage;
    d.errors.base.output_message = onOutput;
    d.errors.message[0] = '\0';
    d.source.data = reinterpret_cast<const JOCTET*>(data);
    d.source.size = size_t(size);
    d.source.base.init_source = initSource;
    d.source.base.fill_input_buffer = fillInput;
    d.source.base.skip_input_data = skipInput;
    d.source.base.resync_to_restart = jpeg_resync_to_restart;
    d.source.base.term_source = termSource;
    d.source.base.next_input_byte = d.source.data;
    d.source.base.bytes_in_buffer = d.source.size;
    if (decodeInto(d, Step::Header, nullptr, 0, nullptr) != 0)
        return false;
    d.stopCheck.base.progress_monitor = onProgress;
    d.stopCheck.context = &context;
    d.info.progress = &d.stopCheck.base;
    return true;
}

// Coefficients a refinement scan came for whose earlier scans never
// arrived (a scan header lost, say): their high bits are missing, whatever
// the decoder's bookkeeping says after the refinement.
struct BrokenProgression
{
    bool broken[4][64] = {};
};

void onCoefficientMessage(j_common_ptr info, int level)
{
    if (level < 0 && info->err->msg_code == JWRN_BOGUS_PROGRESSION && info->client_data != nullptr) {
        const int component = info->err->msg_parm.i[0], coefficient = info->err->msg_parm.i[1];
        if (component >= 0 && component < 4 && coefficient >= 0 && coefficient < 64)
            static_cast<BrokenProgression*>(info->client_data)->broken[component][coefficient] = true;
    }
    onMessage(info, level);
}

// Reads every scan into the coefficient arrays and notes where each row of
// blocks lies; like decodeInto, nothing here needs destroying on a jump.
int readCoefficientRows(Decompressor& d, QVector<QVector<const qint16*>>& rows)
{
    if (setjmp(d.errors.jump) != 0)
        return -1;
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d.info);
    if (arrays == nullptr)
        return -1;
    for (int c = 0; c < d.info.num_components; ++c) {
        const jpeg_component_info& component = d.info.comp_info[c];
        for (JDIMENSION y = 0; y < component.height_in_blocks; ++y) {
            JBLOCKARRAY row = (*d.info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d.info),
                                                                 arrays[c], y, 1, FALSE);
            rows[c].append(&row[0][0][0]);
        }
    }
    return 0;
}

} // namespace

bool visitJpegCoefficients(const char* data, qint64 size, RepairContext& context, qint64 keptBytes,
                           const JpegCoefficientVisitor& visit)
{
    if (data == nullptr || size < 4)
        return false;
    Decompressor d;
    if (!readHeader(d, data, size, context) || d.info.num_components < 1 || d.info.num_components > 4)
        return false;
    qint64 blocks = 0;
    for (int c = 0; c < d.info.num_components; ++c)
        blocks += qint64(d.info.comp_info[c].width_in_blocks) * d.info.comp_info[c].height_in_blocks;
    if (blocks <= 0 || blocks > kMaxDecodePixels / 16 || !context.mayDecode(0, blocks * qint64(sizeof(JBLOCK)), keptBytes))
        return false;
    BrokenProgression progression;
    d.info.client_data = &progression;
    d.errors.base.emit_message = onCoefficientMessage;
    QVector<QVector<const qint16*>> rows(d.info.num_components);
    if (readCoefficientRows(d, rows) != 0)
        return false;
    QVector<JpegCoefficientPlane> planes(d.info.num_components);
    for (int c = 0; c < d.info.num_components; ++c) {
        const jpeg_component_info& component = d.info.comp_info[c];
        JpegCoefficientPlane& plane = planes[c];
        plane.id = component.component_id;
        plane.widthInBlocks = int(component.width_in_blocks);
        plane.heightInBlocks = int(component.height_in_blocks);
        plane.h = component.h_samp_factor;
        plane.v = component.v_samp_factor;
        const JQUANT_TBL* table = component.quant_table;
        if (table == nullptr && component.quant_tbl_no >= 0 && component.quant_tbl_no < NUM_QUANT_TBLS)
            table = d.info.quant_tbl_ptrs[component.quant_tbl_no];
        for (int k = 0; k < 64; ++k) {
            plane.quant[k] = table != nullptr ? quint16(table->quantval[k]) : 1;
            plane.bitsMissing[k] = d.info.coef_bits == nullptr ? 0
                                   : c < 4 && progression.broken[c][k] ? -1
                                                                       : d.info.coef_bits[c][k];
        }
        const QVector<const qint16*>& planeRows = rows[c];
        plane.blockRow = [planeRows](int y) { return planeRows[y]; };
    }
    JpegLastScan last;
    for (int i = 0; i < d.info.comps_in_scan; ++i) {
        if (d.info.cur_comp_info[i] != nullptr)
            last.components.append(d.info.cur_comp_info[i]->component_index);
    }
    // A baseline stream's scan header is not checked by the decoder: its
    // band may say anything.
    last.ss = qBound(0, d.info.Ss, DCTSIZE2 - 1);
    last.se = qBound(last.ss, d.info.Se, DCTSIZE2 - 1);
    last.ah = qBound(0, d.info.Ah, 13);
    last.al = qBound(0, d.info.Al, 13);
    last.dataRanOut = d.source.ranOut;
    visit(planes, last);
    return true;
}

TurboDecode decodeWithTurbo(const char* data, qint64 size, int scaleDenominator, RepairContext& context,
                            qint64 keptBytes, int firstRow, bool keepGrey, std::atomic<bool>* warned)
{
    TurboDecode result;
    if (data == nullptr || size < 4 || (scaleDenominator != 1 && scaleDenominator != 2 && scaleDenominator != 4
                                        && scaleDenominator != 8)) {
        result.error = QStringLiteral("not a JPEG stream");
        return result;
    }
    Decompressor d;
    d.errors.warned = warned;
    if (!readHeader(d, data, size, context)) {
        result.error = QString::fromLatin1(d.errors.message);
        return result;
    }
    if (d.info.data_precision != 8 || (d.info.num_components != 1 && d.info.num_components != 3)) {
        result.error = QStringLiteral("not an 8-bit grey or colour JPEG stream");
        return result;
    }
    const qint64 pixels = pixelProduct(d.info.image_width, d.info.image_height);
    if (pixels <= 0 || pixels > kMaxDecodePixels) {
        result.error = QStringLiteral("the frame claims too many pixels");
        return result;
    }
    const bool grey = keepGrey && d.info.num_components == 1;
    d.info.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    result.progressive = d.info.progressive_mode;
    int denominator = scaleDenominator;
    if (decodeInto(d, Step::Dimensions, nullptr, 0, &denominator) != 0) {
        result.error = QString::fromLatin1(d.errors.message);
        return result;
    }
    const int first = qBound(0, firstRow, int(d.info.output_height) - 1);
    const qint64 outPixels = pixelProduct(d.info.output_width, d.info.output_height - JDIMENSION(first));
    const int channels = grey ? 1 : 3;
    if (!context.mayDecode(outPixels, outPixels * channels, keptBytes)) {
        result.overBudget = true;
        return result;
    }
    try {
        result.image.create(int(d.info.output_height) - first, int(d.info.output_width), grey ? CV_8UC1 : CV_8UC3);
    } catch (const cv::Exception&) {
        result.outOfMemory = true;
        return result;
    } catch (const std::bad_alloc&) {
        result.outOfMemory = true;
        return result;
    }
    int rows = first;
    result.firstRow = first;
    const int decoded =
        decodeInto(d, Step::Decode, result.image.data, result.image.step, &rows, &result.progressiveShare);
    if (decoded != 0 && d.stopCheck.stopped) {
        // Stopped, not damaged: nothing of it counts.
        result.image = cv::Mat();
        result.overBudget = true;
        result.error = QStringLiteral("stopped");
        return result;
    }
    if (decoded != 0) {
        // A stream the decoder gave up on midway (a marker in its data that
        // makes no sense there, say) keeps the rows it delivered, the rest
        // grey: damage like any other, counted as a warning.
        result.error = QString::fromLatin1(d.errors.message);
        const int delivered = int(d.info.output_scanline) - first;
        if (!d.info.buffered_image && delivered > 0 && delivered <= result.image.rows) {
            result.image.rowRange(delivered, result.image.rows).setTo(cv::Scalar::all(128));
            result.warnings = d.errors.base.num_warnings + 1;
            result.dataRanOut = d.source.ranOut;
            result.wholeMcuRows = d.source.wholeMcuRows;
            return result;
        }
        result.image = cv::Mat();
        return result;
    }
    result.warnings = d.errors.base.num_warnings;
    result.dataRanOut = d.source.ranOut;
    result.wholeMcuRows = d.source.wholeMcuRows;
    return result;
}

void showJpegDecoderWarnings(bool show)
{
    warningsShown.store(show, std::memory_order_relaxed);
}
