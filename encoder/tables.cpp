#include "encoder/tables.h"

namespace tessaline::tables {
namespace {

struct QrEcRow {
    int version;
    int ecL, blocksL, ecM, blocksM, ecQ, blocksQ, ecH, blocksH;
};

// Error correction characteristics of QR versions 1 to 40, per level: codewords
// per block and number of blocks (both block groups together).
constexpr std::array<QrEcRow, 40> kQrEc = {{
    // ver     L ec blk     M ec blk     Q ec blk     H ec blk
    { 1,      7,  1,   10,  1,   13,  1,   17,  1},
    { 2,     10,  1,   16,  1,   22,  1,   28,  1},
    { 3,     15,  1,   26,  1,   18,  2,   22,  2},
    { 4,     20,  1,   18,  2,   26,  2,   16,  4},
    { 5,     26,  1,   24,  2,   18,  4,   22,  4},
    { 6,     18,  2,   16,  4,   24,  4,   28,  4},
    { 7,     20,  2,   18,  4,   18,  6,   26,  5},
    { 8,     24,  2,   22,  4,   22,  6,   26,  6},
    { 9,     30,  2,   22,  5,   20,  8,   24,  8},
    {10,     18,  4,   26,  5,   24,  8,   28,  8},
    {11,     20,  4,   30,  5,   28,  8,   24, 11},
    {12,     24,  4,   22,  8,   26, 10,   28, 11},
    {13,     26,  4,   22,  9,   24, 12,   22, 16},
    {14,     30,  4,   24,  9,   20, 16,   24, 16},
    {15,     22,  6,   24, 10,   30, 12,   24, 18},
    {16,     24,  6,   28, 10,   24, 17,   30, 16},
    {17,     28,  6,   28, 11,   28, 16,   28, 19},
    {18,     30,  6,   26, 13,   28, 18,   28, 21},
    {19,     28,  7,   26, 14,   26, 21,   26, 25},
    {20,     28,  8,   26, 16,   30, 20,   28, 25},
    {21,     28,  8,   26, 17,   28, 23,   30, 25},
    {22,     28,  9,   28, 17,   30, 23,   24, 34},
    {23,     30,  9,   28, 18,   30, 25,   30, 30},
    {24,     30, 10,   28, 20,   30, 27,   30, 32},
    {25,     26, 12,   28, 21,   30, 29,   30, 35},
    {26,     28, 12,   28, 23,   28, 34,   30, 37},
    {27,     30, 12,   28, 25,   30, 34,   30, 40},
    {28,     30, 13,   28, 26,   30, 35,   30, 42},
    {29,     30, 14,   28, 28,   30, 38,   30, 45},
    {30,     30, 15,   28, 29,   30, 40,   30, 48},
    {31,     30, 16,   28, 31,   30, 43,   30, 51},
    {32,     30, 17,   28, 33,   30, 45,   30, 54},
    {33,     30, 18,   28, 35,   30, 48,   30, 57},
    {34,     30, 19,   28, 37,   30, 51,   30, 60},
    {35,     30, 19,   28, 38,   30, 53,   30, 63},
    {36,     30, 20,   28, 40,   30, 56,   30, 66},
    {37,     30, 21,   28, 43,   30, 59,   30, 70},
    {38,     30, 22,   28, 45,   30, 62,   30, 74},
    {39,     30, 24,   28, 47,   30, 65,   30, 77},
    {40,     30, 25,   28, 49,   30, 68,   30, 81},
}};

// Micro QR error-correction codewords (one block), columns M1 to M4; 99 marks a
// level the version does not offer.
constexpr std::array<std::array<int, 4>, 4> kMicroEc = {{
    //  M1  M2  M3  M4
    {  2,  5,  6,  8},  // L
    { 99,  6,  8, 10},  // M
    { 99, 99, 99, 14},  // Q
    { 99, 99, 99, 99},  // H
}};

constexpr int qrEc(const QrEcRow& row, int level) {
    const int values[] = {row.ecL, row.ecM, row.ecQ, row.ecH};
    return values[level];
}

constexpr int qrBlocks(const QrEcRow& row, int level) {
    const int values[] = {row.blocksL, row.blocksM, row.blocksQ, row.blocksH};
    return values[level];
}

// column 0 codewords per block, 1 blocks, 2 the whole symbol's codewords.
constexpr std::array<int, 176> buildEcTable(int column) {
    std::array<int, 176> table{};
    for (int level = 0; level < 4; ++level) {
        for (int micro = 0; micro < 4; ++micro) {
            table[level * kVersionRows + micro] = column == 1 ? 1 : kMicroEc[level][micro];
        }
        for (const QrEcRow& row : kQrEc) {
            const int perBlock = qrEc(row, level);
            const int blocks = qrBlocks(row, level);
            table[level * kVersionRows + row.version + 3] =
                column == 0 ? perBlock : column == 1 ? blocks : perBlock * blocks;
        }
    }
    return table;
}

// alpha^i over x^8 + x^4 + x^3 + x^2 + 1 with alpha = 2; entry 255 stays 0.
constexpr std::array<int, 256> buildExp() {
    std::array<int, 256> table{};
    int value = 1;
    for (int i = 0; i < 255; ++i) {
        table[i] = value;
        value <<= 1;
        if (value >= 256) value ^= 0x11D;
    }
    return table;
}

constexpr std::array<int, 257> buildLog() {
    const std::array<int, 256> exp = buildExp();
    std::array<int, 257> table{};
    for (int i = 0; i < 255; ++i) table[exp[i]] = i;
    return table;
}

}  // namespace

constinit const std::array<int, 176> eccPerBlock = buildEcTable(0);
constinit const std::array<int, 176> blockCount = buildEcTable(1);
constinit const std::array<int, 176> eccTotal = buildEcTable(2);

// Data-region bits: the data modules of ISO/IEC 18004 (8 x total codewords +
// remainder bits); for Micro QR 4 more, so that M1 and M3 count their 4-bit
// last data codeword as a whole one.
constinit const std::array<int, 44 * 7> versionInfo = {
    // side  data-region bits  (unused)  count bits: numeric  alphanumeric  byte  Kanji
     11,    40, 4,  3,  2,  2,  1,  // M1
     13,    84, 1,  4,  3,  3,  2,  // M2
     15,   136, 6,  5,  4,  4,  3,  // M3
     17,   196, 3,  6,  5,  5,  4,  // M4
     21,   208, 4, 10,  9,  8,  8,  // 1
     25,   359, 4, 10,  9,  8,  8,  // 2
     29,   567, 4, 10,  9,  8,  8,  // 3
     33,   807, 4, 10,  9,  8,  8,  // 4
     37,  1079, 4, 10,  9,  8,  8,  // 5
     41,  1383, 4, 10,  9,  8,  8,  // 6
     45,  1568, 4, 10,  9,  8,  8,  // 7
     49,  1936, 4, 10,  9,  8,  8,  // 8
     53,  2336, 4, 10,  9,  8,  8,  // 9
     57,  2768, 4, 12, 11, 16, 10,  // 10
     61,  3232, 4, 12, 11, 16, 10,  // 11
     65,  3728, 4, 12, 11, 16, 10,  // 12
     69,  4256, 4, 12, 11, 16, 10,  // 13
     73,  4651, 4, 12, 11, 16, 10,  // 14
     77,  5243, 4, 12, 11, 16, 10,  // 15
     81,  5867, 4, 12, 11, 16, 10,  // 16
     85,  6523, 4, 12, 11, 16, 10,  // 17
     89,  7211, 4, 12, 11, 16, 10,  // 18
     93,  7931, 4, 12, 11, 16, 10,  // 19
     97,  8683, 4, 12, 11, 16, 10,  // 20
    101,  9252, 4, 12, 11, 16, 10,  // 21
    105, 10068, 4, 12, 11, 16, 10,  // 22
    109, 10916, 4, 12, 11, 16, 10,  // 23
    113, 11796, 4, 12, 11, 16, 10,  // 24
    117, 12708, 4, 12, 11, 16, 10,  // 25
    121, 13652, 4, 12, 11, 16, 10,  // 26
    125, 14628, 4, 14, 13, 16, 12,  // 27
    129, 15371, 4, 14, 13, 16, 12,  // 28
    133, 16411, 4, 14, 13, 16, 12,  // 29
    137, 17483, 4, 14, 13, 16, 12,  // 30
    141, 18587, 4, 14, 13, 16, 12,  // 31
    145, 19723, 4, 14, 13, 16, 12,  // 32
    149, 20891, 4, 14, 13, 16, 12,  // 33
    153, 22091, 4, 14, 13, 16, 12,  // 34
    157, 23008, 4, 14, 13, 16, 12,  // 35
    161, 24272, 4, 14, 13, 16, 12,  // 36
    165, 25568, 4, 14, 13, 16, 12,  // 37
    169, 26896, 4, 14, 13, 16, 12,  // 38
    173, 28256, 4, 14, 13, 16, 12,  // 39
    177, 29648, 4, 14, 13, 16, 12,  // 40
};

constinit const std::array<int, 12> maxCharactersV40 = {
    // numeric  alphanumeric  byte
    7089, 4296, 2953,  // L
    5596, 3391, 2331,  // M
    3993, 2420, 1663,  // Q
    3057, 1852, 1273,  // H
};

constinit const std::array<int, 256> expTable = buildExp();
constinit const std::array<int, 257> logTable = buildLog();

// Row r, bit k = module at column offset k, 1 dark.
constinit const std::array<std::array<int, 9>, 4> functionPatterns = {{
    // Top-left finder, separator, format placeholders in row 8 and column 8.
    {383, 321, 349, 349, 349, 321, 383, 256, 511},
    // Bottom-left finder, separator above, dark module and column-8 placeholders.
    {256, 383, 321, 349, 349, 349, 321, 383, 0},
    // Top-right finder, separator to its left and below, placeholders in the last row.
    {254, 130, 186, 186, 186, 130, 254, 0, 255},
    // Alignment pattern.
    {31, 17, 21, 17, 31, 0, 0, 0, 0},
}};
constinit const std::array<int, 4> functionPatternRows = {9, 8, 9, 5};

}  // namespace tessaline::tables
