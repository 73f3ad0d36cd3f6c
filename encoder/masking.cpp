// Data masks and the choice of the mask. QR masks are scored over rows and
// columns packed into 64-bit words, every rule evaluated on a whole line at once.
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "encoder/qr_code.h"
#include "encoder/tables.h"

namespace tessaline {
namespace {

// Condition of QR mask pattern k (000 to 111) at column x, row y.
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

// A line (row or column) of up to 177 modules. Module m sits at bit m + kPad, so
// that the four light modules the finder-like rule adds before the line exist as
// bits too; the line needs width + 2 * kPad bits.
constexpr int kPad = 4;
constexpr int kMaxSide = 177;
constexpr int kMaxWords = (kMaxSide + 2 * kPad + 63) / 64;

// Every mask pattern repeats after 12 rows and 12 columns.
constexpr int kMaskPeriod = 12;

// kMaskLines[k][r]: the modules that mask k inverts in a row y with y mod 12 = r
// (bits over x) or, by the symmetry of the index, in a column x with
// x mod 12 = r (bits over y) when `columns` is true.
using MaskLines = std::array<std::array<std::array<std::uint64_t, kMaxWords>, kMaskPeriod>, 8>;

constexpr MaskLines buildMaskLines(bool columns) {
    MaskLines lines{};
    for (int k = 0; k < 8; ++k) {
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

template <int W>
struct Line {
    std::array<std::uint64_t, W> w{};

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
            r.w[i] = (w[i] >> s) | (i + 1 < W ? w[i + 1] << (64 - s) : 0);
        }
        return r;
    }
    // Bit i of the result is bit i - s (s in 1..63); zeros enter at the bottom.
    Line up(int s) const {
        Line r;
        for (int i = 0; i < W; ++i) {
            r.w[i] = (w[i] << s) | (i > 0 ? w[i - 1] >> (64 - s) : 0);
        }
        return r;
    }
    int count() const {
        int n = 0;
        for (int i = 0; i < W; ++i) n += std::popcount(w[i]);
        return n;
    }
    void set(int bit) { w[bit / 64] |= std::uint64_t{1} << (bit % 64); }
};

template <int W>
Line<W> maskLine(const MaskLines& lines, int k, int r) {
    Line<W> out;
    for (int i = 0; i < W; ++i) out.w[i] = lines[k][r][i];
    return out;
}

// Penalty points of one line for runs of six or more (run - 2 each) and for
// finder-like patterns (40 each). dark holds the line's dark modules only.
template <int W>
int linePenalty(const Line<W>& dark, const Line<W>& valid6) {
    const Line<W> light = ~dark;  // the padding and everything beyond count as light

    // Runs: a6 marks the starts of six equal modules; a run of n >= 6 marks n - 5
    // starts, and its first mark adds the remaining 3.
    auto runScore = [](const Line<W>& a6) { return a6.count() + 3 * (a6 & ~a6.up(1)).count(); };
    const Line<W> d2 = dark & dark.down(1);
    const Line<W> d4 = d2 & d2.down(2);
    const Line<W> l2 = light & light.down(1);
    const Line<W> l4 = l2 & l2.down(2);
    int score = runScore(d4 & d2.down(4)) + runScore(l4 & l2.down(4) & valid6);

    // Dark, light, three dark, light, dark starting at each bit, with four light
    // modules right before it or right after it.
    const Line<W> d3 = d2 & dark.down(2);
    const Line<W> finder = dark & light.down(1) & d3.down(2) & light.down(5) & dark.down(6);
    const Line<W> padded = l4.up(4) | l4.down(7);
    score += 40 * (finder & padded).count();
    return score;
}

template <int W>
class MaskScorer {
public:
    explicit MaskScorer(const QRCode& qr) : size_(qr.size) {
        assert(size_ + 2 * kPad <= 64 * W && size_ <= kMaxSide);
        for (int x = 0; x < size_; ++x) {
            const std::uint8_t* column = qr.matrix.data() + static_cast<std::size_t>(x) * size_;
            for (int y = 0; y < size_; ++y) {
                const std::uint8_t v = column[y];
                if (v & 1) {
                    rowDark_[y].set(x + kPad);
                    columnDark_[x].set(y + kPad);
                }
                if (v < 2) {
                    rowData_[y].set(x + kPad);
                    columnData_[x].set(y + kPad);
                }
            }
        }
        for (int m = 0; m < size_; ++m) valid_.set(m + kPad);
        for (int m = 0; m + 6 <= size_; ++m) valid6_.set(m + kPad);
    }

    int penalty(int k) const {
        int score = 0;
        int darkCount = 0;
        Line<W> previous;
        for (int y = 0; y < size_; ++y) {
            const Line<W> dark = rowDark_[y] ^ (rowData_[y] & maskLine<W>(kRowMasks, k, y % kMaskPeriod));
            score += linePenalty(dark, valid6_);
            darkCount += dark.count();
            if (y > 0) {
                // 2 x 2 blocks of one colour: bit i covers modules i and i + 1 of both rows.
                const Line<W> bothDark = dark & previous;
                const Line<W> bothLight = ~(dark | previous) & valid_;
                score += 3 * ((bothDark & bothDark.down(1)) | (bothLight & bothLight.down(1))).count();
            }
            previous = dark;
        }
        for (int x = 0; x < size_; ++x) {
            const Line<W> dark =
                columnDark_[x] ^ (columnData_[x] & maskLine<W>(kColumnMasks, k, x % kMaskPeriod));
            score += linePenalty(dark, valid6_);
        }
        const int share = 20 * darkCount / (size_ * size_);
        return score + 10 * std::abs(10 - share);
    }

private:
    int size_;
    std::array<Line<W>, kMaxSide> rowDark_{};
    std::array<Line<W>, kMaxSide> rowData_{};
    std::array<Line<W>, kMaxSide> columnDark_{};
    std::array<Line<W>, kMaxSide> columnData_{};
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
    if (version <= 0) k = tables::microMaskMap[k];
    const int v = module(x, y);
    if (v >= 2) return v & 1;
    return maskCondition(k, x, y) ? 1 - v : v;
}

int QRCode::maskPenalty(int k) const {
    assert(version >= 1 && k >= 0 && k < 8);
    return withScorer(*this, [k](const auto& scorer) { return scorer.penalty(k); });
}

int QRCode::microMaskScore(int k) const {
    assert(version <= 0 && k >= 0 && k < 4);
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
    if (!findBestMask) return 2;
    int best = 1000000;
    int chosen = 0;
    if (version <= 0) {
        for (int k = 0; k < 4; ++k) {
            const int score = microMaskScore(k);
            if (score < best) {
                best = score;
                chosen = k;
            }
        }
        return chosen;
    }
    return withScorer(*this, [&](const auto& scorer) {
        for (int k = 0; k < 8; ++k) {
            const int score = scorer.penalty(k);
            if (score < best) {
                best = score;
                chosen = k;
            }
        }
        return chosen;
    });
}

}  // namespace tessaline
