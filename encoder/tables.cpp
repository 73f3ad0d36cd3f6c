#include "encoder/tables.h"

#include <cstddef>

namespace tessaline::tables {
namespace {

struct QrEcRow {
    int version;
    int ecL, blocksL, ecM, blocksM, ecQ, blocksQ, ecH, blocksH;
};

// The tables keep the columns of the printed ones.
// clang-format off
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

// Micro QR error-correction codewords (one block), columns M1 to M4; a level
// the version does not offer holds kNoSuchLevel.
constexpr int kNo = kNoSuchLevel;
constexpr std::array<std::array<int, 4>, 4> kMicroEc = {{
    //  M1   M2   M3   M4
    {   2,   5,   6,   8},  // L
    { kNo,   6,   8,  10},  // M
    { kNo, kNo, kNo,  14},  // Q
    { kNo, kNo, kNo, kNo},  // H
}};
// clang-format on

constexpr int qrEc(const QrEcRow& row, int level) {
    const int values[] = {row.ecL, row.ecM, row.ecQ, row.ecH};
    return values[level];
}

constexpr int qrBlocks(const QrEcRow& row, int level) {
    const int values[] = {row.blocksL, row.blocksM, row.blocksQ, row.blocksH};
    return values[level];
}

enum class EcColumn { perBlock, blocks, total };

constexpr std::array<int, kEcEntries> buildEcTable(EcColumn column) {
    std::array<int, kEcEntries> table{};
    for (int level = 0; level < kLevelCount; ++level) {
        for (int m = 1; m <= Version::kMicroCount; ++m) {
            const int at = level * Version::kRows + Version::micro(m).row();
            table[at] = column == EcColumn::blocks ? 1 : kMicroEc[level][m - 1];
        }
        for (const QrEcRow& row : kQrEc) {
            const int perBlock = qrEc(row, level);
            const int blocks = qrBlocks(row, level);
            const int at = level * Version::kRows + Version::qr(row.version).row();
            switch (column) {
                case EcColumn::perBlock: table[at] = perBlock; break;
                case EcColumn::blocks: table[at] = blocks; break;
                case EcColumn::total: table[at] = perBlock * blocks; break;
            }
        }
    }
    return table;
}

// A template row drawn as '#' (dark) and '.' (light), column offset k at
// character k, as bit k of the row.
constexpr std::uint16_t templateRow(std::string_view picture) {
    std::uint16_t bits = 0;
    for (std::size_t k = 0; k < picture.size(); ++k) {
        if (picture[k] == '#') bits = static_cast<std::uint16_t>(bits | (1u << k));
    }
    return bits;
}

}  // namespace

constinit const std::array<int, kEcEntries> eccPerBlock = buildEcTable(EcColumn::perBlock);
constinit const std::array<int, kEcEntries> blockCount = buildEcTable(EcColumn::blocks);
constinit const std::array<int, kEcEntries> eccTotal = buildEcTable(EcColumn::total);

// clang-format off
// Data-region bits: the data modules of ISO/IEC 18004 (8 x total codewords +
// remainder bits); for Micro QR 4 more, so that M1 and M3 count their 4-bit
// last data codeword as a whole one.
constinit const std::array<VersionRow, Version::kRows> versionInfo = {{
    // side  data-region bits  count bits: numeric  alphanumeric  byte
    {  11,     40, {  3,   2,   2}},  // M1
    {  13,     84, {  4,   3,   3}},  // M2
    {  15,    136, {  5,   4,   4}},  // M3
    {  17,    196, {  6,   5,   5}},  // M4
    {  21,    208, { 10,   9,   8}},  // 1
    {  25,    359, { 10,   9,   8}},  // 2
    {  29,    567, { 10,   9,   8}},  // 3
    {  33,    807, { 10,   9,   8}},  // 4
    {  37,   1079, { 10,   9,   8}},  // 5
    {  41,   1383, { 10,   9,   8}},  // 6
    {  45,   1568, { 10,   9,   8}},  // 7
    {  49,   1936, { 10,   9,   8}},  // 8
    {  53,   2336, { 10,   9,   8}},  // 9
    {  57,   2768, { 12,  11,  16}},  // 10
    {  61,   3232, { 12,  11,  16}},  // 11
    {  65,   3728, { 12,  11,  16}},  // 12
    {  69,   4256, { 12,  11,  16}},  // 13
    {  73,   4651, { 12,  11,  16}},  // 14
    {  77,   5243, { 12,  11,  16}},  // 15
    {  81,   5867, { 12,  11,  16}},  // 16
    {  85,   6523, { 12,  11,  16}},  // 17
    {  89,   7211, { 12,  11,  16}},  // 18
    {  93,   7931, { 12,  11,  16}},  // 19
    {  97,   8683, { 12,  11,  16}},  // 20
    { 101,   9252, { 12,  11,  16}},  // 21
    { 105,  10068, { 12,  11,  16}},  // 22
    { 109,  10916, { 12,  11,  16}},  // 23
    { 113,  11796, { 12,  11,  16}},  // 24
    { 117,  12708, { 12,  11,  16}},  // 25
    { 121,  13652, { 12,  11,  16}},  // 26
    { 125,  14628, { 14,  13,  16}},  // 27
    { 129,  15371, { 14,  13,  16}},  // 28
    { 133,  16411, { 14,  13,  16}},  // 29
    { 137,  17483, { 14,  13,  16}},  // 30
    { 141,  18587, { 14,  13,  16}},  // 31
    { 145,  19723, { 14,  13,  16}},  // 32
    { 149,  20891, { 14,  13,  16}},  // 33
    { 153,  22091, { 14,  13,  16}},  // 34
    { 157,  23008, { 14,  13,  16}},  // 35
    { 161,  24272, { 14,  13,  16}},  // 36
    { 165,  25568, { 14,  13,  16}},  // 37
    { 169,  26896, { 14,  13,  16}},  // 38
    { 173,  28256, { 14,  13,  16}},  // 39
    { 177,  29648, { 14,  13,  16}},  // 40
}};

constinit const std::array<std::array<int, kModeCount>, kLevelCount> maxCharactersV40 = {{
    // numeric  alphanumeric  byte
    {7089, 4296, 2953},  // L
    {5596, 3391, 2331},  // M
    {3993, 2420, 1663},  // Q
    {3057, 1852, 1273},  // H
}};
// clang-format on

// Row r, bit k = module at column offset k, 1 dark.
constinit const std::array<std::array<std::uint16_t, 9>, 4> functionPatterns = {{
    // Top-left finder, separator, format placeholders in row 8 and column 8.
    {templateRow("#######.#"), templateRow("#.....#.#"), templateRow("#.###.#.#"), templateRow("#.###.#.#"),
     templateRow("#.###.#.#"), templateRow("#.....#.#"), templateRow("#######.#"), templateRow("........#"),
     templateRow("#########")},
    // Bottom-left finder, separator above, dark module and column-8 placeholders.
    {templateRow("........#"), templateRow("#######.#"), templateRow("#.....#.#"), templateRow("#.###.#.#"),
     templateRow("#.###.#.#"), templateRow("#.###.#.#"), templateRow("#.....#.#"), templateRow("#######.#")},
    // Top-right finder, separator to its left and below, placeholders in the last row.
    {templateRow(".#######"), templateRow(".#.....#"), templateRow(".#.###.#"), templateRow(".#.###.#"),
     templateRow(".#.###.#"), templateRow(".#.....#"), templateRow(".#######"), templateRow("........"),
     templateRow("########")},
    // Alignment pattern.
    {templateRow("#####"), templateRow("#...#"), templateRow("#.#.#"), templateRow("#...#"), templateRow("#####")},
}};
constinit const std::array<int, 4> functionPatternRows = {9, 8, 9, 5};

static_assert(Version::kRows == 44 && kMaxSide == 4 * Version::kLastQr + 17);

}  // namespace tessaline::tables
