/*
 * Turns a finished module matrix into text in two stages. The font stage packs each column of four
 * module rows into one letter from "A" to "P"; the block stage reads those letters back and draws
 * each as two characters, one above the other. EncodeQR drives both: Encode must run first,
 * because it leaves the matrix and size that the font stage reads, and the same separator goes to
 * both stages so that the second finds the line ends the first wrote.
 */
#include <cassert>

#include "encoder/qr_code.h"
#include "encoder/renderers.h"

namespace tessaline {
namespace render {

std::u16string fontText(std::span<const std::uint8_t> matrix, int size, std::u16string_view separator,
                        bool finalSeparator) {
    assert(size >= 0 && matrix.size() == static_cast<std::size_t>(size) * size);
    const auto n = static_cast<std::size_t>(size);
    // Rounded up, so that a side that is no multiple of 4 keeps its last rows: 21 modules give 6
    // lines, the last with one real row.
    const std::size_t lines = (n + 3) / 4;
    std::u16string out;
    out.reserve(lines * (n + 1 + separator.size()) + separator.size());
    for (std::size_t i = 0; i < n; i += 4) {
        for (std::size_t x = 0; x < n; ++x) {
            // Rows i..i+3 weigh 8, 4, 2, 1; rows below the symbol are light.
            const std::uint8_t* column = matrix.data() + x * n;
            // Dark, light, dark, dark from the top gives binary 1011 = 11, and "P" - 11 is "E".
            // Four light modules give "P", four dark ones "A".
            int value = 0;
            for (std::size_t row = i; row < i + 4; ++row) {
                value = value * 2 + (row < n && column[row] != 0 ? 1 : 0);
            }
            out.push_back(static_cast<char16_t>(u'P' - value));
        }
        out.push_back(u' ');
        out.append(separator);
    }
    if (finalSeparator) out.append(separator);
    return out;
}

}  // namespace render

namespace {

constexpr char16_t kFullBlock = u'\u2588';
constexpr char16_t kUpperHalf = u'\u2580';
constexpr char16_t kLowerHalf = u'\u2584';
constexpr char16_t kLightShade = u'\u2591';

// Glyph of a pair of modules, bit 1 the upper and bit 0 the lower one dark.
char16_t pairGlyph(int pair, char16_t light) {
    switch (pair) {
        case 3: return kFullBlock;
        case 2: return kUpperHalf;
        case 1: return kLowerHalf;
        default: return light;
    }
}

}  // namespace

std::u16string QRCode::EncodeQR(std::u16string_view data, bool processTilde, int encodingMode, int version,
                                int errorCorrectionLevel, int outputType, bool findBestMask,
                                std::optional<std::u16string_view> separator, bool appendFinalSeparator) {
    Encode(data, processTilde, encodingMode, version, errorCorrectionLevel, findBestMask, 0);
    // Only a missing separator becomes CR LF; one that is present but empty stays empty, and block
    // text then throws.
    lineSeparator.assign(separator.value_or(u"\r\n"));
    const bool blockText = outputType == 1 || outputType == 2;
    // Block text gets no final separator: GenerateNative would take it for the end of one more,
    // empty font line and write two blank lines.
    std::u16string font = render::fontText(matrix, size, lineSeparator, appendFinalSeparator && !blockText);
    if (blockText) return GenerateNative(font, outputType == 1, lineSeparator);
    return font;
}

std::u16string QRCode::GenerateNative(std::u16string_view fontText, bool lightIsSpace,
                                      std::u16string_view fontSeparator) {
    if (fontSeparator.empty()) {
        throw EncodingError("block text needs a non-empty line separator to find the ends of the font lines");
    }
    const char16_t light = lightIsSpace ? u' ' : kLightShade;
    std::u16string result;
    result.reserve(2 * fontText.size() + 2 * lineSeparator.size());
    std::u16string upper;
    std::u16string lower;
    // Each separator, and each "*" it would have been replaced by, ends a font line.
    for (std::size_t p = 0; p < fontText.size();) {
        const char16_t c = fontText[p];
        // The separator is tested before "*", so one that begins with "*" is consumed whole.
        const std::size_t lineEnd = fontText.substr(p).starts_with(fontSeparator) ? fontSeparator.size()
                                    : c == u'*'                                   ? 1
                                                                                  : 0;
        if (lineEnd != 0) {
            p += lineEnd;
            // Only a line end writes out the two collected rows. fontText puts a separator after
            // its last line too, so that line is written as well.
            result.append(upper).append(lineSeparator).append(lower).append(lineSeparator);
            upper.clear();
            lower.clear();
            continue;
        }
        if (c >= u'A' && c <= u'P') {
            // Undoes the packing of fontText: "E" gives 11 = 1011, whose upper pair 10 becomes the
            // upper half block and whose lower pair 11 the full block. The space at the end of a
            // font line fails the range test and is dropped.
            const int value = u'P' - c;
            upper.push_back(pairGlyph(value >> 2, light));
            lower.push_back(pairGlyph(value & 3, light));
        }
        ++p;
    }
    return result;
}

}  // namespace tessaline
