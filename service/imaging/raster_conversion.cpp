// Placeholder until the imaging layer is built.
#include "service/imaging/raster_conversion.h"

#include "encoder/encoding_error.h"

namespace tessaline {

int readRotation(std::u16string_view, const Culture&) { return 0; }

RasterImage convertRaster(std::span<const std::uint8_t>, std::u16string_view, int) {
    throw EncodingError("raster conversion is not built yet");
}

}  // namespace tessaline
