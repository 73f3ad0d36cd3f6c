/*
 * Decodes a BMP, turns it when the rotation is not 0, and encodes it in the form asked for. Both
 * public overloads end in one helper and differ only in how they hand the bytes to the reader. The
 * form word is compared as it stands, so the caller upper-cases it first.
 */
#include "service/imaging/raster_conversion.h"

#include "encoder/text_services.h"
#include "service/imaging/bmp_reader.h"
#include "service/imaging/image_writers.h"
#include "service/imaging/rotation.h"

namespace tessaline {

// 0 means both "no turn" and "not usable": "45" and "abc" alike leave the image unturned.
int readRotation(std::u16string_view value, const Culture& culture) {
    const std::optional<int> degrees = culture.tryParseInt(value);
    if (degrees && (*degrees == 90 || *degrees == 180 || *degrees == 270)) return *degrees;
    return 0;
}

namespace {

RasterImage turnAndWrite(Bitmap image, std::u16string_view outputForm, int rotation) {
    if (rotation != 0) image = rotateClockwise(image, rotation);  // the unturned image goes at once
    if (outputForm == u"JPG" || outputForm == u"JPEG") return {"image/jpeg", writeJpeg(image)};
    if (outputForm == u"GIF") return {"image/gif", writeGif(image)};
    return {"image/png", writePng(image)};
}

}  // namespace

RasterImage convertRaster(std::span<const std::uint8_t> bmp, std::u16string_view outputForm, int rotation) {
    return turnAndWrite(readBmp(bmp), outputForm, rotation);
}

RasterImage convertRaster(std::vector<std::uint8_t>&& bmp, std::u16string_view outputForm, int rotation) {
    return turnAndWrite(readBmp(std::move(bmp)), outputForm, rotation);
}

}  // namespace tessaline
