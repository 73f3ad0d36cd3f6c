#pragma once

// The raster path of the output forms: the encoder's 1-bit BMP decoded,
// turned clockwise and written as PNG, GIF or JPEG.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

class Culture;

struct RasterImage {
    const char* contentType;          // "image/png", "image/gif" or "image/jpeg"
    std::vector<std::uint8_t> bytes;  // the encoded file
};

// Rotation from the "O" option: 90, 180 or 270 when the value is exactly one of
// them as a culture integer, else 0.
int readRotation(std::u16string_view value, const Culture& culture);

// outputForm is the upper-cased form word: "JPG" and "JPEG" give JPEG, "GIF"
// GIF, every other word PNG. rotation is 0, 90, 180 or 270 degrees clockwise.
// A damaged BMP throws EncodingError.
RasterImage convertRaster(std::span<const std::uint8_t> bmp, std::u16string_view outputForm, int rotation);
// The same, decoding in the BMP's own buffer rather than beside it.
RasterImage convertRaster(std::vector<std::uint8_t>&& bmp, std::u16string_view outputForm, int rotation);

}  // namespace tessaline
