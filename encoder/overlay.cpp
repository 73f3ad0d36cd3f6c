// The centre overlay: a small bitmap from the "~CO" escape drawn over the middle
// of the final matrix, overwriting whatever modules lie there.

#include <cassert>
#include <cstddef>
#include <string>

#include "encoder/qr_code.h"
#include "encoder/tables.h"

namespace tessaline {
namespace {

// "'g' (U+0067)" for printable ASCII, "U+00E9" otherwise.
std::string describe(char16_t c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string code = "U+";
    for (int shift = 12; shift >= 0; shift -= 4) code.push_back(kHex[(c >> shift) & 0xF]);
    if (c >= 0x20 && c < 0x7F) return "'" + std::string(1, static_cast<char>(c)) + "' (" + code + ")";
    return code;
}

// A row holds at most 8 hex characters, 32 bits.
constexpr int kMaxDrawnWidth = 32;

}  // namespace

void QRCode::centerOverlay(std::vector<std::uint8_t>& finalMatrix, int quietZone) {
    const int width = overlayWidth;
    const int height = overlayHeight;
    if (width == 0 || height == 0 || overlayHex.empty()) return;

    // Rows of charsPerRow hex digits, 0-9 and A-F only, four bits each, most
    // significant first.
    nibbleBits.assign(tables::nibbleBits.begin(), tables::nibbleBits.end());
    const std::size_t charsPerRow = static_cast<std::size_t>(tables::overlayCharsPerRow(width));
    overlayRows.clear();
    for (std::size_t start = 0; start < overlayHex.size(); start += charsPerRow) {
        const std::u16string_view digits = std::u16string_view(overlayHex).substr(start, charsPerRow);
        std::u16string bits;
        bits.reserve(digits.size() * 4);
        for (const char16_t c : digits) {
            const std::size_t value = tables::base36Digits.find(c);
            if (value == std::u16string_view::npos || value > 15) {
                throw EncodingError("overlay data character " + describe(c) + " is not a hex digit 0-9 or A-F");
            }
            bits.append(nibbleBits[value]);
        }
        overlayRows.push_back(std::move(bits));
    }
    const std::size_t wholeRows = overlayHex.size() / charsPerRow;
    if (wholeRows > static_cast<std::size_t>(height)) {
        throw EncodingError("the overlay data holds " + std::to_string(wholeRows) + " rows of " +
                            std::to_string(charsPerRow) + " hex characters, more than its height of " +
                            std::to_string(height));
    }

    // Drawn only when it is smaller than the symbol in both directions.
    if (width >= size || height >= size) return;
    if (width > kMaxDrawnWidth) {
        throw EncodingError("overlay width " + std::to_string(width) + " is above the limit of " +
                            std::to_string(kMaxDrawnWidth) + " modules");
    }
    if (wholeRows < static_cast<std::size_t>(height)) {
        throw EncodingError("the overlay data holds " + std::to_string(wholeRows) + " whole rows of " +
                            std::to_string(charsPerRow) + " hex characters, fewer than its height of " +
                            std::to_string(height));
    }

    const int side = size + 2 * quietZone;
    assert(finalMatrix.size() == static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    const int x0 = quietZone + (size - width) / 2;
    const int y0 = quietZone + (size - height) / 2;
    for (int c = 0; c < width; ++c) {
        for (int r = 0; r < height; ++r) {
            const char16_t bit = overlayRows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            finalMatrix[static_cast<std::size_t>(x0 + c) * static_cast<std::size_t>(side) +
                        static_cast<std::size_t>(y0 + r)] = bit == u'1' ? 1 : 0;
        }
    }
}

}  // namespace tessaline
