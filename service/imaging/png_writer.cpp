#include <png.h>

#include <cstring>
#include <new>
#include <string>

#include "encoder/encoding_error.h"
#include "service/imaging/image_writers.h"

namespace tessaline {
namespace {

// Shared with the library's callbacks. Plain data only: the error callback
// leaves through longjmp.
struct PngContext {
    std::vector<std::uint8_t>* out = nullptr;
    bool outOfMemory = false;
    char message[200] = {};
};

void onError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::strncpy(context->message, message, sizeof context->message - 1);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    try {
        context->out->insert(context->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        context->outOfMemory = true;
    }
    if (context->outOfMemory) png_error(png, "out of memory for the PNG file");
}

void onFlush(png_structp) {}

class PngWriteHandle {
public:
    explicit PngWriteHandle(PngContext& context)
        : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, onError, onWarning)),
          info_(png_ ? png_create_info_struct(png_) : nullptr) {
        if (!png_ || !info_) {
            release();
            throw EncodingError("PNG writer could not be created (out of memory)");
        }
    }
    ~PngWriteHandle() { release(); }
    PngWriteHandle(const PngWriteHandle&) = delete;
    PngWriteHandle& operator=(const PngWriteHandle&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    void release() {
        if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
    }
    png_structp png_;
    png_infop info_;
};

// Every library call that may fail runs here. Nothing in this frame has a
// destructor, because the library's errors longjmp back to the setjmp.
bool writeRows(png_structp png, png_infop info, const Bitmap& image, PngContext& context) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &context, onWrite, onFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 1,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Filters do not pay on one-bit rows. Deflate level 2 of 9: as fast as level
    // 1 on small symbols and faster on large ones, whose files it keeps less than
    // half as long; the default level 6 takes two to three times as long.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 2);
    // Deflate's hash table and its block buffer take 2^(m + 8) bytes each at
    // memory level m (zlib's default 8: 128 KB together). Sized to the image
    // data instead, a small symbol needs a few kilobytes, which the allocator
    // keeps for the next request rather than handing back to the system.
    const std::size_t dataBytes = (image.stride + 1) * static_cast<std::size_t>(image.height);
    int memoryLevel = 1;
    while (memoryLevel < 8 && (std::size_t{1} << (memoryLevel + 8)) < dataBytes) ++memoryLevel;
    png_set_compression_mem_level(png, memoryLevel);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) png_write_row(png, image.row(y));
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

std::vector<std::uint8_t> writePng(const Bitmap& image) {
    std::vector<std::uint8_t> out;
    PngContext context;
    context.out = &out;
    PngWriteHandle handle(context);
    if (!writeRows(handle.png(), handle.info(), image, context))
        throw EncodingError(std::string("PNG encoding failed: ") + context.message);
    return out;
}

}  // namespace tessaline
