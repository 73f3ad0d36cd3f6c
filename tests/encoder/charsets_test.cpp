/*
 * Checks the encoder's text stages by calling them directly on a QRCode, then sends a few Micro
 * requests through Encode and reads the symbols back. A test fills the ECI start positions and
 * values of an EncodeWork, and splitAndConvert turns text and positions into byte arrays that
 * truncateForcedSegment and buildFinalSegments then work on. QRCode carries mode, version, level,
 * culture and the raw flag from one stage to the next. Where those stages are chained, applyPrefix
 * therefore comes first, chooseSegmentMode next and splitAndConvert after it. Tests with several
 * cases take a fresh QRCode and EncodeWork for each case, so no state leaks between them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/text_services.h"
#include "tests/support/codes.h"
#include "tests/support/decode.h"

namespace tessaline {
namespace {

using namespace test_codes;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Takes one value per UTF-16 unit, so a text can hold control values and even a zero. A u""
// literal turned into a u16string would end at the first zero.
std::u16string textOf(std::initializer_list<int> values) {
    std::u16string out;
    for (const int v : values) out.push_back(static_cast<char16_t>(v));
    return out;
}

// The high four bits give the first digit and the low four the second: 0xE9 has 14 and 9, hence
// "E9". The space goes in front of each byte but the first, so {0x01, 0xE9} reads "01 E9" and an
// empty array gives an empty string.
std::string hex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const auto b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Bytes and ECI are compared together, so the right bytes under the wrong ECI still fail. An array
// with no bytes also differs from no array at all, and SplitAndConvert relies on that difference.
struct Array {
    Bytes bytes;
    int eci;
    bool operator==(const Array&) const = default;
};

// GoogleTest finds this operator through the namespace of Array and prints the arrays of a failed
// comparison with it.
std::ostream& operator<<(std::ostream& os, const Array& a) { return os << "[" << hex(a.bytes) << "] ECI " << a.eci; }

// Pairs the two parallel vectors by index. segmentEci needs at least as many entries as
// segmentBytes, because the loop checks the length of segmentBytes alone.
std::vector<Array> arraysOf(const EncodeWork& work) {
    std::vector<Array> out;
    for (std::size_t k = 0; k < work.segmentBytes.size(); ++k)
        out.push_back({work.segmentBytes[k], work.segmentEci[k]});
    return out;
}

// With "|", every part is written as its number counted from 1, its length in bytes, then its
// bytes; "|ab|c" gives 1 2 a b, then 2 1 c. The length counts encoded bytes, not characters:
// U+20AC has length 3, and U+1F600 has 6 because each surrogate is encoded as three bytes. A
// leading "^" leaves the result as it is instead of turning it into Base64, and "=" gives Base64
// of the bytes without number or length.
TEST(ApplyPrefix, FormsGiveTheirExactBytes) {
    struct Case {
        std::u16string text;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"|ab|c", u"AQJhYgIBYw=="},  // 01 02 61 62 02 01 63 as Base64
        {u"^|ab|c", textOf({1, 2, 'a', 'b', 2, 1, 'c'})},
        {u"||", u"AQACAA=="},
        {u"|a|", u"AQFhAgA="},  // a trailing "|" gives an empty last part
        {u"=a", u"YQ=="},
        {u"=\u00e9", u"w6k="},
        {u"=\U0001F600", u"7aC97biA"},  // CESU-8: ED A0 BD ED B8 80
        {u"^|\u00e9|\u20ac", textOf({1, 2, 0xC3, 0xA9, 2, 3, 0xE2, 0x82, 0xAC})},
        {u"^|\U0001F600", textOf({1, 6, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
    };
    for (const auto& c : cases) {
        QRCode qr;
        // Starts as automatic and is passed by reference, so the byte mode expected below has to
        // come from applyPrefix itself.
        Mode encodingMode = kAutomatic;
        // The label narrows each UTF-16 unit to a char. Characters beyond ASCII come out garbled,
        // but only in the failure message.
        EXPECT_EQ(qr.applyPrefix(c.text, encodingMode), c.expected) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(encodingMode, kByte);
        EXPECT_TRUE(qr.rawBytes);
    }
}

// In the raw form a length is one UTF-16 unit, so 300 survives. In the Base64 form it is one byte,
// so 300 becomes 300 - 256 = 44.
TEST(ApplyPrefix, LongPartsKeepSixteenBitsRawAndEightBitsInBase64) {
    const std::u16string part(300, u'x');
    QRCode qr;
    Mode encodingMode = kNumeric;
    const std::u16string raw = qr.applyPrefix(u"^|" + part, encodingMode);
    // One unit for the part number, one for the length and 300 for the text. The ASSERT also
    // guards the two index accesses that follow.
    ASSERT_EQ(raw.size(), 302u);
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[1], 300);

    const std::u16string base64 = qr.applyPrefix(u"|" + part, encodingMode);
    Bytes expected = {1, 300 % 256};
    // Only the length byte wraps; all 300 bytes of the part still follow it.
    expected.insert(expected.end(), 300, 'x');
    EXPECT_EQ(base64, base64Encode(expected));
}

// A prefix counts only at the very start and with something after it: "|", "=" and "^|" alone stay
// plain text, and so do "^" without "|" and a "|" behind a space. "||" in the test above is
// already enough, as it gives two empty parts. The mode starts as alphanumeric so that an unwanted
// change to byte would show.
TEST(ApplyPrefix, OtherTextsPassUnchanged) {
    for (const std::u16string text : {u"|", u"=", u"^", u"^|", u"a|b", u"^a|", u" |a"}) {
        QRCode qr;
        Mode encodingMode = kAlphanumeric;
        EXPECT_EQ(qr.applyPrefix(text, encodingMode), text);
        EXPECT_EQ(encodingMode, kAlphanumeric);
        EXPECT_FALSE(qr.rawBytes);
    }
}

// A forced code wins over the text, so "abc" under code 0 is numeric although it has no digit. An
// automatic request stays automatic for QR, but for Micro (negative versions) it is settled here:
// digits alone give numeric, the alphanumeric set gives alphanumeric, and a single character
// outside it, such as the lower-case a in "a1", gives byte. Empty text counts as numeric.
TEST(ChooseSegmentMode, ForcedCodesAndTheMicroChoice) {
    struct Case {
        std::u16string text;
        int encodingMode;  // Encode's codes
        int version;
        Mode segmentMode;
    };
    const Case cases[] = {
        {u"abc", 0, 0, kNumeric},      {u"abc", 1, 5, kByte},         {u"abc", 2, 40, kAlphanumeric},
        {u"12345", -1, 0, kAutomatic}, {u"12345", -1, -4, kNumeric},  {u"A1", -1, -3, kAlphanumeric},
        {u"a1", -1, -1, kByte},        {u"", -1, -2, kNumeric},       {u"A 1$%*+-./:", -1, -1, kAlphanumeric},
        {u"12\u0661", -1, -1, kByte},  // an Arabic-Indic digit is no digit
        {u"12345", 1, -2, kByte},      {u"ab", 2, -3, kAlphanumeric},
    };
    for (const auto& c : cases) {
        QRCode qr;
        qr.chooseSegmentMode(c.text, modeFromCode(c.encodingMode), smallestVersionFromCode(c.version));
        EXPECT_EQ(qr.segmentMode, c.segmentMode)
            << std::string(c.text.begin(), c.text.end()) << " mode " << c.encodingMode << " version " << c.version;
        // Choosing a mode must leave the version at the one requested, even if the text might need
        // a larger symbol.
        EXPECT_EQ(qr.version, smallestVersionFromCode(c.version));
    }
}

// positions[k] is the index in the text where a piece starts and values[k] is its ECI, so both
// vectors have the same length. Text before the first position has ECI 0: "12ab34" with position 2
// and value 3 splits into "12" under 0 and "ab34" under 3.
struct SplitCase {
    const char* name;
    std::u16string text;
    int encodingMode;
    std::vector<int> positions;
    std::vector<int> values;
    std::vector<Array> expected;
};

TEST(SplitAndConvert, PiecesFiltersAndCharacterSets) {
    // Two kinds of emptiness differ here. A piece that is empty from the start gives no array, so
    // positions 0, 0, 2 on "AB" leave only the middle piece with ECI 3. A piece emptied by the
    // filter still gives an array without bytes. The empty last piece under ECI 12 also shows that
    // a character set is not needed until there is text to convert.
    const SplitCase cases[] = {
        {"forced numeric", u"12ab34", 0, {}, {}, {{bytesOf("1234"), 0}}},
        {"forced alphanumeric", u"ab-c", 2, {}, {}, {{bytesOf("AB-C"), 0}}},
        {"forced alphanumeric drops the rest", u"a\u00e9_b", 2, {}, {}, {{bytesOf("AB"), 0}}},
        {"filter drops everything", u"ab", 0, {}, {}, {{{}, 0}}},
        {"filters work per piece", u"12ab34", 0, {2}, {3}, {{bytesOf("12"), 0}, {bytesOf("34"), 3}}},
        {"UTF-8 by ECI 26", u"\u00e9", -1, {0}, {26}, {{{0xC3, 0xA9}, 26}}},
        {"UTF-8 without ECI", u"\u00e9", -1, {}, {}, {{{0xC3, 0xA9}, 0}}},
        {"forced byte is UTF-8", u"\u00e9", 1, {}, {}, {{{0xC3, 0xA9}, 0}}},
        {"forced alphanumeric is Latin-1", u"a b", 2, {}, {}, {{bytesOf("A B"), 0}}},
        {"ECI 0 switches back", u"\u00e9\u00e9", -1, {0, 1}, {3, 0}, {{{0xE9}, 3}, {{0xC3, 0xA9}, 0}}},
        {"ECI 14 is no ECI", u"\u00e9\u00e9", -1, {0, 1}, {3, 14}, {{{0xE9}, 3}, {{0xC3, 0xA9}, 0}}},
        {"ECI above the table is no ECI", u"\u00e9", -1, {0}, {899}, {{{0xC3, 0xA9}, 0}}},
        {"empty pieces are skipped", u"AB", -1, {0, 0, 2}, {26, 3, 4}, {{bytesOf("AB"), 3}}},
        {"IBM437", u"\u00e9", -1, {0}, {2}, {{{0x82}, 2}}},
        {"ISO-8859-5", u"\u0416", -1, {0}, {7}, {{{0xB6}, 7}}},
        {"Windows-1251", u"\u0416", -1, {0}, {22}, {{{0xC6}, 22}}},
        {"Shift JIS", u"\u3042", -1, {0}, {20}, {{{0x82, 0xA0}, 20}}},
        {"UTF-16 big-endian", u"A\u00e9", -1, {0}, {25}, {{{0x00, 0x41, 0x00, 0xE9}, 25}}},
        {"GB 18030", u"\u4e2d", -1, {0}, {32}, {{{0xD6, 0xD0}, 32}}},
        {"unrepresentable becomes ?", u"\u4e2d", -1, {0}, {3}, {{bytesOf("?"), 3}}},
        {"failing ECI on an empty last piece", u"x", -1, {1}, {12}, {{bytesOf("x"), 0}}},
        {"empty text gives no arrays", u"", -1, {}, {}, {}},
    };
    for (const auto& c : cases) {
        QRCode qr;
        EncodeWork work;
        work.eciStartPositions = c.positions;
        work.eciValues = c.values;
        qr.splitAndConvert(c.text, modeFromCode(c.encodingMode), work);
        EXPECT_EQ(arraysOf(work), c.expected) << c.name;
        // splitAndConvert closes the list with an end position and the value 0, so a piece always
        // ends where the next entry starts. It must do so for empty text too, since back() on an
        // empty vector is undefined. With "x" and position 1 the position alone would prove
        // nothing; the final value 0 instead of 12 does.
        EXPECT_EQ(work.eciStartPositions.back(), static_cast<int>(c.text.size())) << c.name;
        EXPECT_EQ(work.eciValues.back(), 0) << c.name;
    }
}

// The failure depends on the ECI and not on the text: "x" is plain ASCII and still fails, because
// the piece is not empty.
TEST(SplitAndConvert, UnavailableCharacterSetsFail) {
    for (const int eci : {12, 16, 18}) {
        QRCode qr;
        EncodeWork work;
        work.eciStartPositions = {0};
        work.eciValues = {eci};
        try {
            qr.splitAndConvert(u"x", kAutomatic, work);
            // Reached only if nothing was thrown. ADD_FAILURE does not leave the loop, so the
            // remaining ECIs are still tried.
            ADD_FAILURE() << "ECI " << eci << " did not fail";
        } catch (const EncodingError& e) {
            EXPECT_NE(std::string(e.what()).find("ECI " + std::to_string(eci)), std::string::npos) << e.what();
        }
    }
}

// Turkish casing turns "i" into U+0130, which is not in the alphanumeric set, so the filter drops
// it and "ai" becomes "A". English casing gives "I" and keeps it. The culture of the QRCode thus
// changes the encoded data.
TEST(SplitAndConvert, TurkishUpperCasingDropsDottedCapitalI) {
    const Culture turkish("tr_TR");
    const Culture english("en_US");
    QRCode qr;
    EncodeWork work;
    // The QRCode is given the address of a local object, which has to stay alive until the call is
    // over.
    qr.culture = &turkish;
    qr.splitAndConvert(u"ai", kAlphanumeric, work);
    EXPECT_EQ(arraysOf(work), (std::vector<Array>{{bytesOf("A"), 0}}));

    // A second EncodeWork is needed because the first already holds its arrays and the closing
    // position.
    EncodeWork again;
    qr.culture = &english;
    qr.splitAndConvert(u"ai", kAlphanumeric, again);
    EXPECT_EQ(arraysOf(again), (std::vector<Array>{{bytesOf("AI"), 0}}));
}

// The forced filter keeps every character whose upper-case form is in the set,
// whatever the culture's collation does with it (Thai shifts symbols and spaces
// away, Igbo reads "GH" as one letter), and drops what the collation ignores.
TEST(SplitAndConvert, ForcedAlphanumericKeepsTheSetInEveryCulture) {
    const Culture invariant("");
    const Culture thai("th_TH.UTF-8");
    const Culture igbo("ig_NG.UTF-8");
    struct Case {
        // A reference, so the Culture objects above have to outlive the case table.
        const Culture& culture;
        std::u16string text;
        std::vector<int> positions;
        std::vector<int> values;
        std::vector<Array> expected;
    };
    // The space at the start of " B" survives although the piece begins with it, while the Thai
    // letter after it goes. Zero, the soft hyphen and the zero-width characters are dropped, also
    // under the invariant culture.
    const Case cases[] = {
        {thai, u"hello world", {}, {}, {{bytesOf("HELLO WORLD"), 0}}},
        {thai, u"http://example.com/a-b", {}, {}, {{bytesOf("HTTP://EXAMPLE.COM/A-B"), 0}}},
        {thai, u"$%*+-./: #!", {}, {}, {{bytesOf("$%*+-./: "), 0}}},
        {thai, u"A B\u0E01", {1}, {13}, {{bytesOf("A"), 0}, {bytesOf(" B"), 13}}},
        {igbo, u"ghana GH", {}, {}, {{bytesOf("GHANA GH"), 0}}},
        {igbo, u"gh", {0}, {26}, {{bytesOf("GH"), 26}}},
        {invariant, textOf({'A', 0, 'B'}), {}, {}, {{bytesOf("AB"), 0}}},
        {invariant, u"A\u00ADB\u200B\u200DC", {}, {}, {{bytesOf("ABC"), 0}}},
        {thai, textOf({'A', 0, 0xAD, 'B'}), {}, {}, {{bytesOf("AB"), 0}}},
    };
    for (const auto& c : cases) {
        QRCode qr;
        qr.culture = &c.culture;
        EncodeWork work;
        work.eciStartPositions = c.positions;
        work.eciValues = c.values;
        qr.splitAndConvert(c.text, kAlphanumeric, work);
        EXPECT_EQ(arraysOf(work), c.expected) << c.culture.name() << " " << std::string(c.text.begin(), c.text.end());
    }
}

// Micro QR has no ECI mode: a Micro request with an ECI becomes a QR symbol
// whose segments are chosen from the converted bytes, and reads back exactly.
TEST(SplitAndConvert, MicroRequestsWithAnEciReadBackAsQR) {
    struct Case {
        std::u16string text;
        int encodingMode;
        int version;
        // The literals are split after a hex escape, because an escape takes in every hex digit
        // that follows: "\xA9" directly followed by 1 would be read as one longer escape.
        std::string expected;  // UTF-8
        bool micro;
    };
    // An ECI is written as "~E" and exactly three digits, so "~E025123" is ECI 25 followed by the
    // text "123".
    const Case cases[] = {
        {u"~E025123", -1, -2, "123", false},
        {u"~E025ABC", -1, -1, "ABC", false},
        {u"~E026\u00e91", -1, -1,
         "\xC3\xA9"
         "1",
         false},
        {u"~E003AB12", -1, -4, "AB12", false},
        {u"12~E025AB", -1, -3, "12AB", false},
        {u"~E002\u00b55", -1, -1,
         "\xC2\xB5"
         "5",
         false},
        {u"~E026123", 0, -2, "123", false},  // forced numeric keeps its digits
        {u"~E000123", -1, -2, "123", true},  // ECI 0 is no ECI: still Micro
        {u"123", -1, -2, "123", true},
        {u"AB12", -1, -1, "AB12", true},
    };
    for (const auto& c : cases) {
        QRCode qr;
        qr.Encode(c.text, true, c.encodingMode, c.version, 2, true, 0);
        const testing::Decoded decoded = testing::decodeMatrix(qr.matrix, qr.size);
        const std::string name(c.text.begin(), c.text.end());
        ASSERT_TRUE(decoded.ok) << name << ": " << decoded.error;
        EXPECT_EQ(decoded.text, c.expected) << name;
        EXPECT_EQ(decoded.micro, c.micro) << name;
        if (!c.micro) {
            // These texts are short enough for the smallest QR version, so a request moved away
            // from Micro has to start again at version 1.
            EXPECT_EQ(qr.version, qrVersion(1)) << name;
        }
    }
}

// Without an ECI a raw unit is cut to its low byte: 0x101 becomes 0x01 and 0xE9 stays one byte.
// From position 2 on, ECI 26 applies and the same 0xE9 becomes the UTF-8 pair C3 A9.
TEST(SplitAndConvert, RawBytesKeepTheLowByteUnlessAnEciConverts) {
    QRCode qr;
    qr.rawBytes = true;
    EncodeWork work;
    work.eciStartPositions = {2};
    work.eciValues = {26};
    qr.splitAndConvert(textOf({0x101, 0xE9, 0xE9}), kByte, work);
    EXPECT_EQ(arraysOf(work), (std::vector<Array>{{{0x01, 0xE9}, 0}, {{0xC3, 0xA9}, 26}}));
}

TEST(SplitAndConvert, PrefixFormKeepsTheRecordedEciPositions) {
    // "|ab~E026cd": the escape-free text "|abcd" with ECI 26 from position 3.
    QRCode qr;
    Mode encodingMode = kAutomatic;
    // Encodes 01 04 61 62 63 64 and switches encodingMode to byte, which both calls below depend
    // on.
    const std::u16string text = qr.applyPrefix(u"|abcd", encodingMode);
    ASSERT_EQ(text, u"AQRhYmNk");
    EncodeWork work;
    // The position was counted in "|abcd" but is applied unchanged to the Base64 text, so the cut
    // falls after "AQR" and not between b and c.
    work.eciStartPositions = {3};
    work.eciValues = {26};
    qr.chooseSegmentMode(text, encodingMode, qrVersion(1));
    qr.splitAndConvert(text, encodingMode, work);
    EXPECT_EQ(qr.segmentMode, kByte);
    EXPECT_EQ(arraysOf(work), (std::vector<Array>{{bytesOf("AQR"), 0}, {bytesOf("hYmNk"), 26}}));
}

// The limit depends on mode and level alone. The request is for version 1, yet the cut is made at
// version 40, and an ECI does not lower it: 1273 bytes at H with or without one. Two arrays of
// 3550 digits stay whole although their sum of 7100 exceeds 7089.
TEST(TruncateForcedSegment, CutsOneForcedArrayToTheVersion40Capacity) {
    struct Case {
        const char* name;
        std::u16string text;
        int encodingMode;
        Level level;
        std::vector<int> positions;
        std::vector<int> values;
        std::vector<std::size_t> sizes;
    };
    const Case cases[] = {
        {"byte at H", std::u16string(1300, u'a'), 1, H, {}, {}, {1273}},
        {"numeric at L", std::u16string(7100, u'7'), 0, L, {}, {}, {7089}},
        {"alphanumeric at Q", std::u16string(3000, u'A'), 2, Q, {}, {}, {2420}},
        {"an ECI header does not count", std::u16string(1300, u'a'), 1, H, {0}, {26}, {1273}},
        {"two arrays are not cut", std::u16string(7100, u'7'), 0, L, {3550}, {3}, {3550, 3550}},
        {"automatic is not cut", std::u16string(1300, u'a'), -1, H, {}, {}, {1300}},
        {"within the limit", std::u16string(1273, u'a'), 1, H, {}, {}, {1273}},
    };
    for (const auto& c : cases) {
        QRCode qr;
        EncodeWork work;
        work.eciStartPositions = c.positions;
        work.eciValues = c.values;
        qr.chooseSegmentMode(c.text, modeFromCode(c.encodingMode), qrVersion(1));
        qr.splitAndConvert(c.text, modeFromCode(c.encodingMode), work);
        // The level decides the capacity, so it has to be set before the cut.
        qr.eccLevel = c.level;
        qr.truncateForcedSegment(modeFromCode(c.encodingMode), work);
        std::vector<std::size_t> sizes;
        for (const auto& bytes : work.segmentBytes) sizes.push_back(bytes.size());
        EXPECT_EQ(sizes, c.sizes) << c.name;
    }
}

// A forced mode gives one segment per array even where the content changes: "ABC123" forced to
// byte is not split before its digits. Micro does the same with the mode chosen from the text.
// Automatic QR requests are split into runs instead, and each run takes the ECI of the array it
// comes from.
TEST(BuildFinalSegments, ForcedAndMicroModesKeepOneSegmentPerArray) {
    struct Case {
        const char* name;
        std::u16string text;
        int encodingMode;
        int version;
        std::vector<int> positions;
        std::vector<int> values;
        std::vector<FinalSegment> expected;
    };
    const Case cases[] = {
        {"forced numeric", u"12ab34", 0, 0, {2}, {3}, {{kNumeric, 0, bytesOf("12")}, {kNumeric, 3, bytesOf("34")}}},
        {"forced byte", u"ABC123", 1, 0, {}, {}, {{kByte, 0, bytesOf("ABC123")}}},
        {"Micro alphanumeric", u"AB12", -1, -1, {}, {}, {{kAlphanumeric, 0, bytesOf("AB12")}}},
        {"Micro numeric", u"12", -1, -2, {}, {}, {{kNumeric, 0, bytesOf("12")}}},
        // Micro QR has no ECI mode: the request goes to QR and its converted
        // bytes are segmented automatically.
        {"Micro with an ECI segments as automatic",
         u"AB12",
         -1,
         -1,
         {2},
         {26},
         {{kAlphanumeric, 0, bytesOf("AB")}, {kNumeric, 26, bytesOf("12")}}},
        {"Micro with ECI 25 does not write its zero bytes as digits",
         u"12",
         -1,
         -2,
         {0},
         {25},
         {{kByte, 25, {0x00, '1', 0x00, '2'}}}},
        {"forced Micro with an ECI keeps its mode", u"12", 0, -2, {0}, {26}, {{kNumeric, 26, bytesOf("12")}}},
        {"automatic runs carry their array's ECI",
         u"AB1234",
         -1,
         0,
         {0, 2},
         {26, 3},
         {{kAlphanumeric, 26, bytesOf("AB")}, {kNumeric, 3, bytesOf("1234")}}},
    };
    for (const auto& c : cases) {
        QRCode qr;
        EncodeWork work;
        work.eciStartPositions = c.positions;
        work.eciValues = c.values;
        // buildFinalSegments is given no requested mode. It relies on what this call and
        // splitAndConvert leave behind, including a Micro request that an ECI has turned into QR.
        qr.chooseSegmentMode(c.text, modeFromCode(c.encodingMode), smallestVersionFromCode(c.version));
        qr.splitAndConvert(c.text, modeFromCode(c.encodingMode), work);
        qr.buildFinalSegments(work);
        EXPECT_EQ(work.segments, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tessaline
