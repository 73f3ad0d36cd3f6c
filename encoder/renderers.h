#pragma once

// Renderers of a finished module matrix: flat, index x * size + y, non-zero
// for a dark module, quiet zone included. The EncodeQR operations run Encode
// and then one of these; tests feed them hand-made matrices.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

namespace render {

// Fails unless moduleSize, in pixels, is 0 or more.
void checkModuleSize(int moduleSize);

// Header and palette of a 1-bit BMP file whose image is side x side pixels.
inline constexpr std::size_t kBmpHeaderBytes = 62;
std::array<std::uint8_t, kBmpHeaderBytes> bmpHeader(std::int32_t side);

// Bytes per stored pixel row of a side-pixel-wide 1-bit image: whole bytes,
// rounded up to a multiple of 4.
std::int64_t bmpStride(std::int64_t side);

// The whole BMP file, moduleSize pixels per module; fails when moduleSize is
// negative or the side passes the raster bound.
std::vector<std::uint8_t> bmpFile(std::span<const std::uint8_t> matrix, int size, int moduleSize);

// Documents; every line ends with separator. They fail when moduleSize is
// negative or 4 x moduleSize x size passes the document bound.
std::u16string svgDocument(std::span<const std::uint8_t> matrix, int size, int moduleSize,
                           std::u16string_view separator);
std::u16string epsDocument(std::span<const std::uint8_t> matrix, int size, int moduleSize,
                           std::u16string_view separator, std::u16string_view creationDate);
std::u16string htmlDocument(std::span<const std::uint8_t> matrix, int size, int moduleSize,
                            std::u16string_view separator);

// Font text: one letter "A".."P" per column of four module rows, a space and
// the separator after each line; finalSeparator adds one more at the end.
std::u16string fontText(std::span<const std::uint8_t> matrix, int size, std::u16string_view separator,
                        bool finalSeparator);

}  // namespace render
}  // namespace tessaline
