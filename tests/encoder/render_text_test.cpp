#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/renderers.h"
#include "encoder/text_services.h"
#include "tests/support/decode.h"
#include "tests/support/picture.h"

namespace tessaline {
namespace {

// The glyphs for a pair of modules: both dark, upper dark, lower dark, and the shaded form of a
// light pair, which can also be a space.
constexpr char16_t kFull = u'\u2588';
constexpr char16_t kUpper = u'\u2580';
constexpr char16_t kLower = u'\u2584';
constexpr char16_t kShade = u'\u2591';

using testing::picture;

// Fills a matrix with a repeatable pattern, different for each size, so that a failure can be
// reproduced. The unsigned state wraps around by definition, and bit 16 is taken because the
// lowest bits of such a generator repeat after a few steps.
std::vector<std::uint8_t> scramble(int size) {
    std::vector<std::uint8_t> m(static_cast<std::size_t>(size) * size);
    std::uint32_t state = 777u + static_cast<std::uint32_t>(size);
    for (auto& module : m) {
        state = state * 1103515245u + 12345u;
        module = (state >> 16) & 1;
    }
    return m;
}

// The separator must not be empty: find would match at start each time and the loop would not end.
// Text behind the last separator is reported and left out.
std::vector<std::u16string> split(std::u16string_view text, std::u16string_view separator) {
    std::vector<std::u16string> out;
    std::size_t start = 0;
    for (std::size_t p = text.find(separator); p != std::u16string_view::npos; p = text.find(separator, start)) {
        out.emplace_back(text.substr(start, p - start));
        start = p + separator.size();
    }
    EXPECT_EQ(start, text.size()) << "the last line ends with the separator";
    return out;
}

// Block text read straight from the matrix: two module rows per text line.
std::u16string blockFromMatrix(const std::vector<std::uint8_t>& m, int size, char16_t light,
                               std::u16string_view separator) {
    // A row below the symbol counts as light, which an odd side needs for the lower half of its
    // last pair.
    const auto dark = [&](int x, int y) { return y < size && m[static_cast<std::size_t>(x) * size + y] != 0; };
    std::u16string out;
    for (int y = 0; y < size; y += 2) {
        for (int x = 0; x < size; ++x) {
            const bool upper = dark(x, y);
            const bool lower = dark(x, y + 1);
            out.push_back(upper && lower ? kFull : upper ? kUpper : lower ? kLower : light);
        }
        out.append(separator);
    }
    // A font line covers four rows, so an odd count of pair lines gets one all-light line.
    if ((size + 1) / 2 % 2 != 0) out.append(std::u16string(static_cast<std::size_t>(size), light)).append(separator);
    return out;
}

TEST(FontText, LettersOfAHandMadeMatrix) {
    // Read downward with the top row as 8, column 0 is 1110 = 14, and 14 letters before P is B.
    // Column 1 is 0101 = 5, hence K. The fifth row alone fills the second line: 1000 = 8 gives H.
    const std::vector<std::uint8_t> m = picture({
        "#.#.#",
        "##..#",
        "#...#",
        ".#..#",
        "#####",
    });
    EXPECT_EQ(render::fontText(m, 5, u"\n", false), u"BKHPA \nHHHHH \n");
    // The last argument adds one more separator after the one that already ends the final line.
    EXPECT_EQ(render::fontText(m, 5, u"<BR>", true), u"BKHPA <BR>HHHHH <BR><BR>");
    EXPECT_EQ(render::fontText(m, 5, u"", false), u"BKHPA HHHHH ");

    QRCode q;
    q.lineSeparator = u"\n";
    const std::u16string block = q.GenerateNative(u"BKHPA \nHHHHH \n", true, u"\n");
    // B, 1110, splits into 11 and 10: a full block over an upper half. K, 0101, gives a lower half
    // both times.
    const std::u16string expected = std::u16string{kFull, kLower, kUpper, u' ', kFull} + u"\n" +
                                    std::u16string{kUpper, kLower, u' ', u' ', kFull} + u"\n" +
                                    std::u16string(5, kUpper) + u"\n" + u"     \n";
    EXPECT_EQ(block, expected);
}

TEST(FontText, EverySideAgainstTheMatrix) {
    struct Case {
        int size;
        std::size_t fontLines;
    };
    // The line count is the side divided by four, rounded up: 13 needs 4 lines and 21 needs 6.
    // Sides 1 and 0 are no real symbols but mark the lower end.
    const Case cases[] = {{11, 3}, {13, 4}, {15, 4}, {17, 5}, {21, 6}, {25, 7}, {1, 1}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        const std::vector<std::uint8_t> m = scramble(c.size);
        const std::u16string font = render::fontText(m, c.size, u"\r\n", false);
        const std::vector<std::u16string> fontLines = split(font, u"\r\n");
        ASSERT_EQ(fontLines.size(), c.fontLines);
        for (std::size_t line = 0; line < fontLines.size(); ++line) {
            // One letter per column and a closing space.
            ASSERT_EQ(fontLines[line].size(), static_cast<std::size_t>(c.size) + 1);
            EXPECT_EQ(fontLines[line].back(), u' ');
            for (int x = 0; x < c.size; ++x) {
                const char16_t letter = fontLines[line][static_cast<std::size_t>(x)];
                ASSERT_TRUE(letter >= u'A' && letter <= u'P');
                const int bits = u'P' - letter;
                for (int r = 0; r < 4; ++r) {
                    const int y = static_cast<int>(line) * 4 + r;
                    // In the last line the rows past the side must read as light. With side 21
                    // that line covers rows 20 to 23, of which 21 to 23 do not exist.
                    const int expected = y < c.size ? m[static_cast<std::size_t>(x) * c.size + y] : 0;
                    // The top row of the four is the highest bit: for K, 5, row 1 gives 5 >> 2 & 1
                    // = 1.
                    EXPECT_EQ(bits >> (3 - r) & 1, expected) << "module " << x << "," << y;
                }
            }
        }
        QRCode q;
        q.lineSeparator = u"\r\n";
        // The flag chooses the light glyph, a space when true and the shade when false.
        EXPECT_EQ(q.GenerateNative(font, true, u"\r\n"), blockFromMatrix(m, c.size, u' ', u"\r\n"));
        EXPECT_EQ(q.GenerateNative(font, false, u"\r\n"), blockFromMatrix(m, c.size, kShade, u"\r\n"));
    }
}

TEST(GenerateNative, GlyphsOfEveryLetter) {
    QRCode q;
    q.lineSeparator = u"\n";
    const std::u16string upper =
        std::u16string(4, kFull) + std::u16string(4, kUpper) + std::u16string(4, kLower) + std::u16string(4, kShade);
    std::u16string lower;
    for (int i = 0; i < 4; ++i) lower += std::u16string{kFull, kUpper, kLower, kShade};
    EXPECT_EQ(q.GenerateNative(u"ABCDEFGHIJKLMNOP \n", false, u"\n"), upper + u"\n" + lower + u"\n");
}

TEST(GenerateNative, SeparatorSemantics) {
    struct Case {
        std::u16string font;
        std::u16string fontSeparator;
        std::u16string stored;
        std::u16string expected;
    };
    // One font line "AP" gives two block lines "A" over "P": a full block and a light pair.
    const auto line = [](std::u16string_view end) {
        const std::u16string half = std::u16string{kFull, u' '} + std::u16string(end);
        return half + half;
    };
    const Case cases[] = {
        // "*" is the line end itself, in the separator or not.
        {u"AP *AP *", u"*", u"\n", line(u"\n") + line(u"\n")},
        {u"AP a*bAP a*b", u"a*b", u"|", line(u"|") + line(u"|")},
        {u"AP *AP \n", u"\n", u"\n", line(u"\n") + line(u"\n")},
        // A separator found inside the lines cuts them there too.
        {u"EAE A", u"A", u"A",
         std::u16string{kUpper} + u"A" + std::u16string{kFull} + u"A" + std::u16string{kUpper} + u"A" +
             std::u16string{kFull} + u"A"},
        // Block lines end with the stored separator; glyphs after the last line end are dropped.
        {u"AP <BR>AA", u"<BR>", u"\r\n", line(u"\r\n")},
        {u"AP <BR>", u"<BR>", u"", line(u"")},
        {u"", u"\n", u"\n", u""},
    };
    for (const Case& c : cases) {
        QRCode q;
        q.lineSeparator = c.stored;
        EXPECT_EQ(q.GenerateNative(c.font, true, c.fontSeparator), c.expected);
    }
    QRCode q;
    EXPECT_THROW(q.GenerateNative(u"AP ", true, u""), EncodingError);
}

// --- Through Encode.

TEST(TextEncodeQR, EverySymbolSideFromFontTextBackToTheText) {
    struct Case {
        std::u16string data;
        std::string text;
        int version;
        int level;
        int size;
        std::size_t fontLines;
    };
    // Versions -4 to -1 are the Micro sides 11, 13, 15 and 17; versions 1 and 2 have 21 and 25.
    const Case cases[] = {
        {u"123", "123", -4, 2, 11, 3},     {u"12345", "12345", -3, 0, 13, 4},
        {u"HELLO", "HELLO", -2, 0, 15, 4}, {u"hello micro", "hello micro", -1, 0, 17, 5},
        {u"hello", "hello", 1, 0, 21, 6},  {u"version two, please!", "version two, please!", 2, 2, 25, 7},
    };
    const Culture invariant("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QRCode q;
        q.culture = &invariant;
        const std::u16string font = q.EncodeQR(c.data, false, -1, c.version, c.level, 0, true, std::nullopt, false);
        ASSERT_EQ(q.size, c.size) << "no quiet zone";
        // The absent separator becomes CR LF and stays in the object.
        EXPECT_EQ(q.lineSeparator, u"\r\n");
        const std::vector<std::u16string> fontLines = split(font, u"\r\n");
        ASSERT_EQ(fontLines.size(), c.fontLines);
        // Finder columns 0, 1, 2 over rows 0-3: all dark; dark then light;
        // dark, light, dark, dark.
        EXPECT_EQ(fontLines[0].substr(0, 3), u"AHE") << "finder pattern";

        // The letters back into modules, read by the decoder.
        std::vector<std::uint8_t> modules(static_cast<std::size_t>(c.size) * c.size, 0);
        for (std::size_t line = 0; line < fontLines.size(); ++line) {
            ASSERT_EQ(fontLines[line].size(), static_cast<std::size_t>(c.size) + 1);
            for (int x = 0; x < c.size; ++x) {
                // Undoes the letter: A gives 15, four dark modules, and P gives 0.
                const int bits = u'P' - fontLines[line][static_cast<std::size_t>(x)];
                for (int r = 0; r < 4; ++r) {
                    const int y = static_cast<int>(line) * 4 + r;
                    const auto dark = static_cast<std::uint8_t>(bits >> (3 - r) & 1);
                    // Guards the write: past the side the index would fall into the next column,
                    // or behind the end for the last one.
                    if (y < c.size) {
                        modules[static_cast<std::size_t>(x) * c.size + y] = dark;
                    } else {
                        EXPECT_EQ(dark, 0) << "below the symbol";
                    }
                }
            }
        }
        EXPECT_EQ(modules, q.matrix);
        const testing::Decoded decoded = testing::decodeMatrix(modules, c.size);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.text, c.text);
        EXPECT_EQ(decoded.micro, c.version < 0);

        // The same object encodes again, so q.matrix below belongs to this block text.
        const std::u16string block = q.EncodeQR(c.data, false, -1, c.version, c.level, 1, true, u"\n", true);
        const std::vector<std::u16string> blockLines = split(block, u"\n");
        // Each font line yields two block lines, also where the lower one lies wholly below the
        // symbol.
        ASSERT_EQ(blockLines.size(), 2 * c.fontLines) << "the final separator flag changes nothing";
        // The letters A, H and E again, as pairs: 11, 10, 10 on the first line and 11, 00, 11 on
        // the second.
        EXPECT_EQ(blockLines[0].substr(0, 3), (std::u16string{kFull, kUpper, kUpper}));
        EXPECT_EQ(blockLines[1].substr(0, 3), (std::u16string{kFull, u' ', kFull}));
        EXPECT_EQ(block, blockFromMatrix(q.matrix, q.size, u' ', u"\n"));
    }
}

TEST(TextEncodeQR, VersionOneForms) {
    QRCode q;
    const Culture invariant("");
    q.culture = &invariant;
    const std::u16string font = q.EncodeQR(u"hello", false, -1, 1, 0, 0, false, u"<BR>", true);
    ASSERT_TRUE(font.ends_with(u" <BR><BR>"));
    // Takes off the four characters of the extra "<BR>", which split would otherwise return as a
    // seventh, empty line.
    const std::vector<std::u16string> fontLines = split(font.substr(0, font.size() - 4), u"<BR>");
    ASSERT_EQ(fontLines.size(), 6u);
    // The sixth line holds row 20 alone, so only the highest bit can be set: H when dark, P when
    // light.
    for (const char16_t letter : fontLines[5].substr(0, 21)) EXPECT_TRUE(letter == u'H' || letter == u'P');

    const std::u16string shade = q.EncodeQR(u"hello", false, -1, 1, 0, 2, false, std::nullopt, false);
    const std::vector<std::u16string> blockLines = split(shade, u"\r\n");
    // Rows 0 to 20 make 11 pair lines, and the sixth font line brings the count to 12.
    ASSERT_EQ(blockLines.size(), 12u);
    for (const std::u16string& line : blockLines) EXPECT_EQ(line.size(), 21u);
    for (const char16_t glyph : blockLines[10]) EXPECT_TRUE(glyph == kUpper || glyph == kShade);
    EXPECT_EQ(blockLines[11], std::u16string(21, kShade));
    EXPECT_EQ(shade, blockFromMatrix(q.matrix, q.size, kShade, u"\r\n"));

    // Font text takes an empty separator; block text needs one.
    std::u16string joinedLines;
    for (const std::u16string& fontLine : fontLines) joinedLines += fontLine;
    // Type 7 gives the same font text as type 0, and the extra separator asked for by the last
    // argument is empty and adds nothing.
    EXPECT_EQ(q.EncodeQR(u"hello", false, -1, 1, 0, 7, false, u"", true), joinedLines);
    // Block text is made from font text cut at the separator, so both block types fail without
    // one.
    EXPECT_THROW(q.EncodeQR(u"hello", false, -1, 1, 0, 1, false, u"", false), EncodingError);
    EXPECT_THROW(q.EncodeQR(u"hello", false, -1, 1, 0, 2, false, u"", false), EncodingError);
    // More digits than version 40 holds, in a Micro request: no truncation, no symbol.
    const std::u16string tooLong(8000, u'7');
    EXPECT_THROW(q.EncodeQR(tooLong, false, -1, -4, 0, 0, false, std::nullopt, false), EncodingError);
}

}  // namespace
}  // namespace tessaline
