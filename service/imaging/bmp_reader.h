#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "service/imaging/bitmap.h"

namespace tessaline {

// Decodes an uncompressed one-bit BMP with the 40-byte information header
// (rows bottom-up or, for a negative height, top-down) and a black and white
// palette, 1 to QRCode::kMaxRasterSide pixels wide and high. A truncated, damaged or other kind of file throws EncodingError.
Bitmap readBmp(std::span<const std::uint8_t> file);
// The same, decoded in the file's own buffer, which becomes the bitmap's.
Bitmap readBmp(std::vector<std::uint8_t>&& file);

}  // namespace tessaline
