#pragma once

// Read-only symbol tables, looked up through the encoder's types: a version by
// its row (M1 0 ... M4 3, QR 1 4 ... QR 40 43), a level and a mode by their
// index (L 0, M 1, Q 2, H 3; numeric 0, alphanumeric 1, byte 2).

#include <array>
#include <cstdint>
#include <string_view>

#include "encoder/symbol_codes.h"

namespace tessaline::tables {

inline constexpr int kEcEntries = kLevelCount * Version::kRows;

// Error-correction codewords per block, index level * 44 + version row; a Micro
// combination that does not exist holds kNoSuchLevel.
extern const std::array<int, kEcEntries> eccPerBlock;
// Reed-Solomon blocks, same index.
extern const std::array<int, kEcEntries> blockCount;
// Error-correction codewords of the whole symbol, same index.
extern const std::array<int, kEcEntries> eccTotal;

// Above every Micro version's total codewords, so that such a level leaves a
// negative data capacity and the version choice passes over it.
inline constexpr int kNoSuchLevel = 99;

struct VersionRow {
    int side;                               // modules per side
    int dataRegionBits;                     // total codewords = dataRegionBits / 8
    std::array<int, kModeCount> countBits;  // character-count bits by mode
};
extern const std::array<VersionRow, Version::kRows> versionInfo;

// Version-40 capacity in characters, [level][mode].
extern const std::array<std::array<int, kModeCount>, kLevelCount> maxCharactersV40;

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1 (0x11D) with alpha = 2: expTable[i] =
// alpha^i; logTable[expTable[i]] = i. expTable[255] and logTable[0], [256] are 0
// and never read.
inline constexpr int kFieldPolynomial = 0x11D;
inline constexpr std::array<int, 256> expTable = [] {
    std::array<int, 256> table{};
    int value = 1;
    for (int i = 0; i < 255; ++i) {
        table[i] = value;
        value <<= 1;
        if (value >= 256) value ^= kFieldPolynomial;
    }
    return table;
}();
inline constexpr std::array<int, 257> logTable = [] {
    std::array<int, 257> table{};
    for (int i = 0; i < 255; ++i) table[expTable[i]] = i;
    return table;
}();

// Finder and alignment templates: row r, bit k = the module at column offset k,
// 1 dark; a template is as wide as the bit length of its first row.
enum class Template { topLeftFinder, bottomLeftFinder, topRightFinder, alignment };
extern const std::array<std::array<std::uint16_t, 9>, 4> functionPatterns;
extern const std::array<int, 4> functionPatternRows;  // rows used in each template

inline constexpr std::array<int, Version::kMicroCount> microMaskMap = {1, 4, 6, 7};

inline constexpr std::array<std::u16string_view, 16> nibbleBits = {u"0000", u"0001", u"0010", u"0011", u"0100", u"0101",
                                                                   u"0110", u"0111", u"1000", u"1001", u"1010", u"1011",
                                                                   u"1100", u"1101", u"1110", u"1111"};

inline constexpr std::u16string_view digitSet = u"0123456789";
inline constexpr std::u16string_view alphanumericNonDigitSet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
inline constexpr std::u16string_view alphanumericSet = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
inline constexpr std::u16string_view base36Digits = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::u16string_view mod43Chars = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// Lookups by version, level and mode.
inline int eccIndex(Version version, Level level) { return indexOf(level) * Version::kRows + version.row(); }
inline int eccPerBlockOf(Version version, Level level) { return eccPerBlock[eccIndex(version, level)]; }
inline int blockCountOf(Version version, Level level) { return blockCount[eccIndex(version, level)]; }
inline int eccTotalOf(Version version, Level level) { return eccTotal[eccIndex(version, level)]; }
inline int sideOf(Version version) { return versionInfo[version.row()].side; }
inline int totalCodewords(Version version) { return versionInfo[version.row()].dataRegionBits / 8; }
inline int dataCodewordsOf(Version version, Level level) {
    return totalCodewords(version) - eccTotalOf(version, level);
}
inline int countBitsOf(Version version, Mode mode) { return versionInfo[version.row()].countBits[indexOf(mode)]; }
inline int maxCharactersV40Of(Level level, Mode mode) { return maxCharactersV40[indexOf(level)][indexOf(mode)]; }

// Hex characters per row of the centre overlay: 2 for a width of 0 to 8, 4 for
// 9 to 16, 6 for 17 to 24, 8 for 25 to 35.
inline int overlayCharsPerRow(int width) {
    if (width <= 8) return 2;
    if (width <= 16) return 4;
    if (width <= 24) return 6;
    return 8;
}

// The largest symbol's side: QR version 40.
inline constexpr int kMaxSide = 177;

}  // namespace tessaline::tables
