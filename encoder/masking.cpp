// Data masks and the choice of the mask. QR masks are scored over rows and
// columns packed into 64-bit words, every rule evaluated on a whole line at once.
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "encoder/mask_patterns.h"
#include "encoder/qr_code.h"
#include "encoder/tables.h"

namespace tessaline {
namespace {

// A line (row or column) of up to 177 modules. Module m sits at bit m + kPad, so
// that the four light modules the finder-like rule adds before the line exist as
// bits too; the line needs width + 2 * kPad bits.
constexpr int kPad = 4;
using tables::kMaxSide;
constexpr int kMaxWords = (kMaxSide + 2 * kPad + 63) / 64;

// kRowMasks[k][r]: the modules that mask k inverts in a row y with y mod 12 = r,
// bits over x; kColumnMasks[k][r] the same for a column x with x mod 12 = r, bits
// over y.
using MaskLines = std::array<std::array<std::array<std::uint64_t, kMaxWords>, kMaskPeriod>, kQrMasks>;

constexpr MaskLines buildMaskLines(bool columns) {
    MaskLines lines{};
    for (int k = 0; k < kQrMasks; ++k) {
        for (int r = 0; r < kMaskPeriod; ++r) {
            for (int m = 0; m < kMaxSide; ++m) {
                const bool inverted = columns ? maskCondition(k, r, m) : maskCondition(k, m, r);
                if (inverted) {
                    const int bit = m + kPad;
                    lines[k][r][bit / 64] |= std::uint64_t{1} << (bit % 64);
                }
            }
        }
    }
    return lines;
}

constexpr MaskLines kRowMasks = buildMaskLines(false);
constexpr MaskLines kColumnMasks = buildMaskLines(true);

// Two masks are scored side by side: each word of a line is a pair of 64-bit
// lanes, one per mask (SSE2 on x86-64, plain pairs elsewhere).
using Pair = std::uint64_t __attribute__((vector_size(16)));

template <int W, typename T = std::uint64_t>
struct Line {
    std::array<T, W> w{};

    friend Line operator&(const Line& a, const Line& b) {
        Line r;
        for (int i = 0; i < W; ++i) r.w[i] = a.w[i] & b.w[i];
        return r;
    }
    friend Line operator|(const Line& a, const Line& b) {
        Line r;
        for (int i = 0; i < W; ++i) r.w[i] = a.w[i] | b.w[i];
        return r;
    }
    friend Line operator^(const Line& a, const Line& b) {
        Line r;
        for (int i = 0; i < W; ++i) r.w[i] = a.w[i] ^ b.w[i];
        return r;
    }
    Line operator~() const {
        Line r;
        for (int i = 0; i < W; ++i) r.w[i] = ~w[i];
        return r;
    }
    // Bit i of the result is bit i + s (s in 1..63); zeros enter at the top.
    Line down(int s) const {
        Line r;
        for (int i = 0; i < W; ++i) {
            r.w[i] = (w[i] >> s) | (i + 1 < W ? w[i + 1] << (64 - s) : T{});
        }
        return r;
    }
    // Bit i of the result is bit i - s (s in 1..63); zeros enter at the bottom.
    Line up(int s) const {
        Line r;
        for (int i = 0; i < W; ++i) {
            r.w[i] = (w[i] << s) | (i > 0 ? w[i - 1] >> (64 - s) : T{});
        }
        return r;
    }
    // Set bits per byte, summed over the words: every byte of the result is
    // at most 8 * W.
    T byteCounts() const {
        T sum{};
        for (int i = 0; i < W; ++i) {
            T x = w[i] - ((w[i] >> 1) & 0x5555555555555555u);
            x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
            sum += (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        }
        return sum;
    }
    void set(int bit) { w[bit / 64] |= std::uint64_t{1} << (bit % 64); }
};

// Byte counts as four 16-bit counts per lane.
template <typename T>
T widen(T byteCounts) {
    return (byteCounts & 0x00FF00FF00FF00FFu) + ((byteCounts >> 8) & 0x00FF00FF00FF00FFu);
}

// Sum of the four 16-bit counts of a lane.
int total16(std::uint64_t counts) {
    const std::uint64_t pairs = (counts & 0x0000FFFF0000FFFFu) + ((counts >> 16) & 0x0000FFFF0000FFFFu);
    return static_cast<int>((pairs & 0xFFFFFFFFu) + (pairs >> 32));
}

// The same line in both lanes.
template <int W>
Line<W, Pair> both(const Line<W>& line) {
    Line<W, Pair> out;
    for (int i = 0; i < W; ++i) out.w[i] = Pair{line.w[i], line.w[i]};
    return out;
}

template <int W>
Line<W, Pair> maskPair(const MaskLines& lines, int a, int b, int r) {
    Line<W, Pair> out;
    for (int i = 0; i < W; ++i) out.w[i] = Pair{lines[a][r][i], lines[b][r][i]};
    return out;
}

// Penalty points of one line, as byte counts: runs of six or more (run - 2
// each) into `runs`, finder-like patterns (40 points each) into `finders`.
// dark holds the line's dark modules only. A run adds at most one point per
// module, so runs stay at most 4 * 8 * W per byte.
template <int W, typename T>
void scoreLine(const Line<W, T>& dark, const Line<W, T>& valid6, T& runs, T& finders) {
    const Line<W, T> light = ~dark;  // the padding and everything beyond count as light

    // Runs: a6 marks the starts of six equal modules, dark or light; a run of
    // n >= 6 marks n - 5 starts, and its first mark adds the remaining 3.
    const Line<W, T> d2 = dark & dark.down(1);
    const Line<W, T> d4 = d2 & d2.down(2);
    const Line<W, T> l2 = light & light.down(1);
    const Line<W, T> l4 = l2 & l2.down(2);
    const Line<W, T> a6 = (d4 & d2.down(4)) | (l4 & l2.down(4) & valid6);
    const Line<W, T> firsts = a6 & ~a6.up(1);

    // Dark, light, three dark, light, dark starting at a bit, with four light
    // modules right before it or right after it.
    const Line<W, T> d3 = d2 & dark.down(2);
    const Line<W, T> finder =
        dark & light.down(1) & d3.down(2) & light.down(5) & dark.down(6) & (l4.up(4) | l4.down(7));
    runs = a6.byteCounts() + 3 * firsts.byteCounts();
    finders = finder.byteCounts();
}

// Bit i of the result is bit 0 of byte i of w.
std::uint64_t lowBitOfEachByte(std::uint64_t w) { return ((w & 0x0101010101010101u) * 0x0102040810204080u) >> 56; }

// Transposes a 64 x 64 bit block in place: bit c of a[r] trades places with bit r of a[c].
void transpose64(std::array<std::uint64_t, 64>& a) {
    std::uint64_t m = 0x00000000FFFFFFFFu;
    for (int j = 32; j != 0; j >>= 1, m ^= m << j) {
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const std::uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
            a[k] ^= t << j;
            a[k | j] ^= t;
        }
    }
}

// The working matrix as packed lines, and the penalty of a mask over them.
template <int W>
class MaskScorer {
public:
    // A square bit matrix: line i bit j. Lines and bits both carry the kPad offset.
    using Plane = std::array<Line<W>, 64 * W>;

    explicit MaskScorer(const QRCode& qr) : size_(qr.size) {
        static_assert(std::endian::native == std::endian::little);
        assert(size_ + 2 * kPad <= 64 * W && size_ <= kMaxSide);
        // Columns eight modules at a time: bit 0 of a module value is its colour,
        // bit 1 marks a function module.
        // The last group of a column reads on into the next column, or for the
        // last column into a copy of its end; the modules beyond are cut off.
        const std::uint8_t* modules = qr.matrix.data();
        const std::size_t end = qr.matrix.size();
        std::array<std::uint8_t, 16> tail{};
        const std::size_t tailStart = end >= 8 ? end - 8 : 0;
        std::memcpy(tail.data(), modules + tailStart, end - tailStart);
        const std::uint64_t lastGroup = (std::uint64_t{1} << (size_ - (size_ - 1) / 8 * 8)) - 1;
        for (int x = 0; x < size_; ++x) {
            Line<W>& dark = columnDark_[x + kPad];
            Line<W>& data = columnData_[x + kPad];
            for (int y = 0; y < size_; y += 8) {
                const std::size_t at = static_cast<std::size_t>(x) * size_ + y;
                std::uint64_t bytes;
                if (at + 8 <= end) {
                    std::memcpy(&bytes, modules + at, 8);
                } else {
                    std::memcpy(&bytes, tail.data() + (at - tailStart), 8);
                }
                const std::uint64_t present = y + 8 <= size_ ? 0xFF : lastGroup;
                insertByte(dark, y + kPad, lowBitOfEachByte(bytes) & present);
                insertByte(data, y + kPad, lowBitOfEachByte(~bytes >> 1) & present);
            }
        }
        transpose(columnDark_, rowDark_);
        transpose(columnData_, rowData_);
        for (int m = 0; m < size_; ++m) valid_.set(m + kPad);
        for (int m = 0; m + 6 <= size_; ++m) valid6_.set(m + kPad);
    }

    // Penalties of masks a and b, scored side by side.
    std::array<int, 2> penalties(int a, int b) const {
        // 16-bit counts per lane: per line at most 2 * 7 * 8 * W, over at most
        // 177 lines, stay below 65536.
        Pair rowRuns{}, rowFinders{}, darkCounts{}, columnRuns{}, columnFinders{};
        const Line<W, Pair> valid = both(valid_);
        const Line<W, Pair> valid6 = both(valid6_);
        Line<W, Pair> previous;
        for (int y = 0; y < size_; ++y) {
            const Line<W, Pair> dark =
                both(rowDark_[y + kPad]) ^ (both(rowData_[y + kPad]) & maskPair<W>(kRowMasks, a, b, y % kMaskPeriod));
            Pair runs, finders;
            scoreLine(dark, valid6, runs, finders);
            if (y > 0) {
                // 2 x 2 blocks of one colour: bit i covers modules i and i + 1 of both rows.
                const Line<W, Pair> bothDark = dark & previous;
                const Line<W, Pair> bothLight = ~(dark | previous) & valid;
                runs += 3 * ((bothDark & bothDark.down(1)) | (bothLight & bothLight.down(1))).byteCounts();
            }
            rowRuns += widen(runs);
            rowFinders += widen(finders);
            darkCounts += widen(dark.byteCounts());
            previous = dark;
        }
        for (int x = 0; x < size_; ++x) {
            const Line<W, Pair> dark = both(columnDark_[x + kPad]) ^
                                       (both(columnData_[x + kPad]) & maskPair<W>(kColumnMasks, a, b, x % kMaskPeriod));
            Pair runs, finders;
            scoreLine(dark, valid6, runs, finders);
            columnRuns += widen(runs);
            columnFinders += widen(finders);
        }
        std::array<int, 2> scores{};
        for (int lane = 0; lane < 2; ++lane) {
            const int share = 20 * total16(darkCounts[lane]) / (size_ * size_);
            scores[lane] = total16(rowRuns[lane]) + total16(columnRuns[lane]) +
                           40 * (total16(rowFinders[lane]) + total16(columnFinders[lane])) + 10 * std::abs(10 - share);
        }
        return scores;
    }

    int penalty(int k) const { return penalties(k, k)[0]; }

private:
    // Ors the eight bits of value into line from bit position `at` on.
    static void insertByte(Line<W>& line, int at, std::uint64_t value) {
        const int word = at / 64;
        const int shift = at % 64;
        line.w[word] |= value << shift;
        if (shift > 56) line.w[word + 1] |= value >> (64 - shift);
    }

    static void transpose(const Plane& from, Plane& to) {
        std::array<std::uint64_t, 64> block;
        for (int i = 0; i < W; ++i) {
            for (int j = 0; j < W; ++j) {
                for (int r = 0; r < 64; ++r) block[r] = from[64 * i + r].w[j];
                transpose64(block);
                for (int r = 0; r < 64; ++r) to[64 * j + r].w[i] = block[r];
            }
        }
    }

    int size_;
    Plane columnDark_{};
    Plane columnData_{};
    Plane rowDark_{};
    Plane rowData_{};
    Line<W> valid_;
    Line<W> valid6_;
};

// Runs f with a scorer of the narrowest width that holds the symbol's lines.
template <typename F>
auto withScorer(const QRCode& qr, F&& f) {
    const int bits = qr.size + 2 * kPad;
    if (bits <= 64) return f(MaskScorer<1>(qr));
    if (bits <= 128) return f(MaskScorer<2>(qr));
    return f(MaskScorer<3>(qr));
}

}  // namespace

int QRCode::GetPattern(int x, int y, int k) const {
    if (version.isMicro()) k = tables::microMaskMap[k];
    const int v = module(x, y);
    if (v >= 2) return v & 1;
    return maskCondition(k, x, y) ? 1 - v : v;
}

int QRCode::maskPenalty(int k) const {
    assert(!version.isMicro() && k >= 0 && k < kQrMasks);
    return withScorer(*this, [k](const auto& scorer) { return scorer.penalty(k); });
}

int QRCode::microMaskScore(int k) const {
    assert(version.isMicro() && k >= 0 && k < kMicroMasks);
    int bottom = 0;
    int right = 0;
    for (int i = 1; i < size; ++i) {
        bottom += GetPattern(i, size - 1, k);
        right += GetPattern(size - 1, i, k);
    }
    const int a = 1 - bottom;
    const int b = 1 - right;
    return a <= b ? 16 * b + a : 16 * a + b;
}

int QRCode::chooseMask(bool findBestMask) const {
    if (!findBestMask) return kFixedMask;
    int best = std::numeric_limits<int>::max();
    int chosen = 0;
    if (version.isMicro()) {
        for (int k = 0; k < kMicroMasks; ++k) {
            const int score = microMaskScore(k);
            if (score < best) {
                best = score;
                chosen = k;
            }
        }
        return chosen;
    }
    return withScorer(*this, [&](const auto& scorer) {
        for (int k = 0; k < kQrMasks; k += 2) {
            const std::array<int, 2> scores = scorer.penalties(k, k + 1);
            for (int j = 0; j < 2; ++j) {
                if (scores[j] < best) {
                    best = scores[j];
                    chosen = k + j;
                }
            }
        }
        return chosen;
    });
}

}  // namespace tessaline
