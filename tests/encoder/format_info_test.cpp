/*
 * Checks the finished symbol: the format and version words, the dark module, the quiet zone and
 * its limits. The first three tests build symbols of zero codewords through finish and list module
 * positions with formatModules or versionModules. readBits then collects those modules into an
 * integer, to be compared with known words or with the word's own structure. The positions are
 * relative to the symbol itself, so these readings hold only for matrices finished without a quiet
 * zone. The last two tests look at the border instead, comparing the final matrix with the working
 * one and passing sizes that must be refused.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/tables.h"

namespace tessaline {
namespace {

// A finished symbol of zero codewords: final matrix and the object that made it.
struct Finished {
    QRCode qr;
    std::vector<std::uint8_t> final;
    int side = 0;
    // The matrix is stored column by column, so x is multiplied by the side and y added; the side
    // includes the quiet zone on both ends.
    int at(int x, int y) const { return final[static_cast<std::size_t>(x) * side + y]; }
};

// The version, level and size are set before placeModules runs, and finishMatrix comes last
// because it works on the placed modules. For version 1 and a quiet zone of 4 the side is 21 + 8 =
// 29.
Finished finish(int version, int level, int mask, int quietZone = 0) {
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

// The format word as read from the final matrix, bit i at the i-th listed module.
int readBits(const Finished& f, const std::vector<std::pair<int, int>>& modules) {
    int word = 0;
    for (std::size_t i = 0; i < modules.size(); ++i) word |= f.at(modules[i].first, modules[i].second) << i;
    return word;
}

// Lists the 15 format modules from bit 0 up. Micro symbols hold one copy, so the copy argument has
// no effect for them: bits 0 to 7 run down column 8 from row 1 to 8, and bits 8 to 14 run left
// along row 8 from column 7 to 1.
std::vector<std::pair<int, int>> formatModules(int size, bool micro, int copy) {
    std::vector<std::pair<int, int>> m;
    for (int i = 0; i < 15; ++i) {
        if (micro) {
            m.push_back(i < 8 ? std::pair{8, i + 1} : std::pair{15 - i, 8});
        } else if (copy == 0) {
            // The copy around the top-left finder steps over the timing patterns: bit 5 is at (8,
            // 5) and bit 6 at (8, 7), bit 8 at (7, 8) and bit 9 at (5, 8).
            m.push_back(i < 6 ? std::pair{8, i} : i < 8 ? std::pair{8, i + 1} : i == 8 ? std::pair{7, 8} : std::pair{14 - i, 8});
        } else {
            // Bits 0 to 7 run left along row 8 from the right edge, and bits 8 to 14 run down
            // column 8 from row size - 7. Row size - 8 is left out because the dark module sits
            // there.
            m.push_back(i < 8 ? std::pair{size - 1 - i, 8} : std::pair{8, size - 15 + i});
        }
    }
    return m;
}

// Block 0 is the area above the bottom-left finder, six columns by three rows; block 1 is its
// mirror image left of the top-right finder. Bit 4 in version 7, side 45, is at (1, 35) in block 0
// and at (35, 1) in block 1.
std::vector<std::pair<int, int>> versionModules(int size, int block) {
    std::vector<std::pair<int, int>> m;
    for (int i = 0; i < 18; ++i) {
        m.push_back(block == 0 ? std::pair{i / 3, size - 11 + i % 3} : std::pair{size - 11 + i % 3, i / 3});
    }
    return m;
}

TEST(FormatInformation, WorkedWords) {
    struct Case {
        int version;
        int level;
        int mask;
        int word;
    };
    const Case cases[] = {
        {1, 0, 0, 0x77C4},   // L, mask 0
        {1, 1, 2, 0x5E7C},   // M, the fixed mask
        {1, 3, 7, 0x083B},   // H, mask 7
        {40, 0, 0, 0x77C4},  // the level and mask alone decide
        {-3, 0, 0, 0x4445},  // M1, mask 0: data and remainder 0
        {-3, 0, 2, 0x4E2B},  // M1, mask 2
        {0, 2, 3, 0x3BBA},   // M4-Q, mask 3
    };
    for (const auto& c : cases) {
        const Finished f = finish(c.version, c.level, c.mask);
        const bool micro = c.version <= 0;
        EXPECT_EQ(readBits(f, formatModules(f.side, micro, 0)), c.word) << "version " << c.version;
        if (!micro) {
            EXPECT_EQ(readBits(f, formatModules(f.side, false, 1)), c.word) << "version " << c.version;
        }
    }
}

TEST(FormatInformation, WordsFormACodeOfDistanceSeven) {
    // Every pair of the 32 format words differs in at least 7 bits, as in a
    // BCH (15, 5) code; each word carries its level (or symbol) and mask on top.
    for (const bool micro : {false, true}) {
        std::vector<int> words;
        if (micro) {
            // The index of a pair is the symbol number carried by the word, so the order of this
            // list matters.
            const int symbols[][2] = {{-3, 0}, {-2, 0}, {-2, 1}, {-1, 0}, {-1, 1}, {0, 0}, {0, 1}, {0, 2}};
            for (int s = 0; s < 8; ++s) {
                for (int mask = 0; mask < 4; ++mask) {
                    const Finished f = finish(symbols[s][0], symbols[s][1], mask);
                    const int word = readBits(f, formatModules(f.side, true, 0));
                    // Undoing the XOR leaves five data bits above ten check bits. For M4-Q with
                    // mask 3, 0x3BBA ^ 0x4445 is 0x7FFF, whose top five bits give 31 = 4 * 7 + 3.
                    EXPECT_EQ((word ^ 0x4445) >> 10, 4 * s + mask);
                    words.push_back(word);
                }
            }
        } else {
            // The level bits in the word do not follow the order of the level numbers. For H with
            // mask 7, 0x083B ^ 0x5412 is 0x5C29, and shifting by ten gives 23 = 8 * 2 + 7.
            const int indicators[] = {1, 0, 3, 2};  // L, M, Q, H
            for (int level = 0; level < 4; ++level) {
                for (int mask = 0; mask < 8; ++mask) {
                    const Finished f = finish(1, level, mask);
                    const int word = readBits(f, formatModules(f.side, false, 0));
                    EXPECT_EQ((word ^ 0x5412) >> 10, 8 * indicators[level] + mask);
                    words.push_back(word);
                }
            }
        }
        // The fixed XOR pattern cancels out when two words are combined, so the distances are
        // those of the underlying code.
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
        const Finished f = finish(v, 1, 2);
        if (v < 7) {
            // The areas hold data modules there.
            EXPECT_EQ(f.qr.module(0, f.side - 11) & 2, 0) << "version " << v;
            continue;
        }
        const int word = readBits(f, versionModules(f.side, 0));
        EXPECT_EQ(readBits(f, versionModules(f.side, 1)), word) << "version " << v;
        // The version word carries no XOR pattern, so its top six bits are the version itself:
        // 0x07C94 >> 12 is 7.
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
        int version;
        int quietZone;
    };
    const Case cases[] = {{1, 0}, {1, 1}, {1, 4}, {7, 3}, {40, 2}, {-3, 2}, {0, 0}};
    for (const auto& c : cases) {
        // Micro symbols have only masks 0 to 3, so they need a lower number than the QR cases.
        const int mask = c.version <= 0 ? 1 : 5;
        const Finished f = finish(c.version, 0, mask, c.quietZone);
        const int size = f.qr.size;
        ASSERT_EQ(f.side, size + 2 * c.quietZone);
        ASSERT_EQ(f.final.size(), static_cast<std::size_t>(f.side) * f.side);
        for (int x = 0; x < f.side; ++x) {
            for (int y = 0; y < f.side; ++y) {
                const int value = f.at(x, y);
                ASSERT_TRUE(value == 0 || value == 1);
                const bool inside = x >= c.quietZone && x < c.quietZone + size && y >= c.quietZone &&
                                    y < c.quietZone + size;
                // The working matrix has no border, so the quiet zone is subtracted before asking
                // GetPattern. Format and version modules are compared too, which requires the
                // working matrix to agree with the final one on them.
                const int expected = inside ? f.qr.GetPattern(x - c.quietZone, y - c.quietZone, mask) : 0;
                ASSERT_EQ(value, expected) << "version " << c.version << " at " << x << ", " << y;
            }
        }
        EXPECT_EQ(f.at(c.quietZone, c.quietZone), 1);  // corner of the top-left finder
        if (c.version >= 1) {
            EXPECT_EQ(f.at(c.quietZone + 8, c.quietZone + size - 8), 1);  // dark module
        }
    }
}

TEST(FinalMatrix, QuietZoneBounds) {
    struct Case {
        int quietZone;
        std::string message;  // empty: accepted
    };
    // The lowest int is written as a subtraction because 2147483648 does not fit an int literal.
    // The two extreme values would also overflow if the side were computed before the limits are
    // tested.
    const Case cases[] = {
        {-1, "quiet zone -1 is negative"},
        {-2147483647 - 1, "quiet zone -2147483648 is negative"},
        {1001, "quiet zone 1001 is above the limit of 1000 modules"},
        {2147483647, "quiet zone 2147483647 is above the limit of 1000 modules"},
        {1000, ""},
    };
    for (const auto& c : cases) {
        QRCode qr;
        qr.version = 1;
        qr.size = 21;
        qr.placeModules(std::vector<std::uint8_t>(26, 0), 19);
        if (c.message.empty()) {
            // The limit itself is accepted: 21 + 2 * 1000 = 2021 modules a side.
            EXPECT_EQ(qr.finishMatrix(2, c.quietZone).size(), 2021u * 2021u);
            continue;
        }
        try {
            qr.finishMatrix(2, c.quietZone);
            ADD_FAILURE() << "quiet zone " << c.quietZone << " accepted";
        } catch (const EncodingError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // A refused quiet zone must leave the symbol's size as it was.
        EXPECT_EQ(qr.size, 21);
    }
}

}  // namespace
}  // namespace tessaline
