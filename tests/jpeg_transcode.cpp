/*
 * Rewrites a JPEG by moving its DCT coefficients from a decompressor to a compressor, so no pixel
 * is decoded or rounded on the way. Both public functions go through rewritten(), which owns the
 * output buffer, while rewrite() makes the libjpeg calls in the order the library demands. A fatal
 * libjpeg error jumps back into rewrite(), which returns false, and the caller gets an empty
 * array.
 */
#include "jpeg_transcode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

struct Errors
{
    // Must stay the first member: onError casts libjpeg's pointer to this struct back to Errors.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process. It must not return, as the
// library does not expect to go on after a fatal error.
void onError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1);
}

void onMessage(j_common_ptr, int) {}

enum class Coding { Progressive, Restarts };

// Everything that may longjmp, with no C++ object on its stack.
bool rewrite(const QByteArray& in, Coding coding, int restartRows, unsigned char** out, unsigned long* outSize)
{
    jpeg_decompress_struct source;
    jpeg_compress_struct target;
    Errors errors;
    source.err = jpeg_std_error(&errors.base);
    target.err = &errors.base;
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
    bool sourceMade = false, targetMade = false;
    if (setjmp(errors.jump) != 0) {
        if (targetMade)
            jpeg_destroy_compress(&target);
        if (sourceMade)
            jpeg_destroy_decompress(&source);
        return false;
    }
    jpeg_create_decompress(&source);
    sourceMade = true;
    jpeg_mem_src(&source, reinterpret_cast<const unsigned char*>(in.constData()), static_cast<unsigned long>(in.size()));
    // Keeps APP1 segments, where Exif lives, up to their full length. It has to precede
    // jpeg_read_header, which reads past them.
    jpeg_save_markers(&source, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&source, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&source);
    jpeg_create_compress(&target);
    targetMade = true;
    jpeg_mem_dest(&target, out, outSize);
    jpeg_copy_critical_parameters(&source, &target);
    if (coding == Coding::Progressive)
        jpeg_simple_progression(&target);
    else
        target.restart_in_rows = restartRows;
    // The coefficients still belong to the source and are read while the target is finished, so
    // the source must outlive jpeg_finish_compress.
    jpeg_write_coefficients(&target, coefficients);
    for (jpeg_saved_marker_ptr m = source.marker_list; m != nullptr; m = m->next)
        jpeg_write_marker(&target, m->marker, m->data, m->data_length);
    jpeg_finish_compress(&target);
    jpeg_finish_decompress(&source);
    jpeg_destroy_compress(&target);
    jpeg_destroy_decompress(&source);
    return true;
}

QByteArray rewritten(const QByteArray& jpeg, Coding coding, int restartRows)
{
    unsigned char* out = nullptr;
    unsigned long size = 0;
    QByteArray bytes;
    if (rewrite(jpeg, coding, restartRows, &out, &size) && out != nullptr)
        bytes = QByteArray(reinterpret_cast<const char*>(out), int(size));
    std::free(out);
    return bytes;
}

} // namespace

namespace Fixtures {

QByteArray progressiveJpeg(const QByteArray& jpeg)
{
    return rewritten(jpeg, Coding::Progressive, 0);
}

QByteArray jpegWithRestarts(const QByteArray& jpeg, int restartRows)
{
    return rewritten(jpeg, Coding::Restarts, restartRows);
}

} // namespace Fixtures
