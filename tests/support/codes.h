/*
 * Gives test tables short constants for modes, levels and versions, and prints those values
 * readably in failure messages. The stream operators forward to the PrintTo overloads, so gtest's
 * own output and hand-built messages show the same text.
 */
#pragma once

// Short names for the encoder's codes in test tables, and how gtest prints them.

#include <array>
#include <ostream>

#include "encoder/symbol_codes.h"

namespace tessaline {

inline void PrintTo(Mode mode, std::ostream* os) {
    // Mode codes start at -1, so the index is shifted by one: code 0 lands on "numeric". A new
    // mode needs its name here in code order, or the lookup runs past the array.
    static constexpr const char* kNames[] = {"automatic", "numeric", "alphanumeric", "byte"};
    *os << kNames[static_cast<int>(mode) + 1];
}
inline void PrintTo(Level level, std::ostream* os) { *os << nameOf(level); }
inline void PrintTo(Version version, std::ostream* os) { *os << (version.isMicro() ? "M" : "") << version.number(); }
inline std::ostream& operator<<(std::ostream& os, Version version) {
    PrintTo(version, &os);
    return os;
}
inline std::ostream& operator<<(std::ostream& os, Mode mode) {
    PrintTo(mode, &os);
    return os;
}
inline std::ostream& operator<<(std::ostream& os, Level level) {
    PrintTo(level, &os);
    return os;
}

namespace test_codes {

inline constexpr Mode kAutomatic = Mode::automatic;
inline constexpr Mode kNumeric = Mode::numeric;
inline constexpr Mode kAlphanumeric = Mode::alphanumeric;
inline constexpr Mode kByte = Mode::byte;

inline constexpr Level L = Level::L;
inline constexpr Level M = Level::M;
inline constexpr Level Q = Level::Q;
inline constexpr Level H = Level::H;

inline constexpr Version kM1 = Version::micro(1);
inline constexpr Version kM2 = Version::micro(2);
inline constexpr Version kM3 = Version::micro(3);
inline constexpr Version kM4 = Version::micro(4);
constexpr Version qrVersion(int number) { return Version::qr(number); }

// M1 to M4, then QR 1 to 40.
inline constexpr std::array<Version, Version::kRows> kAllVersions = [] {
    // Micro versions fill the first slots and QR follows: with four micro sizes, M1 is at index 0,
    // QR 1 at 4 and QR 40 at 43.
    std::array<Version, Version::kRows> all{};
    for (int m = 1; m <= Version::kMicroCount; ++m) all[m - 1] = Version::micro(m);
    for (int v = 1; v <= Version::kLastQr; ++v) all[Version::kMicroCount + v - 1] = Version::qr(v);
    return all;
}();
inline constexpr std::array<Level, kLevelCount> kAllLevels = {Level::L, Level::M, Level::Q, Level::H};

// Version codes of Encode for M1 to M4 as the smallest symbol.
inline constexpr int kRequestM1 = codes::kVersionM1;
// Counting up from kVersionM1 relies on the micro codes being consecutive.
inline constexpr int kRequestM2 = codes::kVersionM1 + 1;
inline constexpr int kRequestM3 = codes::kVersionM1 + 2;
inline constexpr int kRequestM4 = codes::kVersionM4;

}  // namespace test_codes
}  // namespace tessaline
