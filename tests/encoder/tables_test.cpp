/*
 * Checks the encoder's constant tables against values obtained another way: capacities listed
 * here, a formula for the data modules, field arithmetic by repeated doubling, and pictures of the
 * function patterns. The tables share one numbering, in which versions run from -3 for M1 through
 * 0 for M4 to 40, so rows are reached with version + 3. Tests that walk whole tables stand beside
 * hand-picked rows, which also cover the Micro versions that the walks over versions 1 to 40 leave
 * out.
 */
#include "encoder/tables.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace tessaline::tables {
namespace {

// Data codewords of QR versions 1 to 40 per level (L, M, Q, H), as the codeword
// capacity table of ISO/IEC 18004 lists them: a second source for the
// error-correction tables.
constexpr int kDataCodewords[40][4] = {
    {19, 16, 13, 9},         {34, 28, 22, 16},        {55, 44, 34, 26},        {80, 64, 48, 36},
    {108, 86, 62, 46},       {136, 108, 76, 60},      {156, 124, 88, 66},      {194, 154, 110, 86},
    {232, 182, 132, 100},    {274, 216, 154, 122},    {324, 254, 180, 140},    {370, 290, 206, 158},
    {428, 334, 244, 180},    {461, 365, 261, 197},    {523, 415, 295, 223},    {589, 453, 325, 253},
    {647, 507, 367, 283},    {721, 563, 397, 313},    {795, 627, 445, 341},    {861, 669, 485, 385},
    {932, 714, 512, 406},    {1006, 782, 568, 442},   {1094, 860, 614, 464},   {1174, 914, 664, 514},
    {1276, 1000, 718, 538},  {1370, 1062, 754, 596},  {1468, 1128, 808, 628},  {1531, 1193, 871, 661},
    {1631, 1267, 911, 701},  {1735, 1373, 985, 745},  {1843, 1455, 1033, 793}, {1955, 1541, 1115, 845},
    {2071, 1631, 1171, 901}, {2191, 1725, 1231, 961}, {2306, 1812, 1286, 986}, {2434, 1914, 1354, 1054},
    {2566, 1992, 1426, 1096}, {2702, 2102, 1502, 1142}, {2812, 2216, 1582, 1222}, {2956, 2334, 1666, 1276},
};

// Remainder bits of QR versions 1 to 40 (ISO/IEC 18004).
int remainderBits(int version) {
    // Remainder bits are the modules left over after whole codewords: version 2 has 359 data
    // modules, which make 44 codewords and 7 spare bits.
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
    // The number of alignment pattern positions along one side, valid from version 2 on; version 7
    // gives 7 / 7 + 2 = 3.
    const int a = version / 7 + 2;
    int modules = (16 * version + 128) * version + 64;
    // Version 1 has no alignment patterns and skips this step. For version 2, a is 2, so 384 loses
    // (50 - 10) * 2 - 55 = 25 and leaves 359.
    if (version >= 2) modules -= (25 * a - 10) * a - 55;
    // From version 7 on, two version information blocks of 18 modules each are taken away: 1744 -
    // 140 - 36 = 1568 for version 7.
    if (version >= 7) modules -= 36;
    return modules;
}

TEST(Tables, QrErrorCorrectionMatchesDataCapacities) {
    for (int version = 1; version <= 40; ++version) {
        // The integer division drops the remainder bits, which carry no codeword.
        const int total = dataModules(version) / 8;
        EXPECT_EQ(versionInfo[(version + 3) * 7 + 1], dataModules(version)) << "version " << version;
        EXPECT_EQ(dataModules(version) % 8, remainderBits(version)) << "version " << version;
        for (int level = 0; level < 4; ++level) {
            // tableIndex takes the level first, whereas dataCodewordsOf takes the version first.
            // Both are plain integers, so the compiler does not catch a swap.
            const int i = tableIndex(level, version);
            const std::string where = "version " + std::to_string(version) + " level " + std::to_string(level);
            EXPECT_EQ(eccTotal[i], eccPerBlock[i] * blockCount[i]) << where;
            // Version 5 at level Q has 134 codewords in all and 4 blocks with 18 for error
            // correction, so 134 - 72 = 62 remain for data.
            EXPECT_EQ(total - eccPerBlock[i] * blockCount[i], kDataCodewords[version - 1][level]) << where;
            EXPECT_EQ(dataCodewordsOf(version, level), kDataCodewords[version - 1][level]) << where;
        }
    }
}

TEST(Tables, ErrorCorrectionRows) {
    struct Case {
        int version;
        int level;
        int perBlock;
        int blocks;
    };
    // Each row gives version, level, error-correction codewords per block and number of blocks.
    // The Micro versions, 0 and below, use a single block.
    const Case cases[] = {
        {1, 0, 7, 1},    {1, 1, 10, 1},   {1, 2, 13, 1},   {1, 3, 17, 1},  {5, 2, 18, 4},
        {5, 3, 22, 4},   {40, 0, 30, 25}, {40, 1, 28, 49}, {40, 2, 30, 68}, {40, 3, 30, 81},
        {-3, 0, 2, 1},   {-2, 0, 5, 1},   {-2, 1, 6, 1},   {-1, 0, 6, 1},  {-1, 1, 8, 1},
        {0, 0, 8, 1},    {0, 1, 10, 1},   {0, 2, 14, 1},
    };
    for (const auto& c : cases) {
        const int i = tableIndex(c.level, c.version);
        EXPECT_EQ(eccPerBlock[i], c.perBlock) << "version " << c.version << " level " << c.level;
        EXPECT_EQ(blockCount[i], c.blocks) << "version " << c.version << " level " << c.level;
        EXPECT_EQ(eccTotal[i], c.perBlock * c.blocks) << "version " << c.version << " level " << c.level;
    }
}

TEST(Tables, TotalAndDataCodewords) {
    struct Case {
        int version;
        int level;
        int total;
        int data;
    };
    // The four-bit codeword that ends the data of M1 and M3 is counted as a whole one, so the 20
    // data bits of M1 appear as 3. At the other end, 3706 - 30 * 81 = 1276.
    const Case cases[] = {
        {-3, 0, 5, 3},   {-2, 0, 10, 5}, {-2, 1, 10, 4}, {-1, 0, 17, 11}, {-1, 1, 17, 9},
        {0, 0, 24, 16},  {0, 1, 24, 14}, {0, 2, 24, 10}, {1, 0, 26, 19},  {40, 3, 3706, 1276},
        {2, 0, 44, 34},  {7, 0, 196, 156}, {14, 0, 581, 461},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(totalCodewords(c.version), c.total) << "version " << c.version;
        EXPECT_EQ(dataCodewordsOf(c.version, c.level), c.data) << "version " << c.version << " level " << c.level;
    }
    // Levels a Micro version does not offer leave no room at all.
    const int missing[][2] = {{-3, 1}, {-3, 2}, {-3, 3}, {-2, 2}, {-2, 3}, {-1, 2}, {-1, 3}, {0, 3}};
    for (const auto& m : missing) {
        // The result is negative, not zero, so code that looks for usable levels has to test for
        // values above zero. The block count still reads 1 for these levels.
        EXPECT_LT(dataCodewordsOf(m[0], m[1]), 0) << "version " << m[0] << " level " << m[1];
        EXPECT_EQ(blockCount[tableIndex(m[1], m[0])], 1);
    }
}

TEST(Tables, VersionInfoRows) {
    struct Case {
        int version;
        std::array<int, 7> row;
    };
    // Column 0 is the side, and columns 3 to 5 are the character count widths for numeric,
    // alphanumeric and byte. The widths change at versions 10 and 27, which is why the rows on
    // both sides of each step are listed.
    const Case cases[] = {
        {-3, {11, 40, 4, 3, 2, 2, 1}},     {-2, {13, 84, 1, 4, 3, 3, 2}},
        {-1, {15, 136, 6, 5, 4, 4, 3}},    {0, {17, 196, 3, 6, 5, 5, 4}},
        {1, {21, 208, 4, 10, 9, 8, 8}},    {2, {25, 359, 4, 10, 9, 8, 8}},
        {7, {45, 1568, 4, 10, 9, 8, 8}},   {9, {53, 2336, 4, 10, 9, 8, 8}},
        {10, {57, 2768, 4, 12, 11, 16, 10}}, {14, {73, 4651, 4, 12, 11, 16, 10}},
        {26, {121, 13652, 4, 12, 11, 16, 10}}, {27, {125, 14628, 4, 14, 13, 16, 12}},
        {40, {177, 29648, 4, 14, 13, 16, 12}},
    };
    for (const auto& c : cases) {
        for (int column = 0; column < 7; ++column) {
            EXPECT_EQ(versionInfo[(c.version + 3) * 7 + column], c.row[column])
                << "version " << c.version << " column " << column;
        }
    }
    for (int version = 1; version <= 40; ++version) EXPECT_EQ(sideOf(version), 17 + 4 * version);
}

TEST(Tables, GaloisField) {
    // The field by repeated doubling, independent of the table's construction order.
    int value = 1;
    for (int i = 0; i < 255; ++i) {
        ASSERT_EQ(expTable[i], value) << "exponent " << i;
        ASSERT_EQ(logTable[value], i) << "value " << value;
        // Doubling past 8 bits is reduced with the field polynomial 0x11D: 128 becomes 256 ^ 285 =
        // 29, the entry for exponent 8.
        value = value & 0x80 ? ((value << 1) ^ 0x11D) : value << 1;
    }
    EXPECT_EQ(value, 1);  // alpha has order 255
    struct Case {
        int index;
        int exp;
        int log;
    };
    // Each row checks both tables at the same index, so {3, 8, 25} means that exponent 3 gives 8
    // and that the logarithm of 3 is 25. Zero has no logarithm, yet its entry reads 0 just like
    // that of 1, so a zero factor must be handled before the lookup.
    const Case cases[] = {{0, 1, 0}, {1, 2, 0}, {2, 4, 1}, {3, 8, 25}, {8, 29, 3}, {25, 3, 193}, {254, 142, 88}};
    for (const auto& c : cases) {
        EXPECT_EQ(expTable[c.index], c.exp) << "exp " << c.index;
        EXPECT_EQ(logTable[c.index], c.log) << "log " << c.index;
    }
    EXPECT_EQ(logTable[29], 8);
    EXPECT_EQ(logTable[142], 254);
    EXPECT_EQ(logTable[255], 175);
    // This entry is 0 although alpha to the power 255 is 1, so a sum of exponents has to be
    // reduced modulo 255 before it is used as an index.
    EXPECT_EQ(expTable[255], 0);
    EXPECT_EQ(logTable[256], 0);
}

// Draws a template as rows of '#' and '.', as wide as its first row's bit length.
std::vector<std::string> draw(int pattern) {
    const auto& rows = functionPatterns[pattern];
    // The width is right only if the last module of the first row is dark, since leading zero bits
    // do not count. All four templates meet this.
    const int width = std::bit_width(static_cast<unsigned>(rows[0]));
    std::vector<std::string> picture;
    for (int r = 0; r < functionPatternRows[pattern]; ++r) {
        std::string line;
        // Bit 0 is the leftmost module. The row "#######.#" is thus the number 383, with bits 0 to
        // 6 and bit 8 set.
        for (int k = 0; k < width; ++k) line += (rows[r] >> k & 1) ? '#' : '.';
        picture.push_back(line);
    }
    return picture;
}

TEST(Tables, FunctionPatternPictures) {
    // The first three show the 7 by 7 finder with its light separator, which lies right and below,
    // right and above, then left and below, matching the three corners of a symbol. The fourth is
    // the 5 by 5 alignment pattern.
    const std::vector<std::string> expected[4] = {
        {"#######.#",
         "#.....#.#",
         "#.###.#.#",
         "#.###.#.#",
         "#.###.#.#",
         "#.....#.#",
         "#######.#",
         "........#",
         "#########"},
        {"........#",
         "#######.#",
         "#.....#.#",
         "#.###.#.#",
         "#.###.#.#",
         "#.###.#.#",
         "#.....#.#",
         "#######.#"},
        {".#######",
         ".#.....#",
         ".#.###.#",
         ".#.###.#",
         ".#.###.#",
         ".#.....#",
         ".#######",
         "........",
         "########"},
        {"#####",
         "#...#",
         "#.#.#",
         "#...#",
         "#####"},
    };
    for (int pattern = 0; pattern < 4; ++pattern) {
        EXPECT_EQ(draw(pattern), expected[pattern]) << "template " << pattern;
    }
}

TEST(Tables, CharacterSetsAndCapacities) {
    EXPECT_EQ(alphanumericSet.size(), 45u);
    // The position in the set is the character's value, so digits must come first and letters
    // next; the other sets are checked as slices of this order.
    EXPECT_EQ(alphanumericSet.substr(10), alphanumericNonDigitSet);
    EXPECT_EQ(alphanumericSet.substr(0, 10), digitSet);
    EXPECT_EQ(alphanumericSet.substr(0, 36), base36Digits);
    EXPECT_EQ(mod43Chars.size(), 43u);
    for (int v = 0; v < 16; ++v) {
        std::u16string bits;
        // The highest bit comes first, so 5 gives "0101".
        for (int b = 3; b >= 0; --b) bits += (v >> b & 1) ? u'1' : u'0';
        EXPECT_EQ(nibbleBits[v], bits);
    }
    // Version-40 capacities in characters from the data codewords, less mode
    // indicator and character count.
    for (int level = 0; level < 4; ++level) {
        // Takes off the 4-bit mode indicator; the count widths of 14, 13 and 16 bits go in the
        // lines below. Level L leaves 2956 * 8 - 4 = 23644 bits.
        const int bits = kDataCodewords[39][level] * 8 - 4;
        // Whole groups of three digits take 10 bits, and what is left may hold two more digits in
        // 7 bits or one in 4. For level L, 23630 bits are 2363 groups, or 7089 digits.
        EXPECT_EQ(maxCharactersV40[level * 3 + 0], (bits - 14) / 10 * 3 + ((bits - 14) % 10 >= 7 ? 2 : (bits - 14) % 10 >= 4 ? 1 : 0));
        EXPECT_EQ(maxCharactersV40[level * 3 + 1], (bits - 13) / 11 * 2 + ((bits - 13) % 11 >= 6 ? 1 : 0));
        EXPECT_EQ(maxCharactersV40[level * 3 + 2], (bits - 16) / 8);
    }
}

}  // namespace
}  // namespace tessaline::tables
