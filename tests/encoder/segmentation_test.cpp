#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encoder/qr_code.h"

namespace tessaline {
namespace {

// Segments as "N'1234' B'a'": mode letter and bytes.
std::string describe(const std::vector<FinalSegment>& segments) {
    std::string out;
    for (const auto& s : segments) {
        if (!out.empty()) out += ' ';
        out += "NAB"[indexOf(s.mode)];
        out += '\'';
        for (const auto b : s.bytes) {
            if (b >= 0x20 && b < 0x7F) {
                out += static_cast<char>(b);
            } else {
                static constexpr char digits[] = "0123456789ABCDEF";
                out += "\\x";
                out += digits[b >> 4];
                out += digits[b & 15];
            }
        }
        out += '\'';
    }
    return out;
}

std::vector<FinalSegment> segment(std::string_view text, int eci = 0) {
    std::vector<FinalSegment> out;
    // The conversion to uint8_t keeps bytes above 0x7F as 128 to 255 even where char is signed.
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    QRCode::segmentAutomatically(bytes, eci, out);
    return out;
}

TEST(SegmentAutomatically, WorkedExamples) {
    struct Case {
        std::string_view text;
        std::string expected;
    };
    // The digits needed to leave byte mode depend on what follows them. After "abc", six are
    // enough at the end of the text or before "A", but before "x" it takes seven.
    const Case cases[] = {
        {"1", "N'1'"},
        {"A", "A'A'"},
        {"a", "B'a'"},
        {"123a", "B'123a'"},
        {"1234a", "N'1234' B'a'"},
        {"1234567A", "A'1234567A'"},
        {"12345678A", "N'12345678' A'A'"},
        {"ABCDEFa", "B'ABCDEFa'"},
        {"ABCDEFGa", "A'ABCDEFG' B'a'"},
        {"12345abc", "N'12345' B'abc'"},
        {"abc123456", "B'abc' N'123456'"},
        {"abc12345", "B'abc12345'"},
        {"abc123456x", "B'abc123456x'"},
        {"abc1234567x", "B'abc' N'1234567' B'x'"},
        {"abc123456A", "B'abc' N'123456' A'A'"},
        {"abc12345A", "B'abc12345A'"},
        {"aABCDEFGHIJK", "B'a' A'ABCDEFGHIJK'"},
        {"aABCDEFGHIJ", "B'aABCDEFGHIJ'"},
        {"aABCDEFGHIJK1", "B'aABCDEFGHIJK1'"},
        {"aABCDEFGHIJKb", "B'a' A'ABCDEFGHIJK' B'b'"},
        {"HELLO1234567890123", "A'HELLO' N'1234567890123'"},
        {"HELLO123456789012", "A'HELLO123456789012'"},
        {"HELLO123456789012X", "A'HELLO123456789012X'"},
        {"HELLO1234567890123X", "A'HELLO' N'1234567890123' A'X'"},
        {"HELLO1234567890123x", "A'HELLO1234567890123' B'x'"},
        {"A1a", "A'A1' B'a'"},
        {"12AAA", "A'12AAA'"},
        {"1A2b", "A'1A2' B'b'"},
        {"12345678Ab", "N'12345678' A'A' B'b'"},  // numeric mode has no look-ahead
        {"\xC3\xA9", "B'\\xC3\\xA9'"},
        {"12345678901234567890", "N'12345678901234567890'"},
        {"a1234567", "B'a' N'1234567'"},
        {"a123456", "B'a' N'123456'"},
        {"a12345", "B'a12345'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(segment(c.text)), c.expected) << c.text;
    }
}

TEST(SegmentAutomatically, RunsCarryTheArrayEci) {
    const auto segments = segment("abc1234567x", 26);
    ASSERT_EQ(segments.size(), 3u);
    for (const auto& s : segments) EXPECT_EQ(s.eci, 26);
    EXPECT_TRUE(segment("").empty());
}

// On any bytes the runs rebuild the array, alternate their modes, and hold only
// bytes their mode can write.
TEST(SegmentAutomatically, RunsCoverTheArrayInWritableModes) {
    static constexpr std::string_view alphabet = "0123456789ABCXYZ $%*+-./:abz\x7F\x80\xC3\xFF";
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(1, 60);
    std::uniform_int_distribution<int> stay(0, 3);
    for (int trial = 0; trial < 2000; ++trial) {
        // Long runs of one character make the thresholds matter.
        std::string text;
        const int n = length(random);
        char c = alphabet[pick(random)];
        for (int i = 0; i < n; ++i) {
            if (stay(random) == 0) c = alphabet[pick(random)];
            text += c;
        }
        const auto segments = segment(text);
        std::string joined;
        for (std::size_t k = 0; k < segments.size(); ++k) {
            const auto& s = segments[k];
            ASSERT_FALSE(s.bytes.empty()) << text;
            if (k > 0) {
                ASSERT_NE(s.mode, segments[k - 1].mode) << text;
            }
            for (const auto b : s.bytes) {
                const bool digit = b >= '0' && b <= '9';
                const bool alphanumeric =
                    digit || std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:").find(static_cast<char>(b)) !=
                                 std::string_view::npos;
                ASSERT_TRUE(s.mode != Mode::numeric || digit) << text;
                ASSERT_TRUE(s.mode != Mode::alphanumeric || alphanumeric) << text;
            }
            joined.append(s.bytes.begin(), s.bytes.end());
        }
        ASSERT_EQ(joined, text);
    }
}

}  // namespace
}  // namespace tessaline
