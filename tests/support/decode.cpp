/*
 * Draws a module matrix as a greyscale image and has ZXing read it, copying the result into a
 * plain struct that needs no ZXing types. decodeMatrix only paints pixels and then calls
 * decodeGrey, so both entry points share one set of reader hints.
 */
#include "tests/support/decode.h"

// Must precede the ZXing headers, which check it to give text as UTF-8 std::string instead of wide
// strings.
#define ZX_USE_UTF8 1
#include <ZXing/Content.h>
#include <ZXing/ReadBarcode.h>

namespace tessaline::testing {

Decoded decodeGrey(const std::vector<std::uint8_t>& pixels, int width, int height) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode | ZXing::BarcodeFormat::MicroQRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(false);
    hints.setTryDownscale(false);
    hints.setBinarizer(ZXing::Binarizer::FixedThreshold);
    // The view borrows the pixels and assumes rows of exactly width bytes with no padding.
    const ZXing::ImageView image(pixels.data(), width, height, ZXing::ImageFormat::Lum);
    const ZXing::Result result = ZXing::ReadBarcode(image, hints);
    Decoded out;
    out.ok = result.isValid();
    if (!out.ok) {
        // On failure only error is filled; the other fields keep their defaults.
        out.error = result.error() ? result.error().msg() : "no symbol found";
        return out;
    }
    out.micro = result.format() == ZXing::BarcodeFormat::MicroQRCode;
    out.text = result.text();
    out.bytes.assign(result.bytes().begin(), result.bytes().end());
    const auto eci = result.bytesECI();
    out.bytesECI.assign(eci.begin(), eci.end());
    out.symbologyIdentifier = result.symbologyIdentifier();
    out.ecLevel = result.ecLevel();
    out.gs1 = result.contentType() == ZXing::ContentType::GS1;
    return out;
}

Decoded decodeMatrix(const std::vector<std::uint8_t>& matrix, int side, int scale, int addedQuiet) {
    // With side 21 and the defaults, (21 + 2 * 4) * 4 = 116 pixels.
    const int width = (side + 2 * addedQuiet) * scale;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * width, 255);
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
            if (matrix[static_cast<std::size_t>(x) * side + y] == 0) continue;
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) {
                    // The matrix is indexed by column, the image by row; module x = 0 covers px 16
                    // to 19 with the defaults.
                    const int px = (x + addedQuiet) * scale + dx;
                    const int py = (y + addedQuiet) * scale + dy;
                    pixels[static_cast<std::size_t>(py) * width + px] = 0;
                }
            }
        }
    }
    return decodeGrey(pixels, width, width);
}

}  // namespace tessaline::testing
