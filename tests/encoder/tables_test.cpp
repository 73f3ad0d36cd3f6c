/*
 * Checks the encoder's constant tables against values obtained in another way: a typed-in capacity
 * list, a module-count formula, repeated doubling in the Galois field and patterns drawn as text.
 * The helpers compute or draw the expected side, and the tests compare it with the tables and
 * their accessor functions. The capacity list serves twice, for the error-correction rows and for
 * the character limits of version 40. Tests share nothing but constants, so they can run in any
 * order. Anyone changing a table entry should expect more than one check to react, because sizes,
 * codewords and limits depend on each other.
 */
#include "encoder/tables.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "tests/support/codes.h"

namespace tessaline::tables {
namespace {

using namespace test_codes;

// Data codewords of QR versions 1 to 40 per level (L, M, Q, H), as the codeword
// capacity table of ISO/IEC 18004 lists them: a second source for the
// error-correction tables.
constexpr int kDataCodewords[40][4] = {
    {19, 16, 13, 9},          {34, 28, 22, 16},         {55, 44, 34, 26},         {80, 64, 48, 36},
    {108, 86, 62, 46},        {136, 108, 76, 60},       {156, 124, 88, 66},       {194, 154, 110, 86},
    {232, 182, 132, 100},     {274, 216, 154, 122},     {324, 254, 180, 140},     {370, 290, 206, 158},
    {428, 334, 244, 180},     {461, 365, 261, 197},     {523, 415, 295, 223},     {589, 453, 325, 253},
    {647, 507, 367, 283},     {721, 563, 397, 313},     {795, 627, 445, 341},     {861, 669, 485, 385},
    {932, 714, 512, 406},     {1006, 782, 568, 442},    {1094, 860, 614, 464},    {1174, 914, 664, 514},
    {1276, 1000, 718, 538},   {1370, 1062, 754, 596},   {1468, 1128, 808, 628},   {1531, 1193, 871, 661},
    {1631, 1267, 911, 701},   {1735, 1373, 985, 745},   {1843, 1455, 1033, 793},  {1955, 1541, 1115, 845},
    {2071, 1631, 1171, 901},  {2191, 1725, 1231, 961},  {2306, 1812, 1286, 986},  {2434, 1914, 1354, 1054},
    {2566, 1992, 1426, 1096}, {2702, 2102, 1502, 1142}, {2812, 2216, 1582, 1222}, {2956, 2334, 1666, 1276},
};

// Remainder bits of QR versions 1 to 40 (ISO/IEC 18004).
int remainderBits(int version) {
    // These are the modules left when the data region is divided into codewords of eight. Version
    // 2 has 359 modules, 44 codewords and 7 bits over.
    if (version == 1) return 0;
    if (version <= 6) return 7;
    if (version <= 13) return 0;
    if (version <= 20) return 3;
    if (version <= 27) return 4;
    if (version <= 34) return 3;
    return 0;
}

// Data modules from the standard's formula: the whole symbol less finders,
// separators, timing, alignment patterns, format and version information.
int dataModules(int version) {
    // From version 2 on, a is the number of alignment pattern positions along one side. For
    // version 7 it is 3: 1744 modules less (75 - 10) * 3 - 55 = 140 for the alignment patterns and
    // less 36 gives 1568.
    const int a = version / 7 + 2;
    int modules = (16 * version + 128) * version + 64;
    if (version >= 2) modules -= (25 * a - 10) * a - 55;
    // Version information appears from version 7 on, as two blocks of 18 modules.
    if (version >= 7) modules -= 36;
    return modules;
}

// Links three sources for each QR version: the formula gives the total, the tables the error
// correction, and the difference must be the listed data capacity. For version 5 at Q, 1079
// modules make 134 codewords, and 134 - 18 * 4 = 62.
TEST(Tables, QrErrorCorrectionMatchesDataCapacities) {
    for (int version = 1; version <= 40; ++version) {
        const Version v = qrVersion(version);
        // Integer division drops the remainder bits, which belong to the data region but to no
        // codeword.
        const int total = dataModules(version) / 8;
        EXPECT_EQ(versionInfo[v.row()].dataRegionBits, dataModules(version)) << "version " << version;
        EXPECT_EQ(dataModules(version) % 8, remainderBits(version)) << "version " << version;
        for (const Level level : kAllLevels) {
            const std::string where = "version " + std::to_string(version) + " level " + nameOf(level);
            const int perBlock = eccPerBlockOf(v, level);
            const int blocks = blockCountOf(v, level);
            EXPECT_EQ(eccTotalOf(v, level), perBlock * blocks) << where;
            EXPECT_EQ(total - perBlock * blocks, kDataCodewords[version - 1][indexOf(level)]) << where;
            EXPECT_EQ(dataCodewordsOf(v, level), kDataCodewords[version - 1][indexOf(level)]) << where;
        }
    }
}

// Pins the split into blocks, which the capacity comparison cannot see because it uses only the
// product: 72 codewords could be 4 blocks of 18 or 2 of 36. It also covers the Micro versions,
// which that loop leaves out.
TEST(Tables, ErrorCorrectionRows) {
    struct Case {
        Version version;
        Level level;
        int perBlock;
        int blocks;
    };
    const Case cases[] = {
        {qrVersion(1), L, 7, 1},
        {qrVersion(1), M, 10, 1},
        {qrVersion(1), Q, 13, 1},
        {qrVersion(1), H, 17, 1},
        {qrVersion(5), Q, 18, 4},
        {qrVersion(5), H, 22, 4},
        {qrVersion(40), L, 30, 25},
        {qrVersion(40), M, 28, 49},
        {qrVersion(40), Q, 30, 68},
        {qrVersion(40), H, 30, 81},
        {kM1, L, 2, 1},
        {kM2, L, 5, 1},
        {kM2, M, 6, 1},
        {kM3, L, 6, 1},
        {kM3, M, 8, 1},
        {kM4, L, 8, 1},
        {kM4, M, 10, 1},
        {kM4, Q, 14, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eccPerBlockOf(c.version, c.level), c.perBlock) << "version " << c.version << " level " << c.level;
        EXPECT_EQ(blockCountOf(c.version, c.level), c.blocks) << "version " << c.version << " level " << c.level;
        EXPECT_EQ(eccTotalOf(c.version, c.level), c.perBlock * c.blocks)
            << "version " << c.version << " level " << c.level;
    }
}

// Total codewords are whole ones only, so version 14 with 4651 bits has 581. The short last data
// codeword of M1 and M3 counts as a full one here: M1 has 5 in total, 3 of them data.
TEST(Tables, TotalAndDataCodewords) {
    struct Case {
        Version version;
        Level level;
        int total;
        int data;
    };
    const Case cases[] = {
        {kM1, L, 5, 3},
        {kM2, L, 10, 5},
        {kM2, M, 10, 4},
        {kM3, L, 17, 11},
        {kM3, M, 17, 9},
        {kM4, L, 24, 16},
        {kM4, M, 24, 14},
        {kM4, Q, 24, 10},
        {qrVersion(1), L, 26, 19},
        {qrVersion(40), H, 3706, 1276},
        {qrVersion(2), L, 44, 34},
        {qrVersion(7), L, 196, 156},
        {qrVersion(14), L, 581, 461},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(totalCodewords(c.version), c.total) << "version " << c.version;
        EXPECT_EQ(dataCodewordsOf(c.version, c.level), c.data) << "version " << c.version << " level " << c.level;
    }
    // Levels a Micro version does not offer leave no room at all.
    const std::pair<Version, Level> missing[] = {{kM1, M}, {kM1, Q}, {kM1, H}, {kM2, Q},
                                                 {kM2, H}, {kM3, Q}, {kM3, H}, {kM4, H}};
    // The block count is still 1 for a missing level, so it cannot tell whether the level exists.
    // The negative data count or kNoSuchLevel can, and the symbol round trips skip levels by the
    // former.
    for (const auto& [version, level] : missing) {
        EXPECT_LT(dataCodewordsOf(version, level), 0) << "version " << version << " level " << level;
        EXPECT_EQ(blockCountOf(version, level), 1);
        EXPECT_EQ(eccTotalOf(version, level), kNoSuchLevel);
    }
}

TEST(Tables, VersionInfoRows) {
    struct Case {
        Version version;
        int side;
        int dataRegionBits;
        std::array<int, 3> countBits;  // numeric, alphanumeric, byte
    };
    // The pairs 9 and 10, 26 and 27 stand on either side of the steps where the count fields
    // widen. The byte field goes from 8 to 16 bits at version 10 and stays there at 27, while the
    // other two grow at both steps. For M1 the region is 40 bits, five full codewords.
    const Case cases[] = {
        {kM1, 11, 40, {3, 2, 2}},
        {kM2, 13, 84, {4, 3, 3}},
        {kM3, 15, 136, {5, 4, 4}},
        {kM4, 17, 196, {6, 5, 5}},
        {qrVersion(1), 21, 208, {10, 9, 8}},
        {qrVersion(2), 25, 359, {10, 9, 8}},
        {qrVersion(7), 45, 1568, {10, 9, 8}},
        {qrVersion(9), 53, 2336, {10, 9, 8}},
        {qrVersion(10), 57, 2768, {12, 11, 16}},
        {qrVersion(14), 73, 4651, {12, 11, 16}},
        {qrVersion(26), 121, 13652, {12, 11, 16}},
        {qrVersion(27), 125, 14628, {14, 13, 16}},
        {qrVersion(40), 177, 29648, {14, 13, 16}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sideOf(c.version), c.side) << "version " << c.version;
        EXPECT_EQ(versionInfo[c.version.row()].dataRegionBits, c.dataRegionBits) << "version " << c.version;
        EXPECT_EQ(countBitsOf(c.version, kNumeric), c.countBits[0]) << "version " << c.version;
        EXPECT_EQ(countBitsOf(c.version, kAlphanumeric), c.countBits[1]) << "version " << c.version;
        EXPECT_EQ(countBitsOf(c.version, kByte), c.countBits[2]) << "version " << c.version;
    }
    // Each version adds four modules to the side, from 21 for version 1 up to 177 for version 40,
    // which must equal kMaxSide.
    for (int version = 1; version <= 40; ++version) EXPECT_EQ(sideOf(qrVersion(version)), 17 + 4 * version);
    EXPECT_EQ(sideOf(qrVersion(40)), kMaxSide);
}

TEST(Tables, GaloisField) {
    // The field by repeated doubling, independent of the table's construction order.
    int value = 1;
    // The 255 steps visit every nonzero byte once, so this loop covers all meaningful entries of
    // both tables.
    for (int i = 0; i < 255; ++i) {
        // Fatal, because every later step would differ too once the two sequences part.
        ASSERT_EQ(expTable[i], value) << "exponent " << i;
        ASSERT_EQ(logTable[value], i) << "value " << value;
        // If the top bit is set, the shift leaves a ninth bit, which the XOR removes: 128 becomes
        // 256 and then 29, the entry for exponent 8. The value thus stays within 1 to 255 and is a
        // valid index for logTable.
        value = value & 0x80 ? ((value << 1) ^ 0x11D) : value << 1;
    }
    EXPECT_EQ(value, 1);  // alpha has order 255
    struct Case {
        int index;
        int exp;
        int log;
    };
    // Zero has no logarithm, yet its entry holds 0, the same as for 1. Code that multiplies
    // through logarithms has to handle a zero factor on its own.
    const Case cases[] = {{0, 1, 0}, {1, 2, 0}, {2, 4, 1}, {3, 8, 25}, {8, 29, 3}, {25, 3, 193}, {254, 142, 88}};
    for (const auto& c : cases) {
        EXPECT_EQ(expTable[c.index], c.exp) << "exp " << c.index;
        EXPECT_EQ(logTable[c.index], c.log) << "log " << c.index;
    }
    EXPECT_EQ(logTable[29], 8);
    EXPECT_EQ(logTable[142], 254);
    EXPECT_EQ(logTable[255], 175);
    // The exponent table does not wrap round: alpha to the power 255 is 1, but the entry holds 0.
    // A sum of logarithms must be reduced modulo 255 before the look-up, for example 200 + 100 to
    // 45.
    EXPECT_EQ(expTable[255], 0);
    EXPECT_EQ(logTable[256], 0);
}

// Draws a template as rows of '#' and '.', as wide as its first row's bit length.
std::vector<std::string> draw(int pattern) {
    const auto& rows = functionPatterns[pattern];
    // Works only if the last column of the first row is set, as in all four templates. The row
    // "#######.#" is 383, nine bits wide; a first row ending in '.' would make the whole picture
    // too narrow.
    const int width = std::bit_width(static_cast<unsigned>(rows[0]));
    std::vector<std::string> picture;
    for (int r = 0; r < functionPatternRows[pattern]; ++r) {
        std::string line;
        // Bit 0 is the leftmost column, so the pictures show the rows in the reverse of the usual
        // binary notation.
        for (int k = 0; k < width; ++k) line += (rows[r] >> k & 1) ? '#' : '.';
        picture.push_back(line);
    }
    return picture;
}

TEST(Tables, FunctionPatternPictures) {
    // The first three hold the finder with its light separator, turned for its corner, and the
    // last is the alignment pattern. The second is nine columns by eight rows and the third eight
    // by nine, so swapped templates or mirrored bits do not go unnoticed.
    const std::vector<std::string> expected[4] = {
        {"#######.#", "#.....#.#", "#.###.#.#", "#.###.#.#", "#.###.#.#", "#.....#.#", "#######.#", "........#",
         "#########"},
        {"........#", "#######.#", "#.....#.#", "#.###.#.#", "#.###.#.#", "#.###.#.#", "#.....#.#", "#######.#"},
        {".#######", ".#.....#", ".#.###.#", ".#.###.#", ".#.###.#", ".#.....#", ".#######", "........", "########"},
        {"#####", "#...#", "#.#.#", "#...#", "#####"},
    };
    for (int pattern = 0; pattern < 4; ++pattern) {
        // Comparing whole vectors checks functionPatternRows too, since a wrong row count gives a
        // picture with too many or too few lines.
        EXPECT_EQ(draw(pattern), expected[pattern]) << "template " << pattern;
    }
}

TEST(Tables, CharacterSetsAndCapacities) {
    EXPECT_EQ(alphanumericSet.size(), 45u);
    // The position of a character is its value in alphanumeric mode, so these slices fix the order
    // as well as the contents: digits first, then letters, then symbols. Values below 36 mean the
    // same character in base36Digits.
    EXPECT_EQ(alphanumericSet.substr(10), alphanumericNonDigitSet);
    EXPECT_EQ(alphanumericSet.substr(0, 10), digitSet);
    EXPECT_EQ(alphanumericSet.substr(0, 36), base36Digits);
    EXPECT_EQ(mod43Chars.size(), 43u);
    for (int v = 0; v < 16; ++v) {
        std::u16string bits;
        // Runs from the highest bit down, so 5 reads "0101".
        for (int b = 3; b >= 0; --b) bits += (v >> b & 1) ? u'1' : u'0';
        EXPECT_EQ(nibbleBits[v], bits);
    }
    // Version-40 capacities in characters from the data codewords, less mode
    // indicator and character count.
    for (const Level level : kAllLevels) {
        // The last row of the list is version 40, and 4 bits go to the mode indicator. At M this
        // leaves 2334 * 8 - 4 = 18668.
        const int bits = kDataCodewords[39][indexOf(level)] * 8 - 4;
        // After the 14-bit count, each 10 bits hold three digits, and a rest of 7 or 4 bits holds
        // two or one more. At M, 18654 bits give 1865 * 3 + 1 = 5596.
        EXPECT_EQ(maxCharactersV40Of(level, kNumeric), (bits - 14) / 10 * 3 + ((bits - 14) % 10 >= 7   ? 2
                                                                               : (bits - 14) % 10 >= 4 ? 1
                                                                                                       : 0));
        // Pairs take 11 bits and a single last character 6. At M, 18655 bits give 1695 pairs and a
        // rest of 10, so 3391 characters.
        EXPECT_EQ(maxCharactersV40Of(level, kAlphanumeric), (bits - 13) / 11 * 2 + ((bits - 13) % 11 >= 6 ? 1 : 0));
        EXPECT_EQ(maxCharactersV40Of(level, kByte), (bits - 16) / 8);
    }
}

}  // namespace
}  // namespace tessaline::tables
