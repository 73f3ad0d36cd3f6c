#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/text_services.h"
#include "tests/support/decode.h"

namespace tessaline {
namespace {

// What the tilde pass leaves: the text and every field it writes.
struct Outcome {
    std::u16string text;
    std::vector<int> eciPositions = {};
    std::vector<int> eciValues = {};
    int fnc1Mode = 0;
    int applicationIndicator = 0;
    int overlayWidth = 0;
    int overlayHeight = 0;
    std::u16string overlayHex = u"";

    bool operator==(const Outcome&) const = default;
};

std::string show(std::u16string_view text) {
    std::string out;
    for (const char16_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
        }
    }
    return out;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "'" << show(o.text) << "' eci [";
    for (std::size_t k = 0; k < o.eciPositions.size(); ++k) os << " " << o.eciPositions[k] << ":" << o.eciValues[k];
    return os << " ] fnc1 " << o.fnc1Mode << " ai " << o.applicationIndicator << " overlay " << o.overlayWidth << "x"
              << o.overlayHeight << " '" << show(o.overlayHex) << "'";
}

const Culture& englishCulture() {
    static const Culture culture("en_US");
    return culture;
}

Outcome runPass(std::u16string_view data, int encodingMode) {
    QRCode qr;
    qr.culture = &englishCulture();
    EncodeWork work;
    Outcome o;
    o.text = qr.applyTilde(data, modeFromCode(encodingMode), work);
    o.eciPositions = work.eciStartPositions;
    o.eciValues = work.eciValues;
    o.fnc1Mode = qr.fnc1Mode;
    o.applicationIndicator = qr.applicationIndicator;
    o.overlayWidth = qr.overlayWidth;
    o.overlayHeight = qr.overlayHeight;
    o.overlayHex = qr.overlayHex;
    return o;
}

struct Case {
    std::u16string input;
    int encodingMode;  // 0 numeric, 1 byte, 2 alphanumeric, -1 automatic
    Outcome expected;
};

void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(runPass(c.input, c.encodingMode), c.expected)
            << "input '" << show(c.input) << "' mode " << c.encodingMode;
    }
}

TEST(ApplyTilde, EscapesGiveTheirTextAndSettings) {
    const std::u16string gs = u"\x1D";
    runCases({
        // Modulo 10 over the digits of the input; fewer than asked, none, or all with 00.
        {u"12345~m05", -1, {u"123457"}},
        {u"7~m05", -1, {u"79"}},
        {u"629104150021~m12", -1, {u"6291041500213"}},  // a printed EAN-13
        {u"12~m00", -1, {u"123"}},
        {u"1A~m00", -1, {u"1A0"}},
        {u"~m05", -1, {u"0"}},
        // The digits inside an earlier escape count: the 3 of ~E003.
        {u"~E00345~m03", -1, {u"452", {0}, {3}}},
        // Modulo 43 over the output so far: the appended L counts, so does a "%" separator.
        {u"AB~f02~f03", -1, {u"ABL%"}},
        {u"A~f05", -1, {u"AA"}},
        {u"AB~1C~f00", 2, {u"AB%CW"}},
        // MOD 37-2 over digits and capitals of the input.
        {u"ABC123~i06", -1, {u"ABC123G"}},
        {u"01~i02", -1, {u"01*"}},
        {u"~i05", -1, {u"1"}},
        {u"1a~i00", -1, {u"1a1"}},  // lower case never qualifies
        // Literal tilde, and tildes in the last three positions.
        {u"A~~BC", -1, {u"A~BC"}},
        {u"A~~B", -1, {u"AB"}},
        {u"AB~~", -1, {u"AB"}},
        {u"AB~m5", -1, {u"ABm5"}},
        {u"AB~d1", -1, {u"ABd1"}},
        // FNC1: first position, second position with application indicator, separators.
        {u"~1AB", -1, {u"AB", {}, {}, 1}},
        {u"~1A", -1, {u"1A"}},
        {u"A~1BC", -1, {u"A~1BC"}},
        {u"AB~1CD", 1, {u"AB" + gs + u"CD"}},
        {u"AB~1CD", -1, {u"AB" + gs + u"CD"}},
        {u"AB~2CD", 2, {u"AB%CD"}},
        {u"AB~1CD", 0, {u"ABCD"}},
        {u"~2AB", -1, {u"AB", {}, {}, 2, 0}},
        {u"~2(300)AB", -1, {u"AB", {}, {}, 2, 44}},
        {u"~2(1~m05)AB", -1, {u"AB", {}, {}, 2, 105}},
        {u"~2(2147483647)AB", -1, {u"AB", {}, {}, 2, 255}},
        {u"~1~1AB", 1, {u"" + gs + u"AB", {}, {}, 1}},
        // ECI: 20 becomes 26, 899 is the largest, above it or short is text.
        {u"~E026ABC", -1, {u"ABC", {0}, {26}}},
        {u"AB~E020CD", -1, {u"ABCD", {2}, {26}}},
        {u"A~E899B~E003C", -1, {u"ABC", {1, 2}, {899, 3}}},
        {u"~E900AB", -1, {u"~E900AB"}},
        {u"~E12AB", -1, {u"~E12AB"}},
        // Overlay: width and height in base 36, data charsPerRow x height long,
        // and the character after the data consumed.
        {u"AB~CO22,F0F0", -1, {u"AB", {}, {}, 0, 0, 2, 2, u"F0F0"}},
        {u"AB~CO22,F0F0XY", -1, {u"ABY", {}, {}, 0, 0, 2, 2, u"F0F0"}},
        {u"AB~COZ1,FFFFFFFFXY", -1, {u"ABY", {}, {}, 0, 0, 35, 1, u"FFFFFFFF"}},
        {u"AB~CO81,12XY", -1, {u"ABY", {}, {}, 0, 0, 8, 1, u"12"}},
        {u"AB~CO91,1234XY", -1, {u"ABY", {}, {}, 0, 0, 9, 1, u"1234"}},
        {u"AB~COO1,123456XY", -1, {u"ABY", {}, {}, 0, 0, 24, 1, u"123456"}},
        {u"AB~COP1,12345678XY", -1, {u"ABY", {}, {}, 0, 0, 25, 1, u"12345678"}},
        {u"AB~CO80,XY", -1, {u"ABY", {}, {}, 0, 0, 8, 0, u""}},
        // Short data: the earlier data stays and one character is dropped.
        {u"AB~CO22,F0", -1, {u"AB0", {}, {}, 0, 0, 2, 2, u""}},
        {u"AB~CO22,", -1, {u"AB", {}, {}, 0, 0, 2, 2, u""}},
        {u"AB~CO11,FFX~CO22,F0", -1, {u"AB0", {}, {}, 0, 0, 2, 2, u"FF"}},
        {u"AB~CO11,FFX~CO22,F0F0", -1, {u"AB", {}, {}, 0, 0, 2, 2, u"F0F0"}},
        // Not escapes: letters compared exactly, the comma required.
        {u"AB~co22,F0F0", -1, {u"AB~co22,F0F0"}},
        {u"AB~COa2,F0F0", -1, {u"AB~COa2,F0F0"}},
        {u"AB~CO22;F0F0", -1, {u"AB~CO22;F0F0"}},
        {u"AB~M05", -1, {u"AB~M05"}},
        {u"AB~e026", -1, {u"AB~e026"}},
    });
}

TEST(ApplyTilde, CharacterByCodeUsesTheCultureParse) {
    runCases({
        {u"~d065xy", -1, {u"Axy"}},
        {u"~d300xy", -1, {u"\u00FFxy"}},
        {u"~d-01xy", -1, {u"\uFFFFxy"}},
        {u"~d-99xy", -1, {u"\uFF9Dxy"}},
        {u"~d 65x", -1, {u"Ax"}},
        {u"~d124AB", -1, {u"|AB"}},
        {u"~dabcxy", -1, {u"~dabcxy"}},
        {u"~d65", -1, {u"~d65"}},
        {u"A~d6 5x", -1, {u"A~d6 5x"}},
        // ~m reads the input: the digits of ~d065 count, the A it made does not.
        {u"~d065~m00", -1, {u"A9"}},
    });
}

TEST(ApplyTilde, Failures) {
    const std::u16string failing[] = {
        u"",
        u"~",
        u"~~",
        u"~E026",  // empty output
        u"~2()AB",
        u"~2(AB)CD",          // no digit for the application indicator
        u"~2(12AB",           // no closing parenthesis
        u"~2(2147483648)AB",  // above 32 bits
        u"AB~CO22,F0F",       // overlay data one character short
        u"AB~CO11,F",         // likewise with one row of two
    };
    for (const auto& data : failing) {
        QRCode qr;
        qr.culture = &englishCulture();
        EncodeWork work;
        EXPECT_THROW(qr.applyTilde(data, Mode::automatic, work), EncodingError) << "input '" << show(data) << "'";
    }
}

TEST(ApplyTilde, Fnc1SymbolsDecodeWithTheirMarking) {
    struct Fnc1Case {
        std::u16string data;
        int encodingMode;
        std::string text;  // as the decoder reports it
        std::string symbologyIdentifier;
        bool gs1;
    };
    const std::string gs = "\x1D";
    const Fnc1Case cases[] = {
        {u"~10112345678901231", -1, "0112345678901231", "]Q3", true},
        // The field separator, written as GS in bytes and as "%" in alphanumeric
        // data, reads back as GS either way; numeric data has none.
        {u"~10112345678901231~110ABC", 1, "0112345678901231" + gs + "10ABC", "]Q3", true},
        {u"~10112345678901231~110ABC", -1, "0112345678901231" + gs + "10ABC", "]Q3", true},
        {u"~10112345678901231~110ABC", 2, "0112345678901231" + gs + "10ABC", "]Q3", true},
        {u"~10112345678901231~11012", 0, "01123456789012311012", "]Q3", true},
        // Second position: the application indicator leads the text.
        {u"~2(37)ABC", -1, "37ABC", "]Q5", false},
        {u"~2(300)AB", -1, "44AB", "]Q5", false},
    };
    for (const auto& c : cases) {
        QRCode qr;
        qr.culture = &englishCulture();
        qr.Encode(c.data, true, c.encodingMode, 0, 0, true, 4);
        const testing::Decoded decoded = testing::decodeMatrix(qr.matrix, qr.size);
        ASSERT_TRUE(decoded.ok) << show(c.data) << ": " << decoded.error;
        EXPECT_EQ(decoded.text, c.text) << show(c.data) << " mode " << c.encodingMode;
        EXPECT_EQ(decoded.symbologyIdentifier, c.symbologyIdentifier) << show(c.data);
        EXPECT_EQ(decoded.gs1, c.gs1) << show(c.data);
    }
}

// Every field a caller can see, lineSeparator and culture aside.
void expectSameState(const QRCode& a, const QRCode& b, const std::string& what) {
    EXPECT_EQ(a.matrix, b.matrix) << what;
    EXPECT_EQ(a.size, b.size) << what;
    EXPECT_EQ(a.version, b.version) << what;
    EXPECT_EQ(a.eccLevel, b.eccLevel) << what;
    EXPECT_EQ(a.segmentMode, b.segmentMode) << what;
    EXPECT_EQ(a.fnc1Mode, b.fnc1Mode) << what;
    EXPECT_EQ(a.applicationIndicator, b.applicationIndicator) << what;
    EXPECT_EQ(a.overlayWidth, b.overlayWidth) << what;
    EXPECT_EQ(a.overlayHeight, b.overlayHeight) << what;
    EXPECT_EQ(a.overlayHex, b.overlayHex) << what;
    EXPECT_EQ(a.overlayRows, b.overlayRows) << what;
    EXPECT_EQ(a.nibbleBits, b.nibbleBits) << what;
    EXPECT_EQ(a.rawBytes, b.rawBytes) << what;
}

TEST(ApplyTilde, SecondEncodeEqualsANewObject) {
    // Firsts that leave FNC1, an overlay, an ECI or a prefix behind.
    const std::u16string firsts[] = {
        u"~10112345678901231~CO44,F0909090F0",
        u"~2(37)~E026AB~CO22,C0C0",
        u"=QUJDRA==",
    };
    struct Second {
        std::u16string data;
        bool processTilde;
        int encodingMode;
    };
    const Second seconds[] = {{u"HELLO 123", true, -1}, {u"~1AB", false, 1}, {u"12345", true, 0}};
    for (const auto& first : firsts) {
        for (const auto& second : seconds) {
            QRCode reused;
            reused.culture = &englishCulture();
            reused.Encode(first, true, 1, 0, 0, true, 2);
            reused.Encode(second.data, second.processTilde, second.encodingMode, 0, 0, true, 2);
            QRCode fresh;
            fresh.culture = &englishCulture();
            fresh.Encode(second.data, second.processTilde, second.encodingMode, 0, 0, true, 2);
            expectSameState(reused, fresh, show(first) + " then " + show(second.data));
        }
    }
}

}  // namespace
}  // namespace tessaline
