#pragma once

// Encoders of a one-bit image into a complete file in memory. A library
// failure throws EncodingError; every library handle is released first.

#include <cstdint>
#include <vector>

#include "service/imaging/bitmap.h"

namespace tessaline {

// One-bit greyscale PNG, no filtering, fast deflate.
std::vector<std::uint8_t> writePng(const Bitmap& image);

// GIF with a two-colour palette, black and white.
std::vector<std::uint8_t> writeGif(const Bitmap& image);

// Eight-bit greyscale JPEG at the library's default quality.
std::vector<std::uint8_t> writeJpeg(const Bitmap& image);

// Room the GIF and JPEG writers reserve for their file, so that it grows
// without copies: as many bytes as the bitmap's, which holds the files of
// large symbols (a few bits per module edge) several times over. Only the
// pages written are touched.
inline std::size_t outputReserve(const Bitmap& image) { return image.bits.size() + 4096; }

}  // namespace tessaline
