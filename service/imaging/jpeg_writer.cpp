#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <cstring>
#include <new>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

#include "encoder/encoding_error.h"
#include "service/imaging/image_writers.h"

namespace tessaline {
namespace {

// The error manager first, so the library's pointer to it is one to this.
// Plain data only: the error exit leaves through longjmp.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onErrorExit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void onOutputMessage(j_common_ptr) {}

// Destination into a std::vector. The library's own memory destination loses
// its grown buffer when an error strikes after it has grown.
constexpr std::size_t kChunk = 4096;

struct VectorDestination {
    jpeg_destination_mgr manager;
    std::vector<std::uint8_t>* out;
};

// Grows out by one chunk past used bytes; false when memory runs out.
bool grow(VectorDestination& dest, std::size_t used) {
    try {
        dest.out->resize(used + kChunk);
    } catch (const std::bad_alloc&) {
        return false;
    }
    dest.manager.next_output_byte = dest.out->data() + used;
    dest.manager.free_in_buffer = kChunk;
    return true;
}

void onInitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    if (!grow(*dest, 0)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

boolean onEmptyBuffer(j_compress_ptr cinfo) {
    // Called with the whole buffer full.
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    if (!grow(*dest, dest->out->size())) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    return TRUE;
}

void onTermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->out->resize(dest->out->size() - dest->manager.free_in_buffer);
}

// Owns the compressor's memory; destroying one that was never created, or only
// half created, is safe because the struct starts zeroed.
struct JpegCompressHandle {
    jpeg_compress_struct cinfo{};
    ~JpegCompressHandle() { jpeg_destroy_compress(&cinfo); }
};

// Every library call that may fail runs here. Nothing in this frame has a
// destructor, because the library's errors longjmp back to the setjmp.
bool compress(jpeg_compress_struct& cinfo, JpegErrors& errors, VectorDestination& dest, const Bitmap& image,
              JSAMPLE* line) {
    if (setjmp(errors.jump)) return false;
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.manager;
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[1] = {line};
    for (int y = 0; y < image.height; ++y) {
        image.unpackRow(y, 0, 255, line);
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

}  // namespace

std::vector<std::uint8_t> writeJpeg(const Bitmap& image) {
    std::vector<std::uint8_t> out;
    out.reserve(outputReserve(image));
    std::vector<JSAMPLE> line(static_cast<std::size_t>(image.width));

    JpegErrors errors{};
    JpegCompressHandle handle;
    handle.cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onErrorExit;
    errors.manager.output_message = onOutputMessage;

    VectorDestination dest{};
    dest.out = &out;
    dest.manager.init_destination = onInitDestination;
    dest.manager.empty_output_buffer = onEmptyBuffer;
    dest.manager.term_destination = onTermDestination;

    if (!compress(handle.cinfo, errors, dest, image, line.data()))
        throw EncodingError(std::string("JPEG encoding failed: ") + errors.message);
    return out;
}

}  // namespace tessaline
