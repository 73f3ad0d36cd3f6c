#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/tables.h"
#include "tests/support/codes.h"

namespace tessaline {
namespace {

using namespace test_codes;

// A finished symbol of zero codewords: final matrix and the object that made it.
struct Finished {
    QRCode qr;
    std::vector<std::uint8_t> final;
    int side = 0;
    // The matrix is stored column by column, so x is multiplied by the side and y added; the side
    // includes the quiet zone on both ends.
    int at(int x, int y) const { return final[static_cast<std::size_t>(x) * side + y]; }
};

Finished finish(Version version, Level level, int mask, int quietZone = 0) {
    Finished f;
    f.qr.version = version;
    f.qr.eccLevel = level;
    f.qr.size = tables::sideOf(version);
    f.qr.placeModules(std::vector<std::uint8_t>(static_cast<std::size_t>(tables::totalCodewords(version)), 0),
                      tables::dataCodewordsOf(version, level));
    f.final = f.qr.finishMatrix(mask, quietZone);
    f.side = f.qr.size + 2 * quietZone;
    return f;
}

// Where the bits of a word stand, as a picture of part of the symbol: row y of
// the picture is row top + y, character x column left + x; a base-36 digit k
// marks bit k, any other character a module that holds none.
struct BitPicture {
    std::vector<std::string> rows;
    int left;  // negative: from the right edge, -1 the last column
    int top;   // negative: from the bottom edge
};

// The word read from the final matrix through a picture.
int readBits(const Finished& f, const BitPicture& picture) {
    const int left = picture.left < 0 ? f.side + picture.left : picture.left;
    const int top = picture.top < 0 ? f.side + picture.top : picture.top;
    int word = 0;
    for (std::size_t y = 0; y < picture.rows.size(); ++y) {
        for (std::size_t x = 0; x < picture.rows[y].size(); ++x) {
            const char c = picture.rows[y][x];
            const int k = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : -1;
            if (k < 0) continue;
            word |= f.at(left + static_cast<int>(x), top + static_cast<int>(y)) << k;
        }
    }
    return word;
}

// Format information of QR symbols (ISO/IEC 18004, 7.9.1): around the top-left
// finder, and split between the bottom-left and the top-right one.
const BitPicture kQrFormatTopLeft = {{"........0", "........1", "........2", "........3", "........4", "........5",
                                      ".........", "........6", "edcba9.87"},
                                     0,
                                     0};
const BitPicture kQrFormatBottomLeft = {{"8", "9", "a", "b", "c", "d", "e"}, 8, -7};
const BitPicture kQrFormatTopRight = {{"76543210"}, -8, 8};
// Micro QR: one copy beside the finder.
const BitPicture kMicroFormat = {{".........", "........0", "........1", "........2", "........3", "........4",
                                  "........5", "........6", ".edcba987"},
                                 0,
                                 0};
// Version information (7.10): above the bottom-left finder and left of the top-right one.
const BitPicture kVersionBottomLeft = {{"0369cf", "147adg", "258beh"}, 0, -11};
const BitPicture kVersionTopRight = {{"012", "345", "678", "9ab", "cde", "fgh"}, -11, 0};

TEST(FormatInformation, WorkedWords) {
    struct Case {
        Version version;
        Level level;
        int mask;
        int word;
    };
    const Case cases[] = {
        {qrVersion(1), L, 0, 0x77C4},   // L, mask 0
        {qrVersion(1), M, 2, 0x5E7C},   // M, the fixed mask
        {qrVersion(1), H, 7, 0x083B},   // H, mask 7
        {qrVersion(40), L, 0, 0x77C4},  // the level and mask alone decide
        {kM1, L, 0, 0x4445},            // M1, mask 0: data and remainder 0
        {kM1, L, 2, 0x4E2B},            // M1, mask 2
        {kM4, Q, 3, 0x3BBA},            // M4-Q, mask 3
    };
    for (const auto& c : cases) {
        const Finished f = finish(c.version, c.level, c.mask);
        if (c.version.isMicro()) {
            EXPECT_EQ(readBits(f, kMicroFormat), c.word) << "version " << c.version;
            continue;
        }
        EXPECT_EQ(readBits(f, kQrFormatTopLeft), c.word) << "version " << c.version;
        EXPECT_EQ(readBits(f, kQrFormatBottomLeft) | readBits(f, kQrFormatTopRight), c.word) << "version " << c.version;
    }
}

TEST(FormatInformation, WordsFormACodeOfDistanceSeven) {
    // Every pair of the 32 format words differs in at least 7 bits, as in a
    // BCH (15, 5) code; each word carries its level (or symbol) and mask on top.
    for (const bool micro : {false, true}) {
        std::vector<int> words;
        if (micro) {
            const std::pair<Version, Level> symbols[] = {{kM1, L}, {kM2, L}, {kM2, M}, {kM3, L},
                                                         {kM3, M}, {kM4, L}, {kM4, M}, {kM4, Q}};
            for (int s = 0; s < 8; ++s) {
                for (int mask = 0; mask < 4; ++mask) {
                    const Finished f = finish(symbols[s].first, symbols[s].second, mask);
                    const int word = readBits(f, kMicroFormat);
                    EXPECT_EQ((word ^ 0x4445) >> 10, 4 * s + mask);
                    words.push_back(word);
                }
            }
        } else {
            const int indicators[] = {1, 0, 3, 2};  // L, M, Q, H
            for (int level = 0; level < 4; ++level) {
                for (int mask = 0; mask < 8; ++mask) {
                    const Finished f = finish(qrVersion(1), static_cast<Level>(level), mask);
                    const int word = readBits(f, kQrFormatTopLeft);
                    EXPECT_EQ((word ^ 0x5412) >> 10, 8 * indicators[level] + mask);
                    words.push_back(word);
                }
            }
        }
        for (std::size_t i = 0; i < words.size(); ++i) {
            for (std::size_t j = i + 1; j < words.size(); ++j) {
                EXPECT_GE(std::popcount(static_cast<unsigned>(words[i] ^ words[j])), 7) << i << " " << j;
            }
        }
    }
}

TEST(VersionInformation, WordsInBothBlocks) {
    std::vector<int> words;
    for (int v = 1; v <= 40; ++v) {
        const Finished f = finish(qrVersion(v), M, 2);
        if (v < 7) {
            // The areas hold data modules there.
            EXPECT_EQ(f.qr.module(0, f.side - 11) & 2, 0) << "version " << v;
            continue;
        }
        const int word = readBits(f, kVersionBottomLeft);
        EXPECT_EQ(readBits(f, kVersionTopRight), word) << "version " << v;
        EXPECT_EQ(word >> 12, v);
        if (v == 7) {
            EXPECT_EQ(word, 0x07C94);
        }
        if (v == 40) {
            EXPECT_EQ(word, 0x28C69);
        }
        words.push_back(word);
    }
    // A BCH (18, 6) code: any two words differ in at least 8 bits.
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (std::size_t j = i + 1; j < words.size(); ++j) {
            EXPECT_GE(std::popcount(static_cast<unsigned>(words[i] ^ words[j])), 8);
        }
    }
}

TEST(FinalMatrix, QuietZoneAndDarkModule) {
    struct Case {
        Version version;
        int quietZone;
    };
    const Case cases[] = {{qrVersion(1), 0},  {qrVersion(1), 1}, {qrVersion(1), 4}, {qrVersion(7), 3},
                          {qrVersion(40), 2}, {kM1, 2},          {kM4, 0}};
    for (const auto& c : cases) {
        const int mask = c.version.isMicro() ? 1 : 5;
        const Finished f = finish(c.version, L, mask, c.quietZone);
        const int size = f.qr.size;
        ASSERT_EQ(f.side, size + 2 * c.quietZone);
        ASSERT_EQ(f.final.size(), static_cast<std::size_t>(f.side) * f.side);
        for (int x = 0; x < f.side; ++x) {
            for (int y = 0; y < f.side; ++y) {
                const int value = f.at(x, y);
                ASSERT_TRUE(value == 0 || value == 1);
                const bool inside =
                    x >= c.quietZone && x < c.quietZone + size && y >= c.quietZone && y < c.quietZone + size;
                const int expected = inside ? f.qr.GetPattern(x - c.quietZone, y - c.quietZone, mask) : 0;
                ASSERT_EQ(value, expected) << "version " << c.version << " at " << x << ", " << y;
            }
        }
        EXPECT_EQ(f.at(c.quietZone, c.quietZone), 1);  // corner of the top-left finder
        if (!c.version.isMicro()) {
            EXPECT_EQ(f.at(c.quietZone + 8, c.quietZone + size - 8), 1);  // dark module
        }
    }
}

TEST(FinalMatrix, QuietZoneBounds) {
    struct Case {
        int quietZone;
        std::string message;  // empty: accepted
    };
    const Case cases[] = {
        {-1, "quiet zone -1 is negative"},
        {-2147483647 - 1, "quiet zone -2147483648 is negative"},
        {1001, "quiet zone 1001 is above the limit of 1000 modules"},
        {2147483647, "quiet zone 2147483647 is above the limit of 1000 modules"},
        {1000, ""},
    };
    for (const auto& c : cases) {
        QRCode qr;
        qr.version = qrVersion(1);
        qr.size = 21;
        qr.placeModules(std::vector<std::uint8_t>(26, 0), 19);
        if (c.message.empty()) {
            EXPECT_EQ(qr.finishMatrix(2, c.quietZone).size(), 2021u * 2021u);
            continue;
        }
        try {
            qr.finishMatrix(2, c.quietZone);
            ADD_FAILURE() << "quiet zone " << c.quietZone << " accepted";
        } catch (const EncodingError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(qr.size, 21);
    }
}

}  // namespace
}  // namespace tessaline
