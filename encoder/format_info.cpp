// Format and version information, and the final matrix with its quiet zone.
#include <array>
#include <cassert>
#include <cstddef>
#include <string>

#include "encoder/mask_patterns.h"
#include "encoder/qr_code.h"
#include "encoder/tables.h"

namespace tessaline {
namespace {

// Generator polynomials of the BCH codes and the masks of the format word
// (ISO/IEC 18004, 7.9 and 7.10).
constexpr int kFormatGenerator = 0x537;    // x^10 + x^8 + x^5 + x^4 + x^2 + x + 1
constexpr int kVersionGenerator = 0x1F25;  // x^12 + x^11 + x^10 + x^9 + x^8 + x^5 + x^2 + 1
constexpr int kQrFormatMask = 0x5412;      // 101010000010010
constexpr int kMicroFormatMask = 0x4445;   // 100010001000101

// 15-bit format word: 5 data bits, the BCH (15, 5) remainder, then the symbol
// type's mask word.
int formatWord(int data, bool micro) {
    int r = data << 10;
    for (int i = 4; i >= 0; --i) {
        if (r >= (1 << (10 + i))) r ^= kFormatGenerator << i;
    }
    return ((data << 10) | r) ^ (micro ? kMicroFormatMask : kQrFormatMask);
}

// 18-bit version word: 6 version bits and the BCH (18, 6) remainder.
int versionWord(int version) {
    int r = version << 12;
    for (int i = 5; i >= 0; --i) {
        if (r >= (1 << (12 + i))) r ^= kVersionGenerator << i;
    }
    return (version << 12) | r;
}

using tables::kMaxSide;

// kMaskColumns[k][r][y]: 1 where mask k inverts row y of a column x with
// x mod 12 = r (every mask repeats after 12 columns).
using MaskColumns = std::array<std::array<std::array<std::uint8_t, kMaxSide>, kMaskPeriod>, kQrMasks>;
constexpr MaskColumns kMaskColumns = [] {
    MaskColumns columns{};
    for (int k = 0; k < kQrMasks; ++k) {
        for (int r = 0; r < kMaskPeriod; ++r) {
            for (int y = 0; y < kMaxSide; ++y) columns[k][r][y] = maskCondition(k, r, y) ? 1 : 0;
        }
    }
    return columns;
}();

}  // namespace

std::vector<std::uint8_t> QRCode::finishMatrix(int mask, int quietZone) {
    if (quietZone < 0) {
        throw EncodingError("quiet zone " + std::to_string(quietZone) + " is negative; it must be 0 or more modules");
    }
    if (quietZone > kMaxQuietZone) {
        throw EncodingError("quiet zone " + std::to_string(quietZone) + " is above the limit of " +
                            std::to_string(kMaxQuietZone) + " modules");
    }
    assert(static_cast<std::size_t>(size) * size == matrix.size());
    auto put = [this](int x, int y, int bit) {
        matrix[static_cast<std::size_t>(x) * size + y] = static_cast<std::uint8_t>(2 + bit);
    };

    const bool micro = version.isMicro();
    if (micro) {
        // Symbol number: 0 for M1, 2 * m + level - 3 for Mm (m 2 to 4).
        const int m = version.number();
        const int symbol = m == 1 ? 0 : 2 * m + indexOf(eccLevel) - 3;
        const int word = formatWord(4 * symbol + mask, true);
        for (int i = 0; i < 8; ++i) put(8, i + 1, (word >> i) & 1);
        for (int i = 8; i < 15; ++i) put(15 - i, 8, (word >> i) & 1);
    } else {
        // Level indicator L 01, M 00, Q 11, H 10.
        const int indicator = (5 - indexOf(eccLevel)) % 4;
        const int word = formatWord(8 * indicator + mask, false);
        for (int i = 0; i < 15; ++i) {
            const int bit = (word >> i) & 1;
            if (i < 6) {
                put(8, i, bit);
            } else if (i < 8) {
                put(8, i + 1, bit);
            } else if (i == 8) {
                put(7, 8, bit);
            } else {
                put(14 - i, 8, bit);
            }
            if (i < 8) {
                put(size - 1 - i, 8, bit);
            } else {
                put(8, size - 15 + i, bit);
            }
        }
        if (version >= Version::qr(7)) {
            const int word7 = versionWord(version.number());
            for (int i = 0; i < 18; ++i) {
                const int bit = (word7 >> i) & 1;
                put(i / 3, size - 11 + i % 3, bit);
                put(size - 11 + i % 3, i / 3, bit);
            }
        }
    }

    // The masked symbol, function modules with their own colour, inside a light
    // quiet zone.
    const int pattern = micro ? tables::microMaskMap[mask] : mask;
    const int n = size;  // a local: the byte stores below may not alias it
    const int side = n + 2 * quietZone;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(side) * side, 0);
    for (int x = 0; x < n; ++x) {
        const std::uint8_t* from = matrix.data() + static_cast<std::size_t>(x) * n;
        const std::uint8_t* invert = kMaskColumns[pattern][x % kMaskPeriod].data();
        std::uint8_t* to = out.data() + static_cast<std::size_t>(x + quietZone) * side + quietZone;
        for (int y = 0; y < n; ++y) {
            // Bit 1 marks a function module, which keeps its colour.
            to[y] = static_cast<std::uint8_t>((from[y] ^ (invert[y] & ~(from[y] >> 1))) & 1);
        }
    }
    return out;
}

}  // namespace tessaline
