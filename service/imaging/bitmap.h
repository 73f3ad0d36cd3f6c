#pragma once

// The one-bit image that the raster path works on between reading the BMP
// and writing PNG, GIF or JPEG.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaline {

// Rows top to bottom, each stride = ceil(width / 8) bytes, pixels packed most
// significant bit first. A bit is the pixel's grey level: 0 black, 1 white,
// the order of a one-bit greyscale PNG. Bits past the width are 0.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> bits;

    static std::size_t strideFor(int width) { return (static_cast<std::size_t>(width) + 7) / 8; }

    const std::uint8_t* row(int y) const { return bits.data() + static_cast<std::size_t>(y) * stride; }
    std::uint8_t* row(int y) { return bits.data() + static_cast<std::size_t>(y) * stride; }

    bool white(int x, int y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }

    // Row y as one byte per pixel, black or white, into out[0, width): the
    // form that GIF and JPEG writers take their lines in.
    void unpackRow(int y, std::uint8_t black, std::uint8_t white, std::uint8_t* out) const {
        const std::uint8_t* bitsOfRow = row(y);
        for (int x = 0; x < width; ++x) out[x] = (bitsOfRow[x >> 3] >> (7 - (x & 7))) & 1 ? white : black;
    }
};

}  // namespace tessaline
