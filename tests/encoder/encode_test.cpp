// Encode from text to symbol, read back by the independent decoder.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/text_services.h"
#include "tests/support/decode.h"

namespace tessaline {
namespace {

using testing::Decoded;

// The caller passes the QRCode in, so it can still inspect version and size after decoding. The
// last argument of Encode is the border width in modules, and the decoder receives the matrix with
// that border included.
Decoded encodeAndDecode(QRCode& qr, std::u16string_view text, bool processTilde, int encodingMode, int version,
                        int level) {
    qr.Encode(text, processTilde, encodingMode, version, level, true, 2);
    return testing::decodeMatrix(qr.matrix, qr.size);
}

// The braces select the range constructor, since string iterators do not convert to bytes. Each
// char becomes an unsigned value from 0 to 255.
std::vector<std::uint8_t> utf8Bytes(std::u16string_view text) {
    const std::string utf8 = toUtf8(text);
    return {utf8.begin(), utf8.end()};
}

// Version 0 leaves the size to the encoder and a negative one asks for Micro. The mixed texts make
// it change modes inside one symbol, so the decoder has to join several segments without losing a
// character.
TEST(Encode, AutomaticTextsDecodeToTheSameText) {
    struct Case {
        std::u16string text;
        int version;
        int level;  // Encode's code: 0 M, 1 H, 2 L, 3 Q
    };
    const Case cases[] = {
        {u"Hello, world!", 0, 0},
        {u"01234567890123456789012345678901234567890", 0, 1},
        {u"HELLO WORLD 1234567890123 and some lower case text 42", 0, 3},
        {u"https://example.org/path?q=1234567&lang=EN", 5, 2},
        {u"caf\u00e9 cr\u00e8me br\u00fbl\u00e9e \u00e0 la fran\u00e7aise", 0, 0},
        {u"\u6f22\u5b57\u3068\u304b\u306a\u6df7\u3058\u308a\u306e\u6587\u7ae0", 0, 2},
        {u"smile \U0001F600 thumbs \U0001F44D", 0, 1},
        {std::u16string(400, u'7') + u"ABCDEFGHIJKLMNOP" + std::u16string(300, u'z'), 0, 0},
        {u"12345", -4, 2},
        {u"HELLO M4", -1, 0},
    };
    for (const auto& c : cases) {
        QRCode qr;
        const Decoded decoded = encodeAndDecode(qr, c.text, false, -1, c.version, c.level);
        const std::string expected = toUtf8(c.text);
        ASSERT_TRUE(decoded.ok) << expected << ": " << decoded.error;
        // Comparing the bytes as well as the text shows that UTF-8 was written, whichever
        // character set the decoder assumes when it builds the text.
        EXPECT_EQ(decoded.bytes, utf8Bytes(c.text)) << expected;
        EXPECT_EQ(decoded.text, expected);
        EXPECT_EQ(decoded.micro, c.version < 0) << expected;
    }
}

// The prefix cases need processTilde. For "=" the requested alphanumeric mode has to give way to
// byte, as it would otherwise turn the Base64 text "7aC97biA" into capitals and change its
// meaning.
TEST(Encode, ForcedModesAndPrefixForms) {
    struct Case {
        std::u16string text;
        bool processTilde;
        int encodingMode;  // Encode's code: 0 numeric, 1 byte, 2 alphanumeric
        int version;
        // The literal with control values is split before "ab" and "c", because those letters are
        // hex digits and would be drawn into the escape in front of them.
        std::string expected;
    };
    const Case cases[] = {
        {u"12ab34", false, 0, 0, "1234"},
        {u"ab-c: x$", false, 2, 0, "AB-C: X$"},
        {u"\u00e9t\u00e9", false, 1, 0, "\xC3\xA9t\xC3\xA9"},
        {u"|ab|c", true, -1, 0, "AQJhYgIBYw=="},
        {u"=\U0001F600", true, 2, 0, "7aC97biA"},
        {u"^|ab|c", true, -1, 0,
         std::string("\x01\x02"
                     "ab\x02\x01"
                     "c")},
        {u"A1", false, -1, -3, "A1"},
        {u"a1", false, -1, -2, "a1"},
    };
    for (const auto& c : cases) {
        QRCode qr;
        const Decoded decoded = encodeAndDecode(qr, c.text, c.processTilde, c.encodingMode, c.version, 0);
        ASSERT_TRUE(decoded.ok) << c.expected << ": " << decoded.error;
        EXPECT_EQ(std::string(decoded.bytes.begin(), decoded.bytes.end()), c.expected);
    }
}

TEST(Encode, EciSegmentsDecodeInTheirCharacterSets) {
    struct Case {
        std::u16string text;
        std::u16string expected;
        std::vector<int> designators;  // ECI headers in the stream, in order
    };
    // The designators are those the decoder reports in bytesECI, where the text under "~E020" is
    // expected to appear as 26. ECI 0 and 14 add no header, and "x~E012" neither fails nor adds
    // one because nothing follows the escape.
    const Case cases[] = {
        {u"~E003caf\u00e9", u"caf\u00e9", {3}},
        {u"~E026\u00e9t\u00e9 ~E003d\u00e9j\u00e0", u"\u00e9t\u00e9 d\u00e9j\u00e0", {26, 3}},
        {u"~E007\u041f\u0440\u0438\u0432\u0435\u0442 1234567890",
         u"\u041f\u0440\u0438\u0432\u0435\u0442 1234567890",
         {7}},
        {u"~E009\u03b1\u03b2\u03b3", u"\u03b1\u03b2\u03b3", {9}},
        {u"~E020\u65e5\u672c", u"\u65e5\u672c", {26}},
        {u"~E025A\u00e9\u4e2d", u"A\u00e9\u4e2d", {25}},
        {u"~E028\u4e2d\u6587", u"\u4e2d\u6587", {28}},
        {u"~E029\u4e2d\u6587", u"\u4e2d\u6587", {29}},
        {u"~E030\ud55c\uae00", u"\ud55c\uae00", {30}},
        {u"plain ~E000\u00e9 ~E014\u00e8", u"plain \u00e9 \u00e8", {}},
        {u"x~E012", u"x", {}},
        {u"~E026~E00912", u"12", {9}},  // the empty piece under ECI 26 writes nothing
    };
    for (const auto& c : cases) {
        QRCode qr;
        const Decoded decoded = encodeAndDecode(qr, c.text, true, -1, 0, 0);
        const std::string expected = toUtf8(c.expected);
        ASSERT_TRUE(decoded.ok) << expected << ": " << decoded.error;
        EXPECT_EQ(decoded.text, expected);
        std::string designators;
        // A designator is a backslash and six digits, so each hit is 7 characters long and the
        // search resumes behind it. A backslash in the data would be counted too, which is why the
        // texts contain none.
        for (std::size_t at = decoded.bytesECI.find('\\'); at != std::string::npos;
             at = decoded.bytesECI.find('\\', at + 7)) {
            designators += decoded.bytesECI.substr(at, 7);
        }
        std::string expectedDesignators;
        for (const int eci : c.designators) {
            char designator[16];
            // ECI 3 becomes "\000003", 7 characters and the closing zero, well inside the buffer
            // of 16.
            std::snprintf(designator, sizeof designator, "\\%06d", eci);
            expectedDesignators += designator;
        }
        EXPECT_EQ(designators, expectedDesignators) << expected;
    }
}

// The decoder does not know ECI 32, so its designator and bytes are checked.
TEST(Encode, Gb18030SegmentCarriesItsDesignator) {
    QRCode qr;
    const Decoded decoded = encodeAndDecode(qr, u"~E032\u4e2d\u6587", true, -1, 0, 0);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.bytes, (std::vector<std::uint8_t>{0xD6, 0xD0, 0xCE, 0xC4}));
    EXPECT_NE(decoded.bytesECI.find("\\000032"), std::string::npos) << decoded.bytesECI;
}

// One piece under an unavailable set makes the whole call fail, even if plain text comes before
// it, as in "a~E016b".
TEST(Encode, UnavailableCharacterSetFails) {
    for (const std::u16string text : {u"~E012x", u"a~E016b", u"~E018\u0218"}) {
        QRCode qr;
        EXPECT_THROW(qr.Encode(text, true, -1, 0, 0, true, 0), EncodingError) << toUtf8(text);
    }
}

TEST(Encode, ForcedTextIsCutToTheVersion40Capacity) {
    struct Case {
        std::u16string text;
        int encodingMode;
        int level;
        std::size_t kept;
    };
    const Case cases[] = {
        {std::u16string(1300, u'a'), 1, 1, 1273},  // byte at H
        {std::u16string(7100, u'7'), 0, 2, 7089},  // numeric at L
    };
    for (const auto& c : cases) {
        QRCode qr;
        const Decoded decoded = encodeAndDecode(qr, c.text, false, c.encodingMode, 0, c.level);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(qr.version, Version::qr(40));
        // The cut keeps the start of the text. One character is one byte or one digit here, so the
        // number kept equals the capacity.
        EXPECT_EQ(decoded.text, toUtf8(c.text.substr(0, c.kept)));
    }
}

// At level L version 40 holds 23648 bits. The letters take 4 + 16 + 8000 and the digits 4 + 14 +
// 10000, together 18038. The 2000 x need 16020 more, so that segment is dropped whole, although
// part of it would fit into the 5610 bits left.
TEST(Encode, AutomaticTextTooLongForVersion40DropsTrailingSegments) {
    const std::u16string kept = std::u16string(1000, u'a') + std::u16string(3000, u'5');
    QRCode qr;
    const Decoded decoded = encodeAndDecode(qr, kept + std::u16string(2000, u'x'), false, -1, 0, 2);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(qr.version, Version::qr(40));
    // Version 40 has 17 + 4 * 40 = 177 modules a side, and the border of 2 is added on both sides.
    EXPECT_EQ(qr.size, 177 + 2 * 2);
    EXPECT_EQ(decoded.text, toUtf8(kept));
}

// Dropping trailing segments cannot help when there is only one. Automatic text is not cut either,
// so one character over the limit is enough to fail. In the forced case 2953 bytes use 4 + 16 +
// 23624 = 23644 of 23648 bits, and the ECI header needs 12.
TEST(Encode, SingleSegmentThatDoesNotFitFails) {
    struct Case {
        std::u16string text;
        bool processTilde;
        int encodingMode;
    };
    const Case cases[] = {
        {std::u16string(2954, u'a'), false, -1},           // one byte run, one over version 40-L
        {std::u16string(7090, u'1'), false, -1},           // one numeric run
        {u"~E026" + std::u16string(3000, u'a'), true, 1},  // cut to 2953, then the ECI header overflows
    };
    for (const auto& c : cases) {
        QRCode qr;
        // The length serves as the label, which keeps thousands of repeated characters out of the
        // message.
        EXPECT_THROW(qr.Encode(c.text, c.processTilde, c.encodingMode, 0, 2, true, 0), EncodingError) << c.text.size();
    }
}

// Codes that no caller passes: a mode outside -1..2 is automatic, as a level
// outside 0..3 is M; a version outside -4..40 fails.
TEST(Encode, CodesOutsideTheirRanges) {
    for (const int mode : {3, -2, 100}) {
        for (const int version : {0, -4}) {
            QRCode odd;
            QRCode automatic;
            odd.Encode(u"HELLO 123", true, mode, version, 4, true, 1);
            automatic.Encode(u"HELLO 123", true, -1, version, 0, true, 1);
            // Equal matrices show that the odd codes were treated exactly like mode -1 and level
            // 0, without any decoding.
            EXPECT_EQ(odd.matrix, automatic.matrix) << "mode " << mode << " version " << version;
        }
    }
    for (const int version : {41, -5, 1000}) {
        QRCode qr;
        try {
            // The text "1" fits any symbol, so the version is the only possible cause of the
            // error.
            qr.Encode(u"1", false, -1, version, 0, true, 0);
            ADD_FAILURE() << "version " << version << " accepted";
        } catch (const EncodingError& e) {
            EXPECT_EQ(std::string(e.what()), "version " + std::to_string(version) + " is outside -4 to 40");
        }
    }
}

}  // namespace
}  // namespace tessaline
