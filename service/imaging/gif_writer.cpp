/*
 * Encodes a Bitmap as a GIF through giflib, whose output callback appends to the vector that is
 * returned. A handle class owns the library state and turns failed steps into EncodingError. The
 * library expects its calls in order: screen descriptor, image descriptor, one line per row, then
 * the close that writes the trailer.
 */
#include <gif_lib.h>

#include <new>
#include <string>

#include "encoder/encoding_error.h"
#include "service/imaging/image_writers.h"

namespace tessaline {
namespace {

// bad_alloc is caught here because it must not unwind through the library's C code; the short
// count carries the failure back instead.
int onWrite(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        return 0;  // the library reports a write failure
    }
    return length;
}

// Owns the library's file handle; closing also frees it.
class GifWriteHandle {
public:
    // The library keeps the address of out, so out must stay in place and outlive this handle.
    explicit GifWriteHandle(std::vector<std::uint8_t>& out) {
        int error = 0;
        gif_ = EGifOpen(&out, onWrite, &error);
        if (!gif_) fail("could not be started", error);
    }
    ~GifWriteHandle() {
        if (gif_) EGifCloseFile(gif_, nullptr);
    }
    GifWriteHandle(const GifWriteHandle&) = delete;
    GifWriteHandle& operator=(const GifWriteHandle&) = delete;

    GifFileType* get() const { return gif_; }

    void check(int status, const char* step) const {
        if (status != GIF_OK) fail(step, gif_->Error);
    }

    // Writes the trailer and frees the handle, whatever the outcome.
    void close() {
        int error = 0;
        GifFileType* gif = gif_;
        // Cleared before the close, which frees the handle even on failure; otherwise the
        // destructor would close it again when fail throws.
        gif_ = nullptr;
        if (EGifCloseFile(gif, &error) != GIF_OK) fail("could not be finished", error);
    }

private:
    [[noreturn]] static void fail(const char* step, int error) {
        const char* reason = GifErrorString(error);
        throw EncodingError(std::string("GIF encoding ") + step + ": " + (reason ? reason : "unknown library error"));
    }
    GifFileType* gif_ = nullptr;
};

}  // namespace

std::vector<std::uint8_t> writeGif(const Bitmap& image) {
    std::vector<std::uint8_t> out;
    out.reserve(outputReserve(image));
    GifWriteHandle gif(out);

    // Index 0 black, 1 white: the pixel index is the image's bit.
    GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
    ColorMapObject palette{};
    palette.ColorCount = 2;
    palette.BitsPerPixel = 1;
    palette.Colors = colours;
    gif.check(EGifPutScreenDesc(gif.get(), image.width, image.height, 1, 0, &palette), "screen descriptor failed");
    gif.check(EGifPutImageDesc(gif.get(), 0, 0, image.width, image.height, false, nullptr), "image descriptor failed");

    std::vector<GifPixelType> line(static_cast<std::size_t>(image.width));
    for (int y = 0; y < image.height; ++y) {
        image.unpackRow(y, 0, 1, line.data());
        gif.check(EGifPutLine(gif.get(), line.data(), image.width), "pixel line failed");
    }
    // Done before the return, so that the trailer is in out and a failed last write is thrown
    // rather than lost in the destructor.
    gif.close();
    return out;
}

}  // namespace tessaline
