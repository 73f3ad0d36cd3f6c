/*
 * Joins the BMP reader, the rotation and the image writers into one conversion, and parses the
 * rotation that feeds it.
 */
#include "service/imaging/raster_conversion.h"

#include "encoder/text_services.h"
#include "service/imaging/bmp_reader.h"
#include "service/imaging/image_writers.h"
#include "service/imaging/rotation.h"

namespace tessaline {

int readRotation(std::u16string_view value, const Culture& culture) {
    const std::optional<int> degrees = culture.tryParseInt(value);
    // Text that does not parse and a number such as 45 both end as 0.
    if (degrees && (*degrees == 90 || *degrees == 180 || *degrees == 270)) return *degrees;
    return 0;
}

RasterImage convertRaster(std::span<const std::uint8_t> bmp, std::u16string_view outputForm, int rotation) {
    Bitmap image = readBmp(bmp);
    // Zero has to skip this call, because rotateClockwise asserts on it.
    if (rotation != 0) image = rotateClockwise(image, rotation);
    if (outputForm == u"JPG" || outputForm == u"JPEG") return {"image/jpeg", writeJpeg(image)};
    if (outputForm == u"GIF") return {"image/gif", writeGif(image)};
    return {"image/png", writePng(image)};
}

}  // namespace tessaline
