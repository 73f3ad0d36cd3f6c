// Working matrix: function patterns, reserved format and version areas, and the
// codeword bits along the two-column zig-zag.
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoder/qr_code.h"
#include "encoder/tables.h"

namespace tessaline {
namespace {

constexpr std::uint8_t kLightFunction = 2;
constexpr std::uint8_t kDarkFunction = 3;
constexpr int kMaxCodewords = 3706;  // version 40
constexpr int kStreamPadding = 16;   // zero bytes past the codewords: remainder bits and read-ahead

// The four bits of a byte at positions 0, 2, 4, 6 (position 0 the most
// significant), one per byte of the result, the first in the lowest byte;
// kOddBits the same for positions 1, 3, 5, 7.
constexpr std::array<std::uint32_t, 256> spreadBits(int first) {
    std::array<std::uint32_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        for (int i = 0; i < 4; ++i) {
            table[b] |= static_cast<std::uint32_t>((b >> (7 - first - 2 * i)) & 1) << (8 * i);
        }
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kEvenBits = spreadBits(0);
constexpr std::array<std::uint32_t, 256> kOddBits = spreadBits(1);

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
    static_assert(std::endian::native == std::endian::little);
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
    // holds only four bits. The bits go into one packed stream, zero-padded so
    // that the remainder modules past its end read light.
    const int total = tables::totalCodewords(version);
    assert(static_cast<int>(sequence.size()) == total);
    const int codewords = std::min(total, static_cast<int>(sequence.size()));
    const int shortCodeword = (version == -3 || version == -1) ? dataCodewords - 1 : -1;
    std::array<std::uint8_t, kMaxCodewords + kStreamPadding> stream;
    const std::size_t streamBytes = static_cast<std::size_t>(codewords) + kStreamPadding;
    if (shortCodeword < 0) {
        std::copy_n(sequence.begin(), codewords, stream.begin());
        std::fill_n(stream.begin() + codewords, kStreamPadding, 0);
    } else {
        std::fill_n(stream.begin(), streamBytes, 0);
        int bit = 0;
        for (int i = 0; i < codewords; ++i) {
            for (int k = 7; k >= (i == shortCodeword ? 4 : 0); --k, ++bit) {
                stream[bit / 8] |= static_cast<std::uint8_t>(((sequence[i] >> k) & 1) << (7 - bit % 8));
            }
        }
    }

    // The stream is read through a 64-bit buffer, its next bit at the top.
    std::uint64_t buffer = 0;
    int buffered = 0;         // bits in the buffer
    std::size_t next = 0;     // next stream byte to buffer
    std::size_t placed = 0;   // bits taken from the buffer
    const auto refill = [&] {
        while (buffered <= 56) {
            assert(next < streamBytes);
            buffer |= std::uint64_t{stream[next++]} << (56 - buffered);
            buffered += 8;
        }
    };

    // Column pairs from the right edge, the first upward, then alternating; QR
    // skips the timing column 6. In each row the right module comes first.
    // Eight rows of two free columns take 16 stream bits at once.
    const int n = size;  // a local: the byte stores below may not alias it
    bool upward = true;
    for (int right = n - 1; right >= 1; right -= 2) {
        if (!micro && right == 6) right = 5;
        std::uint8_t* const columns[2] = {matrix.data() + static_cast<std::size_t>(right) * n,
                                          matrix.data() + static_cast<std::size_t>(right - 1) * n};
        for (int step = 0; step < n;) {
            if (buffered < 16) refill();
            if (step + 8 <= n) {
                const int low = upward ? n - 8 - step : step;  // the lowest row index of the eight
                std::uint64_t rightModules, leftModules;
                std::memcpy(&rightModules, columns[0] + low, 8);
                std::memcpy(&leftModules, columns[1] + low, 8);
                if ((rightModules | leftModules) == 0) {
                    const auto chunk = static_cast<unsigned>(buffer >> 48);
                    buffer <<= 16;
                    buffered -= 16;
                    placed += 16;
                    // Byte i of a word is step i of the eight; upward, step 0 is the highest row.
                    std::uint64_t r = kEvenBits[chunk >> 8] | std::uint64_t{kEvenBits[chunk & 0xFF]} << 32;
                    std::uint64_t l = kOddBits[chunk >> 8] | std::uint64_t{kOddBits[chunk & 0xFF]} << 32;
                    if (upward) {
                        r = __builtin_bswap64(r);
                        l = __builtin_bswap64(l);
                    }
                    std::memcpy(columns[0] + low, &r, 8);
                    std::memcpy(columns[1] + low, &l, 8);
                    step += 8;
                    continue;
                }
            }
            const int y = upward ? n - 1 - step : step;
            for (std::uint8_t* column : columns) {
                // Free modules are 0 until placed; function modules are 2 or 3.
                const std::uint8_t here = column[y];
                const unsigned free = here < kLightFunction ? 1 : 0;
                column[y] = free != 0 ? static_cast<std::uint8_t>(buffer >> 63) : here;
                buffer <<= free;
                buffered -= static_cast<int>(free);
                placed += free;
            }
            ++step;
        }
        upward = !upward;
    }
    assert(placed >= static_cast<std::size_t>(codewords) * 8 - (shortCodeword >= 0 ? 4 : 0));
    assert(placed < static_cast<std::size_t>(codewords) * 8 + 8);
}

}  // namespace tessaline
