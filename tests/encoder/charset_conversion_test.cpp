// Conversion of text to bytes by character-set name.

#include "encoder/charset_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "encoder/encoding_error.h"
#include "encoder/utf_base64.h"

namespace tessaline {
namespace {

using Bytes = std::vector<std::uint8_t>;

// For failure messages only; no expectation depends on it.
std::string show(std::u16string_view text) { return toUtf8(text); }

// The sample is ASCII, which has the same bytes in every set listed except the UTF-16 one, so a
// single expected value serves them all. Empty text must give no bytes, which also rules out a
// byte order mark.
TEST(Charsets, EveryNameConvertsASample) {
    const char* names[] = {"iso-8859-1",     "IBM437",       "iso-8859-2",  "iso-8859-3",   "iso-8859-4",
                           "iso-8859-5",     "iso-8859-6",   "iso-8859-7",  "iso-8859-8",   "iso-8859-9",
                           "iso-8859-11",    "iso-8859-13",  "iso-8859-15", "windows-1250", "windows-1251",
                           "windows-1252",   "windows-1256", "shift_jis",   "big5",         "gb2312",
                           "ks_c_5601-1987", "GB18030",      "utf-8",       "unicodeFFFE"};
    const Bytes ascii = {'Q', 'R', ' ', '0', '9', 'a', 'z', '~'};
    // UTF-16 with the high byte first: 'Q' is 0x00, 0x51.
    const Bytes wide = {0, 'Q', 0, 'R', 0, ' ', 0, '0', 0, '9', 0, 'a', 0, 'z', 0, '~'};
    for (const char* name : names) {
        EXPECT_TRUE(isCharsetAvailable(name)) << name;
        // The string_view makes this a comparison of characters; two const char pointers would be
        // compared by address.
        const bool utf16 = std::string_view(name) == "unicodeFFFE";
        EXPECT_EQ(convertToCharset(name, u"QR 09az~"), utf16 ? wide : ascii) << name;
        EXPECT_EQ(convertToCharset(name, u""), Bytes{}) << name;
    }
    // Registering after conversions have already run must do no harm.
    EXPECT_NO_THROW(registerCodePages());
}

TEST(Charsets, KnownBytesFromTheCodeCharts) {
    struct Case {
        const char* name;
        std::u16string_view text;
        Bytes expected;
    };
    const Case cases[] = {
        {"iso-8859-1", u"\u00E9", {0xE9}},
        {"iso-8859-1", u"\u20AC\u0101\u4E2D", {'?', '?', '?'}},  // no best fit: "?" only
        {"ISO-8859-1", u"\u00FF", {0xFF}},
        {"IBM437", u"\u00E9\u2591", {0x82, 0xB0}},
        {"iso-8859-2", u"\u0142", {0xB3}},
        {"iso-8859-3", u"\u011D", {0xF8}},
        {"iso-8859-4", u"\u0101", {0xE0}},
        {"iso-8859-5", u"\u0416", {0xB6}},
        {"iso-8859-6", u"\u0639", {0xD9}},
        {"iso-8859-7", u"\u03A9", {0xD9}},
        {"iso-8859-8", u"\u05D0", {0xE0}},
        {"iso-8859-9", u"\u015F", {0xFE}},
        {"iso-8859-11", u"\u0E01\u20AC", {0xA1, 0x80}},  // code page 874 holds the euro
        {"iso-8859-13", u"\u0105", {0xE0}},
        {"iso-8859-15", u"\u20AC", {0xA4}},
        {"windows-1250", u"\u0142", {0xB3}},
        {"windows-1251", u"\u0416", {0xC6}},
        {"windows-1252", u"\u20AC", {0x80}},
        {"windows-1252", u"\u4E2D", {'?'}},
        {"windows-1256", u"\u0639", {0xDA}},
        {"shift_jis", u"\u65E5\uFF5E\\", {0x93, 0xFA, 0x81, 0x60, 0x5C}},
        {"SHIFT_JIS", u"\u20AC", {'?'}},
        {"big5", u"\u4E2D", {0xA4, 0xA4}},
        {"gb2312", u"\u4E2D\u20AC", {0xD6, 0xD0, 0x80}},  // code page 936, euro at 0x80
        {"ks_c_5601-1987", u"\uD55C", {0xC7, 0xD1}},
        {"GB18030", u"\u20AC\U0001F600", {0xA2, 0xE3, 0x94, 0x39, 0xFC, 0x36}},
        {"utf-8", u"\u00E9\u4E2D", {0xC3, 0xA9, 0xE4, 0xB8, 0xAD}},
        {"UTF-8", u"a\xD800", {'a', 0xEF, 0xBF, 0xBD}},  // a lone surrogate
        {"unicodeFFFE", u"A\u00E9\U0001F600", {0x00, 0x41, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00}},
        {"windows-1252", u"\xDC00", {'?'}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertToCharset(c.name, c.text), c.expected) << c.name << " " << show(c.text);
    }
}

// Sets with one byte for every character, which the counting test below relies on. The Unicode
// sets and GB18030 are in neither list, since they can represent the characters the substitution
// test needs to be lacking.
const char* const kByteSets[] = {"iso-8859-1",   "IBM437",      "iso-8859-2",  "iso-8859-3",   "iso-8859-4",
                                 "iso-8859-5",   "iso-8859-6",  "iso-8859-7",  "iso-8859-8",   "iso-8859-9",
                                 "iso-8859-11",  "iso-8859-13", "iso-8859-15", "windows-1250", "windows-1251",
                                 "windows-1252", "windows-1256"};
// These mix one-byte and two-byte characters, so they take part in the substitution test but not
// in the byte count.
const char* const kMultiByteSets[] = {"shift_jis", "big5", "gb2312", "ks_c_5601-1987"};

// Code points that none of these sets holds, the default-ignorable ones among
// them, each become exactly one "?".
TEST(Charsets, EveryCharacterASetLacksBecomesItsSubstitute) {
    // The ones written with \U take two UTF-16 units and must still give a single "?".
    const std::u16string_view lacking[] = {
        u"\u200B", u"\uFEFF", u"\u2060",     u"\u2064",     u"\u206F",     u"\u180B", u"\u180E",
        u"\uFE00", u"\uFE0F", u"\U000E0001", u"\U000E0100", u"\U000E007F", u"\u034F", u"\U0001D173",
    };
    std::vector<const char*> sets(std::begin(kByteSets), std::end(kByteSets));
    sets.insert(sets.end(), std::begin(kMultiByteSets), std::end(kMultiByteSets));
    for (const char* name : sets) {
        for (const std::u16string_view c : lacking) {
            std::u16string text = u"A";
            text.append(c).push_back(u'B');
            EXPECT_EQ(convertToCharset(name, text), (Bytes{'A', '?', 'B'})) << name << " " << show(c);
        }
    }
    // The soft hyphen where a set lacks it, and where it has it or a best fit.
    const std::pair<const char*, Bytes> softHyphen[] = {
        {"IBM437", {'?'}},      {"iso-8859-11", {'?'}},   {"shift_jis", {'?'}},
        {"iso-8859-1", {0xAD}}, {"windows-1252", {0xAD}}, {"gb2312", {'-'}},
    };
    for (const auto& [name, bytes] : softHyphen) {
        EXPECT_EQ(convertToCharset(name, u"\u00AD"), bytes) << name;
    }
}

// In a single-byte set every code point gives one byte: its own, a best fit
// or "?".
TEST(Charsets, SingleByteSetsGiveOneBytePerCodePoint) {
    // One long text, converted in a single call per set. It has 63488 code points below 0x10000
    // and 4096 from each of the two higher ranges, 71680 in all.
    std::u16string text;
    std::size_t codePoints = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        const bool sampled = c < 0x10000 || (c >= 0x1D000 && c < 0x1E000) || (c >= 0xE0000 && c < 0xE1000);
        // Surrogates are left out because they are not characters, and neighbouring halves in the
        // text would join into a pair and upset the count.
        if (!sampled || (c >= 0xD800 && c <= 0xDFFF)) continue;
        if (c < 0x10000) {
            text.push_back(static_cast<char16_t>(c));
        } else {
            // 0xD7C0 is 0xD800 less 0x40, which takes care of subtracting 0x10000 before the
            // shift. U+1D173 gives 0xD7C0 + 0x74 = 0xD834, then 0xDC00 | 0x173 = 0xDD73.
            text.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
        }
        ++codePoints;
    }
    for (const char* name : kByteSets) {
        // The expected number is code points, not text.size(), which counts two units for each
        // character above 0xFFFF.
        EXPECT_EQ(convertToCharset(name, text).size(), codePoints) << name;
    }
}

// The published code page 437 chart, bytes 0x80 to 0xFF; 0x00 to 0x7F are
// ASCII with the control characters as they are.
constexpr std::u16string_view kCodePage437Chart =
    // 80 ÇüéâäàåçêëèïîìÄÅ
    u"\u00C7\u00FC\u00E9\u00E2\u00E4\u00E0\u00E5\u00E7\u00EA\u00EB\u00E8\u00EF\u00EE\u00EC\u00C4\u00C5"
    // 90 ÉæÆôöòûùÿÖÜ¢£¥₧ƒ
    u"\u00C9\u00E6\u00C6\u00F4\u00F6\u00F2\u00FB\u00F9\u00FF\u00D6\u00DC\u00A2\u00A3\u00A5\u20A7\u0192"
    // A0 áíóúñÑªº¿⌐¬½¼¡«»
    u"\u00E1\u00ED\u00F3\u00FA\u00F1\u00D1\u00AA\u00BA\u00BF\u2310\u00AC\u00BD\u00BC\u00A1\u00AB\u00BB"
    // B0 ░▒▓│┤╡╢╖╕╣║╗╝╜╛┐
    u"\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255D\u255C\u255B\u2510"
    // C0 └┴┬├─┼╞╟╚╔╩╦╠═╬╧
    u"\u2514\u2534\u252C\u251C\u2500\u253C\u255E\u255F\u255A\u2554\u2569\u2566\u2560\u2550\u256C\u2567"
    // D0 ╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀
    u"\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256B\u256A\u2518\u250C\u2588\u2584\u258C\u2590\u2580"
    // E0 αßΓπΣσµτΦΘΩδ∞φε∩
    u"\u03B1\u00DF\u0393\u03C0\u03A3\u03C3\u00B5\u03C4\u03A6\u0398\u03A9\u03B4\u221E\u03C6\u03B5\u2229"
    // F0 ≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ NBSP
    u"\u2261\u00B1\u2265\u2264\u2320\u2321\u00F7\u2248\u00B0\u2219\u00B7\u221A\u207F\u00B2\u25A0\u00A0";

TEST(Charsets, Ibm437IsCodePage437ForEveryByte) {
    // A character missing from one row would shift all that follow, so the length is checked at
    // compile time.
    static_assert(kCodePage437Chart.size() == 128);
    for (int byte = 0; byte < 256; ++byte) {
        // The chart starts at 0x80: byte 0x82 takes element 2, U+00E9.
        const char16_t c = byte < 0x80 ? static_cast<char16_t>(byte) : kCodePage437Chart[byte - 0x80];
        // The length of 1 is given because byte 0 is the null character, which would otherwise end
        // the text.
        EXPECT_EQ(convertToCharset("IBM437", std::u16string_view(&c, 1)), Bytes{static_cast<std::uint8_t>(byte)})
            << "byte " << std::hex << byte;
    }
    // The same 256 characters again in one string and under a lower-case name, so that the result
    // must not depend on what stands next to a character.
    std::u16string all;
    for (int byte = 0; byte < 0x80; ++byte) all.push_back(static_cast<char16_t>(byte));
    all += kCodePage437Chart;
    const Bytes bytes = convertToCharset("ibm437", all);
    // The loop below indexes up to 255, so a short result has to stop the test here.
    ASSERT_EQ(bytes.size(), 256u);
    for (int byte = 0; byte < 256; ++byte) EXPECT_EQ(bytes[static_cast<std::size_t>(byte)], byte);
    // What the chart lacks keeps its best fit, or "?".
    EXPECT_EQ(convertToCharset("IBM437", u"\u00B55\u03BC\u20AC\xD800"), (Bytes{0xE6, '5', 0xE6, '?', '?'}));
}

TEST(Charsets, UnavailableNamesFailNamingTheSet) {
    // Unlisted parts of the ISO 8859 family and other common spellings are refused, not mapped to
    // a near match.
    for (const char* name : {"iso-8859-10", "iso-8859-14", "iso-8859-16", "latin1", "utf-16", "cp932", ""}) {
        EXPECT_FALSE(isCharsetAvailable(name)) << name;
        try {
            convertToCharset(name, u"abc");
            ADD_FAILURE() << name << " converted";
        } catch (const EncodingError& error) {
            // The quotes are part of what is searched for, so a message with the name merely
            // inside a longer word does not pass.
            EXPECT_NE(std::strstr(error.what(), (std::string("\"") + name + "\"").c_str()), nullptr) << error.what();
        }
    }
}

}  // namespace
}  // namespace tessaline
