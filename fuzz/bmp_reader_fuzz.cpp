// Arbitrary bytes through the BMP reader, and what it reads through the rest
// of the raster path: a well-formed bitmap and image, or EncodingError.

#include <cstdlib>
#include <span>
#include <vector>

#include "encoder/encoding_error.h"
#include "encoder/qr_code.h"
#include "service/imaging/bmp_reader.h"
#include "service/imaging/raster_conversion.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the form and the rotation; the rest is the file.
    const std::uint8_t choice = data[0];
    const std::span<const std::uint8_t> file(data + 1, size - 1);

    tessaline::Bitmap image;
    try {
        image = tessaline::readBmp(file);
    } catch (const tessaline::EncodingError&) {
        return 0;
    }
    constexpr int kMaxSide = tessaline::QRCode::kMaxRasterSide;
    check(image.width >= 1 && image.width <= kMaxSide && image.height >= 1 && image.height <= kMaxSide);
    check(image.stride == tessaline::Bitmap::strideFor(image.width));
    check(image.bits.size() == image.stride * static_cast<std::size_t>(image.height));
    // Bits past the width are 0.
    if (image.width % 8 != 0) {
        const auto tail = static_cast<std::uint8_t>(0xFF >> (image.width % 8));
        for (int y = 0; y < image.height; ++y) check((image.row(y)[image.stride - 1] & tail) == 0);
    }

    // Decoding in the file's own buffer gives the same image.
    const tessaline::Bitmap inPlace = tessaline::readBmp(std::vector<std::uint8_t>(file.begin(), file.end()));
    check(inPlace.width == image.width && inPlace.height == image.height && inPlace.bits == image.bits);

    static const std::u16string_view forms[] = {u"PNG", u"GIF", u"JPG", u"JPEG"};
    static const int rotations[] = {0, 90, 180, 270};
    const tessaline::RasterImage raster =
        tessaline::convertRaster(file, forms[choice & 3], rotations[(choice >> 2) & 3]);
    check(!raster.bytes.empty());
    return 0;
}
