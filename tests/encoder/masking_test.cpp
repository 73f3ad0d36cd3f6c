#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/tables.h"
#include "tests/support/codes.h"

namespace tessaline {
namespace {

using namespace test_codes;

// --- A direct, slow transcription of the scoring rules, module by module
// through GetPattern, rows and columns as text of "0" and "1".

int slowLinePenalty(const std::u16string& line) {
    int penalty = 0;
    char16_t current = u'0';
    int run = 0;
    for (const char16_t c : line) {
        if (c == current) {
            ++run;
        } else {
            if (run > 5) penalty += run - 2;
            current = c;
            run = 1;
        }
    }
    if (run > 5) penalty += run - 2;

    const std::u16string padded = u"0000" + line + u"0000";
    for (auto at = padded.find(u"1011101"); at != std::u16string::npos; at = padded.find(u"1011101", at + 1)) {
        const int pos = static_cast<int>(at);
        if (QRCode::SafeSubstring(padded, pos - 4, 4) == u"0000" ||
            QRCode::SafeSubstring(padded, pos + 7, 4) == u"0000") {
            penalty += 40;
        }
    }
    return penalty;
}

int slowPenalty(const QRCode& qr, int k) {
    const int size = qr.size;
    int penalty = 0;
    int dark = 0;
    for (int y = 0; y < size; ++y) {
        std::u16string row;
        for (int x = 0; x < size; ++x) {
            row += qr.GetPattern(x, y, k) == 1 ? u'1' : u'0';
            if (x >= 1 && y >= 1) {
                const int a = qr.GetPattern(x - 1, y, k);
                if (a == qr.GetPattern(x, y, k) && a == qr.GetPattern(x - 1, y - 1, k) &&
                    a == qr.GetPattern(x, y - 1, k)) {
                    penalty += 3;
                }
            }
            dark += qr.GetPattern(x, y, k);
        }
        penalty += slowLinePenalty(row);
    }
    for (int x = 0; x < size; ++x) {
        std::u16string column;
        for (int y = 0; y < size; ++y) column += qr.GetPattern(x, y, k) == 1 ? u'1' : u'0';
        penalty += slowLinePenalty(column);
    }
    return penalty + 10 * std::abs(10 - 20 * dark / (size * size));
}

int slowMicroScore(const QRCode& qr, int k) {
    int bottom = 0;
    int right = 0;
    for (int i = 1; i < qr.size; ++i) {
        bottom += qr.GetPattern(i, qr.size - 1, k);
        right += qr.GetPattern(qr.size - 1, i, k);
    }
    return 17 - (16 * std::min(bottom, right) + std::max(bottom, right));
}

int slowChoice(const QRCode& qr) {
    int best = 1000000;
    int chosen = 0;
    for (int k = 0; k < (qr.version.isMicro() ? 4 : 8); ++k) {
        const int score = qr.version.isMicro() ? slowMicroScore(qr, k) : slowPenalty(qr, k);
        if (score < best) {
            best = score;
            chosen = k;
        }
    }
    return chosen;
}

// --- Fixtures.

// A QR-typed matrix of function modules only, from rows of '#' and '.'.
QRCode pictured(const std::vector<std::string>& rows) {
    QRCode qr;
    qr.version = qrVersion(1);
    qr.size = static_cast<int>(rows.size());
    qr.matrix.assign(static_cast<std::size_t>(qr.size) * qr.size, 2);
    for (int y = 0; y < qr.size; ++y) {
        for (int x = 0; x < qr.size; ++x) {
            if (rows[y][x] == '#') qr.matrix[static_cast<std::size_t>(x) * qr.size + y] = 3;
        }
    }
    return qr;
}

// Checkerboard of side n, dark where x + y is even, with the listed modules flipped.
std::vector<std::string> checkerboard(int n, const std::vector<std::pair<int, int>>& flips) {
    std::vector<std::string> rows(n, std::string(n, '.'));
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) rows[y][x] = (x + y) % 2 == 0 ? '#' : '.';
    }
    for (const auto& [x, y] : flips) rows[y][x] = rows[y][x] == '#' ? '.' : '#';
    return rows;
}

// A symbol with random codewords, a share `density` of them set bits.
QRCode randomSymbol(Version version, Level level, double density, std::mt19937& random) {
    QRCode qr;
    qr.version = version;
    qr.eccLevel = level;
    qr.size = tables::sideOf(version);
    std::bernoulli_distribution bit(density);
    std::vector<std::uint8_t> sequence(static_cast<std::size_t>(tables::totalCodewords(version)));
    for (auto& c : sequence) {
        for (int b = 0; b < 8; ++b) c = static_cast<std::uint8_t>(c << 1 | (bit(random) ? 1 : 0));
    }
    qr.placeModules(sequence, tables::dataCodewordsOf(version, level));
    return qr;
}

TEST(MaskPenalty, LineRules) {
    struct Case {
        std::u16string line;
        int penalty;
    };
    const Case cases[] = {
        {u"0101011111010", 0},    // a run of five adds nothing
        {u"01011111101", 4},      // six add 4
        {u"010111111101", 5},     // seven add 5
        {u"0000000000", 8},       // light runs count as well
        {u"1011101", 40},         // light padding on both sides counts once
        {u"10111010000", 40},     // padding before the line
        {u"01010101011101", 40},  // padding after the line
        {u"110111011", 0},        // no four light modules on either side
        {u"1011101111", 40},      // before it only the padding
        {u"10111011101", 80},     // overlapping occurrences, four apart
        {u"10111010111010", 80},  // the second one with light after it
        {u"0000001011101000000", 48},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slowLinePenalty(c.line), c.penalty) << std::string(c.line.begin(), c.line.end());

        // The line as every row of a square, and as every column: the fast
        // scorer agrees with the transcription.
        const int n = static_cast<int>(c.line.size());
        std::vector<std::string> rows(n), columns(n, std::string(n, '.'));
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                rows[y] += c.line[x] == u'1' ? '#' : '.';
                columns[y][x] = c.line[y] == u'1' ? '#' : '.';
            }
        }
        for (const auto& picture : {rows, columns}) {
            const QRCode qr = pictured(picture);
            EXPECT_EQ(qr.maskPenalty(0), slowPenalty(qr, 0)) << std::string(c.line.begin(), c.line.end());
        }
    }
}

TEST(MaskPenalty, WholeMatrices) {
    struct Case {
        const char* name;
        std::vector<std::string> picture;
        int penalty;
    };
    const Case cases[] = {
        // 42 rows and columns of 21 light (19 each), 400 blocks (3 each), no dark (100).
        {"all light", std::vector<std::string>(21, std::string(21, '.')), 42 * 19 + 400 * 3 + 100},
        {"checkerboard, 221 of 441 dark", checkerboard(21, {}), 0},
        // Balance alone: flips that lighten dark modules in distinct rows and
        // columns, or darken two corners, make no runs, blocks or patterns.
        {"47 % dark", checkerboard(10, {{0, 0}, {2, 2}, {4, 4}}), 10},
        {"42 % dark", checkerboard(10, {{0, 0}, {2, 2}, {4, 4}, {6, 6}, {8, 8}, {9, 1}, {7, 3}, {1, 9}}), 20},
        {"52 % dark", checkerboard(10, {{0, 9}, {9, 0}}), 0},
    };
    for (const auto& c : cases) {
        const QRCode qr = pictured(c.picture);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(qr.maskPenalty(k), c.penalty) << c.name << " mask " << k;
        }
        EXPECT_EQ(slowPenalty(qr, 0), c.penalty) << c.name;
    }
}

TEST(MaskPenalty, EqualsTheTranscriptionOnEverySymbol) {
    std::mt19937 random(18004);
    const double densities[] = {0.5, 0.3, 0.7};
    for (int v = 1; v <= 40; ++v) {
        for (const double density : densities) {
            const QRCode qr = randomSymbol(qrVersion(v), static_cast<Level>(v % 4), density, random);
            for (int k = 0; k < 8; ++k) {
                ASSERT_EQ(qr.maskPenalty(k), slowPenalty(qr, k))
                    << "version " << v << " density " << density << " mask " << k;
            }
            ASSERT_EQ(qr.chooseMask(true), slowChoice(qr)) << "version " << v << " density " << density;
        }
    }
}

TEST(MaskPenalty, EqualsTheTranscriptionOnArbitrarySquares) {
    // Sides across the word boundaries of the packed lines, random mixes of
    // function and data modules.
    std::mt19937 random(7);
    const int sides[] = {1, 2, 5, 6, 7, 11, 55, 56, 57, 63, 64, 65, 119, 120, 121, 128, 169, 177};
    for (const int side : sides) {
        QRCode qr;
        qr.version = qrVersion(1);
        qr.size = side;
        qr.matrix.resize(static_cast<std::size_t>(side) * side);
        for (auto& m : qr.matrix) m = static_cast<std::uint8_t>(random() % 4);
        for (int k = 0; k < 8; ++k) {
            ASSERT_EQ(qr.maskPenalty(k), slowPenalty(qr, k)) << "side " << side << " mask " << k;
        }
    }
}

TEST(GetPattern, FunctionModulesKeepTheirColourAndMasksInvertData) {
    std::mt19937 random(3);
    for (const Version v : {qrVersion(1), qrVersion(7), qrVersion(40), kM1, kM4}) {
        const QRCode qr = randomSymbol(v, L, 0.5, random);
        for (int k = 0; k < (v.isMicro() ? 4 : 8); ++k) {
            for (int x = 0; x < qr.size; ++x) {
                for (int y = 0; y < qr.size; ++y) {
                    const int m = qr.module(x, y);
                    if (m >= 2) {
                        ASSERT_EQ(qr.GetPattern(x, y, k), m - 2) << "version " << v << " mask " << k;
                    }
                }
            }
        }
    }

    // On an all-data matrix the masks are their own patterns: QR 1 inverts the
    // rows with even y, QR 2 the columns with x mod 3 = 0; Micro 0 to 3 are QR
    // 1, 4, 6 and 7.
    QRCode qr;
    qr.version = qrVersion(1);
    qr.size = 12;
    qr.matrix.assign(144, 0);
    QRCode micro = qr;
    micro.version = kM1;
    for (int x = 0; x < 12; ++x) {
        for (int y = 0; y < 12; ++y) {
            EXPECT_EQ(qr.GetPattern(x, y, 1), y % 2 == 0 ? 1 : 0);
            EXPECT_EQ(qr.GetPattern(x, y, 2), x % 3 == 0 ? 1 : 0);
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(micro.GetPattern(x, y, k), qr.GetPattern(x, y, tables::microMaskMap[k]));
            }
        }
    }
    // Data modules already dark turn light where the mask applies.
    std::fill(qr.matrix.begin(), qr.matrix.end(), 1);
    EXPECT_EQ(qr.GetPattern(0, 0, 0), 0);
    EXPECT_EQ(qr.GetPattern(1, 0, 0), 1);
}

TEST(MaskChoice, MicroScoresAndTies) {
    // An M1 matrix of light function modules, dark at (1..bottom, 10) and (10, 1..right).
    auto micro = [](int bottom, int right) {
        QRCode qr;
        qr.version = kM1;
        qr.size = 11;
        qr.matrix.assign(121, 2);
        for (int i = 1; i <= bottom; ++i) qr.matrix[static_cast<std::size_t>(i) * 11 + 10] = 3;
        for (int i = 1; i <= right; ++i) qr.matrix[static_cast<std::size_t>(10) * 11 + i] = 3;
        return qr;
    };
    struct Case {
        int bottom;
        int right;
        int score;
    };
    const Case cases[] = {{3, 5, -36}, {5, 3, -36}, {5, 5, -68}, {0, 0, 17}, {0, 9, 8}};
    for (const auto& c : cases) {
        const QRCode qr = micro(c.bottom, c.right);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(qr.microMaskScore(k), c.score) << c.bottom << " " << c.right;
    }

    // Equal scores keep the lowest mask; without the search the mask is 2.
    EXPECT_EQ(micro(5, 5).chooseMask(true), 0);
    EXPECT_EQ(pictured(checkerboard(21, {})).chooseMask(true), 0);
    EXPECT_EQ(micro(5, 5).chooseMask(false), 2);
    std::mt19937 random(11);
    for (const Version v : {qrVersion(1), qrVersion(40), kM1, kM4}) {
        EXPECT_EQ(randomSymbol(v, L, 0.5, random).chooseMask(false), 2);
    }

    // The bottom row and right column as data: the choice follows the scores.
    QRCode qr = micro(0, 0);
    for (int i = 1; i <= 10; ++i) {
        qr.matrix[static_cast<std::size_t>(i) * 11 + 10] = 0;
        qr.matrix[static_cast<std::size_t>(10) * 11 + i] = 0;
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(qr.microMaskScore(k), slowMicroScore(qr, k)) << "mask " << k;
    EXPECT_EQ(qr.chooseMask(true), slowChoice(qr));

    for (const Version v : {kM1, kM2, kM3, kM4}) {
        for (int trial = 0; trial < 20; ++trial) {
            const QRCode symbol = randomSymbol(v, L, 0.5, random);
            for (int k = 0; k < 4; ++k) ASSERT_EQ(symbol.microMaskScore(k), slowMicroScore(symbol, k));
            ASSERT_EQ(symbol.chooseMask(true), slowChoice(symbol)) << "version " << v;
        }
    }
}

}  // namespace
}  // namespace tessaline
