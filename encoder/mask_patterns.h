#pragma once

// The data mask patterns, shared by the mask choice and the final matrix.

namespace tessaline {

// Condition of QR mask pattern k (000 to 111) at column x, row y: the data
// module is inverted where it holds. Every pattern repeats after 12 rows and 12
// columns.
constexpr bool maskCondition(int k, int x, int y) {
    switch (k) {
        case 0: return (x + y) % 2 == 0;
        case 1: return y % 2 == 0;
        case 2: return x % 3 == 0;
        case 3: return (x + y) % 3 == 0;
        case 4: return (y / 2 + x / 3) % 2 == 0;
        case 5: return (x * y) % 2 + (x * y) % 3 == 0;
        case 6: return ((x * y) % 2 + (x * y) % 3) % 2 == 0;
        default: return ((x + y) % 2 + (x * y) % 3) % 2 == 0;
    }
}

inline constexpr int kMaskPeriod = 12;
inline constexpr int kQrMasks = 8;
inline constexpr int kMicroMasks = 4;
// The mask taken without a search: QR pattern 010, Micro QR mask 10.
inline constexpr int kFixedMask = 2;

}  // namespace tessaline
