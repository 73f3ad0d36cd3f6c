#pragma once

// Read-only symbol tables. Versions are indexed by the internal version + 3
// (M1 0, M2 1, M3 2, M4 3, QR 1 at 4 ... QR 40 at 43); levels by the internal
// level (L 0, M 1, Q 2, H 3); modes by the internal mode (0 numeric,
// 1 alphanumeric, 2 byte).

#include <array>
#include <cstdint>
#include <string_view>

namespace tessaline::tables {

inline constexpr int kVersionRows = 44;

// Error-correction codewords per block, index level * 44 + version + 3; 99 marks
// a Micro combination that does not exist.
extern const std::array<int, 176> eccPerBlock;
// Reed-Solomon blocks, same index.
extern const std::array<int, 176> blockCount;
// Error-correction codewords of the whole symbol, same index.
extern const std::array<int, 176> eccTotal;
// 44 rows of 7 columns, index (version + 3) * 7 + column: side, data-region bits,
// (unused), character-count bits numeric / alphanumeric / byte / Kanji.
extern const std::array<int, 44 * 7> versionInfo;
// Version-40 capacity in characters, index level * 3 + mode.
extern const std::array<int, 12> maxCharactersV40;

// GF(256) over 0x11D with alpha = 2. expTable[255] and logTable[0], [256] are 0.
extern const std::array<int, 256> expTable;
extern const std::array<int, 257> logTable;

// Finder / alignment templates: row r, bit k = module at column offset k.
extern const std::array<std::array<int, 9>, 4> functionPatterns;
extern const std::array<int, 4> functionPatternRows;  // rows used in each template

inline constexpr std::array<int, 4> microMaskMap = {1, 4, 6, 7};

inline constexpr std::array<std::u16string_view, 16> nibbleBits = {
    u"0000", u"0001", u"0010", u"0011", u"0100", u"0101", u"0110", u"0111",
    u"1000", u"1001", u"1010", u"1011", u"1100", u"1101", u"1110", u"1111"};

inline constexpr std::u16string_view digitSet = u"0123456789";
inline constexpr std::u16string_view alphanumericNonDigitSet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
inline constexpr std::u16string_view alphanumericSet = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
inline constexpr std::u16string_view base36Digits = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::u16string_view mod43Chars = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// Shorthands over the tables above.
inline int tableIndex(int level, int version) { return level * kVersionRows + version + 3; }
inline int sideOf(int version) { return versionInfo[(version + 3) * 7]; }
inline int totalCodewords(int version) { return versionInfo[(version + 3) * 7 + 1] / 8; }
inline int dataCodewordsOf(int version, int level) {
    return totalCodewords(version) - eccTotal[tableIndex(level, version)];
}

}  // namespace tessaline::tables
