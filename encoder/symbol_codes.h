#pragma once

// The encoder's own types for the segment mode, the error-correction level and
// the symbol version, and the integer codes of the public operations that map
// to them. Only Encode (and through it EncodeQR) reads those codes.

#include <cassert>
#include <compare>

namespace tessaline {

// Segment mode. automatic stands only for a request (or segmentMode) whose
// segments are chosen by content; every written segment has one of the others.
enum class Mode : int { automatic = -1, numeric = 0, alphanumeric = 1, byte = 2 };
inline constexpr int kModeCount = 3;

// Error-correction level, weakest first.
enum class Level : int { L = 0, M = 1, Q = 2, H = 3 };
inline constexpr int kLevelCount = 4;

// Row of a mode (never automatic) or of a level in the tables.
constexpr int indexOf(Mode mode) {
    assert(mode != Mode::automatic);
    return static_cast<int>(mode);
}
constexpr int indexOf(Level level) { return static_cast<int>(level); }
constexpr char nameOf(Level level) { return "LMQH"[indexOf(level)]; }

// A symbol version: Micro QR M1 to M4 or QR 1 to 40. Rows of the version
// tables run M1 0 to M4 3, then QR 1 4 to QR 40 43, so that a larger row is a
// larger symbol.
class Version {
public:
    static constexpr int kRows = 44;
    static constexpr int kMicroCount = 4;
    static constexpr int kLastQr = 40;

    constexpr Version() = default;  // QR version 1
    static constexpr Version micro(int m) {
        assert(m >= 1 && m <= kMicroCount);
        return Version(m - 1);
    }
    static constexpr Version qr(int number) {
        assert(number >= 1 && number <= kLastQr);
        return Version(number + kMicroCount - 1);
    }

    constexpr bool isMicro() const { return row_ < kMicroCount; }
    // 1 to 4 for M1 to M4, 1 to 40 for QR.
    constexpr int number() const { return isMicro() ? row_ + 1 : row_ - kMicroCount + 1; }
    constexpr int row() const { return row_; }
    constexpr bool isLast() const { return row_ == kRows - 1; }
    // The next larger symbol: M4 is followed by QR 1.
    constexpr Version next() const {
        assert(!isLast());
        return Version(row_ + 1);
    }

    constexpr auto operator<=>(const Version&) const = default;

private:
    constexpr explicit Version(int row) : row_(row) {}
    int row_ = kMicroCount;
};

// The integer codes that Encode and EncodeQR take, as the service passes them.
namespace codes {
inline constexpr int kModeAutomatic = -1;
inline constexpr int kModeNumeric = 0;
inline constexpr int kModeByte = 1;
inline constexpr int kModeAlphanumeric = 2;

inline constexpr int kLevelM = 0;
inline constexpr int kLevelH = 1;
inline constexpr int kLevelL = 2;
inline constexpr int kLevelQ = 3;

inline constexpr int kVersionAutomatic = 0;  // QR version 1 and up, never Micro QR
inline constexpr int kVersionM1 = -4;        // -4 to -1: M1 to M4 as the smallest symbol
inline constexpr int kVersionM4 = -1;
inline constexpr int kVersionMax = 40;
}  // namespace codes

// encodingMode: 0 numeric, 1 byte, 2 alphanumeric, anything else automatic.
constexpr Mode modeFromCode(int encodingMode) {
    switch (encodingMode) {
        case codes::kModeNumeric: return Mode::numeric;
        case codes::kModeByte: return Mode::byte;
        case codes::kModeAlphanumeric: return Mode::alphanumeric;
        default: return Mode::automatic;
    }
}

// errorCorrectionLevel: 1 H, 2 L, 3 Q, anything else (0 included) M.
constexpr Level levelFromCode(int errorCorrectionLevel) {
    switch (errorCorrectionLevel) {
        case codes::kLevelH: return Level::H;
        case codes::kLevelL: return Level::L;
        case codes::kLevelQ: return Level::Q;
        default: return Level::M;
    }
}

// The smallest symbol a version code allows: -4 to -1 M1 to M4, 0 (automatic)
// QR 1, 1 to 40 that QR version. The code must lie in -4..40.
constexpr Version smallestVersionFromCode(int version) {
    if (version < codes::kVersionAutomatic) return Version::micro(version - codes::kVersionM1 + 1);
    return Version::qr(version == codes::kVersionAutomatic ? 1 : version);
}
constexpr bool isVersionCode(int version) { return version >= codes::kVersionM1 && version <= codes::kVersionMax; }

}  // namespace tessaline
