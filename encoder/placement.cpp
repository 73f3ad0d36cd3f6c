// Working matrix: function patterns, reserved format and version areas, and the
// codeword bits along the two-column zig-zag.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>

#include "encoder/qr_code.h"
#include "encoder/tables.h"

namespace tessaline {
namespace {

constexpr std::uint8_t kLightFunction = 2;
constexpr std::uint8_t kDarkFunction = 3;

// Alignment centres of a QR version on one axis, in increasing order: 6 first,
// size - 7 last, equally spaced by an even step below the last (26 for version
// 32, else 2 * ceil((2 * version + 2) / (count - 1))). Returns the count, 2 to 7.
int alignmentCentres(int version, std::array<int, 7>& centres) {
    const int side = 4 * version + 17;
    const int count = version < 7 ? 2 : version / 7 + 2;
    const int step = version == 32 ? 26 : 2 * ((2 * version + 2 + count - 2) / (count - 1));
    centres[0] = 6;
    for (int i = count - 1; i >= 1; --i) {
        centres[i] = side - 7 - (count - 1 - i) * step;
    }
    return count;
}

class Builder {
public:
    Builder(std::vector<std::uint8_t>& matrix, int size) : matrix_(matrix), size_(size) {}

    void set(int x, int y, std::uint8_t value) {
        assert(x >= 0 && x < size_ && y >= 0 && y < size_);
        matrix_[static_cast<std::size_t>(x) * size_ + y] = value;
    }

    // Template t with its top-left corner at (left, top); every row is as wide
    // as the bit length of the first row.
    void drawTemplate(int t, int left, int top) {
        const auto& rows = tables::functionPatterns[t];
        int width = 0;
        while ((rows[0] >> width) != 0) ++width;
        for (int r = 0; r < tables::functionPatternRows[t]; ++r) {
            for (int k = 0; k < width; ++k) {
                set(left + k, top + r, static_cast<std::uint8_t>(kLightFunction + ((rows[r] >> k) & 1)));
            }
        }
    }

private:
    std::vector<std::uint8_t>& matrix_;
    int size_;
};

}  // namespace

void QRCode::placeModules(std::span<const std::uint8_t> sequence, int dataCodewords) {
    assert(version >= -3 && version <= 40);
    assert(size == tables::sideOf(version));
    const bool micro = version <= 0;

    matrix.assign(static_cast<std::size_t>(size) * size, 0);
    Builder b(matrix, size);

    // Timing patterns: row and column 6 in QR, row and column 0 in Micro; dark on even i.
    const int timing = micro ? 0 : 6;
    for (int i = 8; i < size; ++i) {
        const auto value = static_cast<std::uint8_t>(i % 2 == 0 ? kDarkFunction : kLightFunction);
        b.set(i, timing, value);
        b.set(timing, i, value);
    }

    // Version information areas (QR 7 and above), light until written.
    if (version >= 7) {
        for (int i = 0; i < 18; ++i) {
            b.set(i / 3, size - 11 + i % 3, kLightFunction);
            b.set(size - 11 + i % 3, i / 3, kLightFunction);
        }
    }

    // Finders at three corners, alignment patterns at every other pair of centres.
    if (micro) {
        b.drawTemplate(0, 0, 0);
    } else {
        std::array<int, 7> centres{};
        const int count = alignmentCentres(version, centres);
        for (int p = 0; p < count; ++p) {
            for (int q = 0; q < count; ++q) {
                if (p == 0 && q == 0) {
                    b.drawTemplate(0, 0, 0);
                } else if (p == 0 && q == count - 1) {
                    b.drawTemplate(1, 0, size - 8);
                } else if (p == count - 1 && q == 0) {
                    b.drawTemplate(2, size - 8, 0);
                } else if (version > 1) {
                    b.drawTemplate(3, centres[p] - 2, centres[q] - 2);
                }
            }
        }
    }

    // Codeword bits, most significant first; the last data codeword of M1 and M3
    // holds only four bits.
    const int total = tables::totalCodewords(version);
    assert(static_cast<int>(sequence.size()) == total);
    const int codewords = std::min(total, static_cast<int>(sequence.size()));
    const int shortCodeword = (version == -3 || version == -1) ? dataCodewords - 1 : -1;
    int index = 0;
    unsigned current = 0;  // the codeword being placed, shifted left bit by bit
    int left = 0;          // its bits not yet placed

    // Column pairs from the right edge, the first upward, then alternating; QR
    // skips the timing column 6. In each row the right module comes first.
    bool upward = true;
    for (int right = size - 1; right >= 1 && (left > 0 || index < codewords); right -= 2) {
        if (!micro && right == 6) right = 5;
        std::uint8_t* columns[2] = {matrix.data() + static_cast<std::size_t>(right) * size,
                                    matrix.data() + static_cast<std::size_t>(right - 1) * size};
        for (int step = 0; step < size; ++step) {
            const int y = upward ? size - 1 - step : step;
            for (std::uint8_t* column : columns) {
                if (column[y] >= kLightFunction) continue;
                if (left == 0) {
                    if (index >= codewords) break;
                    current = sequence[index];
                    left = index == shortCodeword ? 4 : 8;
                    ++index;
                }
                current <<= 1;
                --left;
                column[y] = static_cast<std::uint8_t>((current >> 8) & 1);
            }
        }
        upward = !upward;
    }
    assert(index == codewords);
}

}  // namespace tessaline
