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

    // A template with its top-left corner at (left, top); every row is as wide
    // as the bit length of the first row.
    void drawTemplate(tables::Template which, int left, int top) {
        const auto t = static_cast<std::size_t>(which);
        const auto& rows = tables::functionPatterns[t];
        const int width = std::bit_width(static_cast<unsigned>(rows[0]));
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

// Timing patterns: row and column 6 in QR, row and column 0 in Micro; dark on even i.
void drawTimingPatterns(Builder& b, int size, bool micro) {
    const int timing = micro ? 0 : 6;
    for (int i = 8; i < size; ++i) {
        const auto value = static_cast<std::uint8_t>(i % 2 == 0 ? kDarkFunction : kLightFunction);
        b.set(i, timing, value);
        b.set(timing, i, value);
    }
}

// Version information areas (QR 7 and above), light until written: 6 x 3
// modules above the bottom-left finder and left of the top-right one.
void reserveVersionAreas(Builder& b, int size) {
    for (int i = 0; i < 18; ++i) {
        b.set(i / 3, size - 11 + i % 3, kLightFunction);
        b.set(size - 11 + i % 3, i / 3, kLightFunction);
    }
}

// Finders at three corners (one in Micro QR), alignment patterns at every
// other pair of centres.
void drawFindersAndAlignment(Builder& b, Version version, int size) {
    using tables::Template;
    b.drawTemplate(Template::topLeftFinder, 0, 0);
    if (version.isMicro()) return;
    std::array<int, 7> centres{};
    const int count = alignmentCentres(version.number(), centres);
    for (int p = 0; p < count; ++p) {
        for (int q = 0; q < count; ++q) {
            if (p == 0 && q == 0) continue;
            if (p == 0 && q == count - 1) {
                b.drawTemplate(Template::bottomLeftFinder, 0, size - 8);
            } else if (p == count - 1 && q == 0) {
                b.drawTemplate(Template::topRightFinder, size - 8, 0);
            } else if (version > Version::qr(1)) {
                b.drawTemplate(Template::alignment, centres[p] - 2, centres[q] - 2);
            }
        }
    }
}

// The codeword bits, most significant first, as one packed stream, zero-padded
// so that the remainder modules past its end read light.
struct CodewordStream {
    std::array<std::uint8_t, kMaxCodewords + kStreamPadding> bytes;
    std::size_t size = 0;  // bytes in use, padding included
    int bits = 0;          // codeword bits, padding excluded
};

// shortCodeword, or -1, gives only its four high bits: the last data codeword
// of M1 and M3.
void packStream(std::span<const std::uint8_t> sequence, int shortCodeword, CodewordStream& stream) {
    const int codewords = static_cast<int>(sequence.size());
    stream.size = static_cast<std::size_t>(codewords) + kStreamPadding;
    stream.bits = codewords * 8 - (shortCodeword >= 0 ? 4 : 0);
    if (shortCodeword < 0) {
        std::copy_n(sequence.begin(), codewords, stream.bytes.begin());
        std::fill_n(stream.bytes.begin() + codewords, kStreamPadding, 0);
        return;
    }
    std::fill_n(stream.bytes.begin(), stream.size, 0);
    int bit = 0;
    for (int i = 0; i < codewords; ++i) {
        for (int k = 7; k >= (i == shortCodeword ? 4 : 0); --k, ++bit) {
            stream.bytes[bit / 8] |= static_cast<std::uint8_t>(((sequence[i] >> k) & 1) << (7 - bit % 8));
        }
    }
}

// Column pairs from the right edge, the first upward, then alternating; QR
// skips the timing column 6. In each row the right module comes first. Free
// modules are 0 until placed; function modules are 2 or 3. The stream is read
// through a 64-bit buffer, its next bit at the top; eight rows of two free
// columns take 16 bits at once. Returns the stream bits taken.
std::size_t placeZigZag(std::uint8_t* const matrix, const int n, const bool micro, const CodewordStream& stream) {
    std::uint64_t buffer = 0;
    int buffered = 0;       // bits in the buffer
    std::size_t next = 0;   // next stream byte to buffer
    std::size_t taken = 0;  // bits taken from the buffer
    const auto refill = [&] {
        while (buffered <= 56) {
            assert(next < stream.size);
            buffer |= std::uint64_t{stream.bytes[next++]} << (56 - buffered);
            buffered += 8;
        }
    };
    bool upward = true;
    for (int right = n - 1; right >= 1; right -= 2) {
        if (!micro && right == 6) right = 5;
        std::uint8_t* const columns[2] = {matrix + static_cast<std::size_t>(right) * n,
                                          matrix + static_cast<std::size_t>(right - 1) * n};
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
                    taken += 16;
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
                const std::uint8_t here = column[y];
                const unsigned free = here < kLightFunction ? 1 : 0;
                column[y] = free != 0 ? static_cast<std::uint8_t>(buffer >> 63) : here;
                buffer <<= free;
                buffered -= static_cast<int>(free);
                taken += free;
            }
            ++step;
        }
        upward = !upward;
    }
    return taken;
}

}  // namespace

void QRCode::placeModules(std::span<const std::uint8_t> sequence, int dataCodewords) {
    static_assert(std::endian::native == std::endian::little);
    assert(size == tables::sideOf(version));
    assert(static_cast<int>(sequence.size()) == tables::totalCodewords(version));

    matrix.assign(static_cast<std::size_t>(size) * size, 0);
    Builder b(matrix, size);
    drawTimingPatterns(b, size, version.isMicro());
    if (version >= Version::qr(7)) reserveVersionAreas(b, size);
    drawFindersAndAlignment(b, version, size);

    CodewordStream stream;
    const int shortCodeword = version == Version::micro(1) || version == Version::micro(3) ? dataCodewords - 1 : -1;
    packStream(sequence.first(std::min<std::size_t>(sequence.size(), kMaxCodewords)), shortCodeword, stream);
    [[maybe_unused]] const std::size_t taken = placeZigZag(matrix.data(), size, version.isMicro(), stream);
    // Every codeword bit placed, and fewer than 8 remainder bits beyond them.
    assert(taken >= static_cast<std::size_t>(stream.bits));
    assert(taken < static_cast<std::size_t>(sequence.size()) * 8 + 8);
}

}  // namespace tessaline
