/*
 * Decodes PNG, GIF and JPEG bytes held in memory into one 8-bit grey plane without padding between
 * rows. A reader is picked by content type, and each turns its library's way of failing, be it a
 * return value or a jump out of the call, into the error text of the result. Callers should
 * therefore look at that text before they use the size or pixels.
 */
#include "tests/service/support/image_readers.h"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace tessaline::testing {
namespace {

GreyImage failed(std::string error) {
    GreyImage out;
    out.error = std::move(error);
    return out;
}

// The reading position for giflib's callback. It never passes the end of the file, so the
// subtraction in readGifBytes cannot wrap.
struct GifSource {
    std::span<const std::uint8_t> file;
    std::size_t at = 0;
};

// Near the end it hands over what is left: asked for 255 bytes with 10 remaining, it copies and
// returns 10, and giflib sees the shortfall.
int readGifBytes(GifFileType* gif, GifByteType* into, int length) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), source->file.size() - source->at);
    std::memcpy(into, source->file.data() + source->at, n);
    source->at += n;
    return static_cast<int>(n);
}

// The manager must stay the first member: libjpeg keeps a pointer to it alone, and jpegErrorExit
// casts that pointer back to the whole struct to reach the jump buffer.
struct JpegErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default handler ends the process. The jump
// lands in decompressJpeg instead.
void jpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrorJump*>(cinfo->err)->jump, 1); }
void jpegSilent(j_common_ptr) {}

// Nothing with a destructor is created in this frame: errors longjmp back to it.
bool decompressJpeg(jpeg_decompress_struct& cinfo, JpegErrorJump& errors, std::span<const std::uint8_t> file,
                    GreyImage& out) {
    // Must be set before the first libjpeg call. It gives 0 when set and 1 when an error jumps
    // back here.
    if (setjmp(errors.jump)) return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header sets the default output colours, so the choice of grey has to come after
    // it and before decompression starts, which fixes the output size.
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    while (cinfo.output_scanline < cinfo.output_height) {
        // The call below advances output_scanline, so each pass points at the next row of the
        // plane.
        JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

GreyImage readPng(std::span<const std::uint8_t> file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return failed(image.message);
    // The format is chosen between the two read calls: the first fills in the size, the second
    // converts to it. It also determines PNG_IMAGE_SIZE, so it must be set before the buffer is
    // sized.
    image.format = PNG_FORMAT_GRAY;
    GreyImage out;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return failed(message);
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    return out;
}

GreyImage readGif(std::span<const std::uint8_t> file) {
    GifSource source{file};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, readGifBytes, &error);
    if (!gif) return failed(GifErrorString(error));
    GreyImage out;
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount != 1) {
        out.error = "the GIF does not hold exactly one image";
    } else {
        const SavedImage& frame = gif->SavedImages[0];
        // A frame's own colour map takes precedence over the one shared by the whole file.
        const ColorMapObject* palette = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        out.width = frame.ImageDesc.Width;
        out.height = frame.ImageDesc.Height;
        out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height);
        for (int i = 0; i < out.width * out.height; ++i) {
            const GifColorType c = palette->Colors[frame.RasterBits[i]];
            // The plain mean of the channels: pure red gives 255 / 3 = 85, which dark() counts as
            // dark, and white gives 765 / 3 = 255. The sum is an int, so it does not overflow.
            out.pixels.push_back(static_cast<std::uint8_t>((c.Red + c.Green + c.Blue) / 3));
        }
    }
    DGifCloseFile(gif, &error);
    return out;
}

GreyImage readJpeg(std::span<const std::uint8_t> file) {
    GreyImage out;
    // The decoder state and the output live in this frame, outside the one that errors jump back
    // to, so they remain valid for the clean-up after a failure.
    jpeg_decompress_struct cinfo{};
    JpegErrorJump errors{};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegErrorExit;
    errors.manager.output_message = jpegSilent;
    const bool read = decompressJpeg(cinfo, errors, file, out);
    jpeg_destroy_decompress(&cinfo);
    // After a failure out may already hold a size and some rows; these are dropped for a result
    // with an error alone.
    return read ? out : failed("the JPEG is not readable");
}

// The type must match exactly; one with parameters, such as "image/png; x=y", gets the error.
GreyImage readImage(std::string_view contentType, std::span<const std::uint8_t> file) {
    if (contentType == "image/png") return readPng(file);
    if (contentType == "image/gif") return readGif(file);
    if (contentType == "image/jpeg") return readJpeg(file);
    return failed("no reader for the content type " + std::string(contentType));
}

}  // namespace tessaline::testing
