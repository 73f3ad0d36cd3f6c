/*
 * Checks where placeModules puts function patterns and codeword bits in QR and Micro QR symbols.
 * In the working matrix a data module holds 0 or 1 and a function module 2 or 3, light or dark, so
 * the tests tell the kinds apart by value. Symbols of zero codewords show layout, capacity and
 * fixed patterns, while a sequence with one set bit shows where that bit lands. The last test
 * compares random codewords with a separate cursor walk, which skips function modules and so
 * relies on the layout being right.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/tables.h"
#include "tests/support/codes.h"

namespace tessaline {
namespace {

using namespace test_codes;

struct Position {
    int x;
    int y;
    bool operator==(const Position&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Position& p) { return out << "(" << p.x << ", " << p.y << ")"; }

// A working matrix for version v at level L built from seq.
QRCode placed(Version version, const std::vector<std::uint8_t>& sequence, Level level = L) {
    // placeModules receives only the codewords and the number of data codewords, so version, level
    // and size must be in the object before the call.
    QRCode qr;
    qr.version = version;
    qr.eccLevel = level;
    qr.size = tables::sideOf(version);
    qr.placeModules(sequence, tables::dataCodewordsOf(version, level));
    return qr;
}

std::vector<std::uint8_t> zeros(Version version) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(tables::totalCodewords(version)), 0);
}

// '#' dark function module, '.' light function module, '-' data module.
std::vector<std::string> layout(const QRCode& qr) {
    std::vector<std::string> rows;
    for (int y = 0; y < qr.size; ++y) {
        std::string row;
        for (int x = 0; x < qr.size; ++x) {
            const int m = qr.module(x, y);
            row += m == 3 ? '#' : m == 2 ? '.' : '-';
        }
        rows.push_back(row);
    }
    return rows;
}

int dataModules(const QRCode& qr) {
    int n = 0;
    for (const auto v : qr.matrix) n += v < 2;
    return n;
}

TEST(Placement, FunctionLayoutOfVersion1AndMicro) {
    // placeModules is given no mask, so the format word cannot be known yet; its modules beside
    // the finders stand as dark function modules, as in row 8.
    const std::vector<std::string> version1 = {
        "#######.#----.#######",  //
        "#.....#.#----.#.....#",  //
        "#.###.#.#----.#.###.#",  //
        "#.###.#.#----.#.###.#",  //
        "#.###.#.#----.#.###.#",  //
        "#.....#.#----.#.....#",  //
        "#######.#.#.#.#######",  //
        "........#----........",  //
        "#########----########",  //
        "------.--------------",  //
        "------#--------------",  //
        "------.--------------",  //
        "------#--------------",  //
        "........#------------",  //
        "#######.#------------",  //
        "#.....#.#------------",  //
        "#.###.#.#------------",  //
        "#.###.#.#------------",  //
        "#.###.#.#------------",  //
        "#.....#.#------------",  //
        "#######.#------------",  //
    };
    EXPECT_EQ(layout(placed(qrVersion(1), zeros(qrVersion(1)))), version1);

    const std::vector<std::string> m2 = {
        "#######.#.#.#",  //
        "#.....#.#----",  //
        "#.###.#.#----",  //
        "#.###.#.#----",  //
        "#.###.#.#----",  //
        "#.....#.#----",  //
        "#######.#----",  //
        "........#----",  //
        "#########----",  //
        ".------------",  //
        "#------------",  //
        ".------------",  //
        "#------------",  //
    };
    EXPECT_EQ(layout(placed(kM2, zeros(kM2))), m2);
}

TEST(Placement, DataModulesMatchTheCodewordCapacity) {
    // QR: 8 x codewords + remainder bits (the data-region column); Micro: the
    // column less the 4 bits of the short codeword of M1 and M3, which are
    // counted as a whole codeword there.
    const int microModules[] = {36, 80, 132, 192};
    for (const Version v : kAllVersions) {
        const QRCode qr = placed(v, zeros(v));
        // row() indexes a separate table for each family. Of the Micro counts, 36 is 5 x 8 - 4 and
        // 132 is 17 x 8 - 4; 80 and 192 are whole codewords.
        const int expected = v.isMicro() ? microModules[v.row()] : tables::versionInfo[v.row()].dataRegionBits;
        EXPECT_EQ(dataModules(qr), expected) << "version " << v;
    }
}

TEST(Placement, AllOnesLeavesOnlyTheRemainderBitsLight) {
    for (const Version v : kAllVersions) {
        for (const Level level : kAllLevels) {
            if (tables::dataCodewordsOf(v, level) <= 0) continue;
            const QRCode qr = placed(v, std::vector<std::uint8_t>(tables::totalCodewords(v), 0xFF), level);
            // Each codeword bit is 1, so a data module that is still 0 received none. Version 2
            // has room for 359 bits and its 44 codewords fill 352, which leaves 7.
            int light = 0;
            for (const auto m : qr.matrix) light += m == 0;
            const int n = v.isMicro() ? 0 : v.number();
            int remainder = 0;
            if (n >= 2 && n <= 6) remainder = 7;
            if ((n >= 14 && n <= 20) || (n >= 28 && n <= 34)) remainder = 3;
            if (n >= 21 && n <= 27) remainder = 4;
            EXPECT_EQ(light, remainder) << "version " << v << " level " << level;
        }
    }
}

TEST(Placement, AlignmentCentres) {
    struct Case {
        int version;
        std::vector<int> centres;
    };
    const Case cases[] = {
        {2, {6, 18}},
        {6, {6, 34}},
        {7, {6, 22, 38}},
        {14, {6, 26, 46, 66}},
        {32, {6, 34, 60, 86, 112, 138}},
        {36, {6, 24, 50, 76, 102, 128, 154}},
        {40, {6, 30, 58, 86, 114, 142, 170}},
    };
    for (const auto& c : cases) {
        const QRCode qr = placed(qrVersion(c.version), zeros(qrVersion(c.version)));
        const int t = static_cast<int>(c.centres.size());
        for (int p = 0; p < t; ++p) {
            for (int q = 0; q < t; ++q) {
                // These three corners of the grid belong to the finders. Version 2, with centres 6
                // and 18, keeps only (18, 18).
                if ((p == 0 && q == 0) || (p == 0 && q == t - 1) || (p == t - 1 && q == 0)) continue;
                const int cx = c.centres[p];
                const int cy = c.centres[q];
                for (int dx = -2; dx <= 2; ++dx) {
                    for (int dy = -2; dy <= 2; ++dy) {
                        // The larger of the two distances numbers the square ring: 0 is the dark
                        // centre, 1 light, 2 the dark border. Offset (1, -2) gives 2 and so a dark
                        // module.
                        const int ring = std::max(std::abs(dx), std::abs(dy));
                        const int expected = ring == 1 ? 2 : 3;
                        ASSERT_EQ(qr.module(cx + dx, cy + dy), expected)
                            << "version " << c.version << " centre " << Position{cx, cy} << " offset "
                            << Position{dx, dy};
                    }
                }
            }
        }
    }
}

TEST(Placement, DarkModuleTimingAndVersionAreas) {
    for (const Version v : kAllVersions) {
        const QRCode qr = placed(v, zeros(v));
        if (v.isMicro()) {
            // Micro: timing on row 0 and column 0, no dark module.
            for (int i = 8; i < qr.size; ++i) {
                EXPECT_EQ(qr.module(i, 0), i % 2 == 0 ? 3 : 2) << "version " << v << " i " << i;
                EXPECT_EQ(qr.module(0, i), i % 2 == 0 ? 3 : 2) << "version " << v << " i " << i;
            }
            continue;
        }
        EXPECT_EQ(qr.module(8, qr.size - 8), 3) << "version " << v;
        EXPECT_EQ(qr.module(8, 6), 3) << "version " << v;
        EXPECT_EQ(qr.module(6, 8), 3) << "version " << v;
        // From version 7 on, alignment patterns also lie across the timing lines. Their centres
        // have even coordinates, so their colours fit the alternation and no position is exempt.
        for (int i = 8; i < qr.size - 8; ++i) {
            EXPECT_EQ(qr.module(i, 6), i % 2 == 0 ? 3 : 2) << "version " << v << " i " << i;
            EXPECT_EQ(qr.module(6, i), i % 2 == 0 ? 3 : 2) << "version " << v << " i " << i;
        }
        for (int i = 0; i < 18; ++i) {
            const int expected = v >= qrVersion(7) ? 2 : 0;
            // Bit 1 of the value is set for function modules of either colour, so the version word
            // does not matter here. In version 7, 45 modules wide, i = 17 is column 5, row 36; the
            // next line checks the mirrored place.
            EXPECT_EQ(qr.module(i / 3, qr.size - 11 + i % 3) & 2, expected) << "version " << v << " i " << i;
            EXPECT_EQ(qr.module(qr.size - 11 + i % 3, i / 3) & 2, expected) << "version " << v << " i " << i;
        }
    }
}

// The data module holding bit `bit` of the placed bit sequence.
Position whereBitLands(Version version, int bit) {
    std::vector<std::uint8_t> sequence = zeros(version);
    const int data = tables::dataCodewordsOf(version, L);
    int codeword = bit / 8;
    int offset = bit % 8;
    // M1 has 3 data codewords, so from bit 20 on the index skips the unused low half of the third
    // one: bit 35 counts as 39 and becomes the lowest bit of codeword 4, the last of the symbol.
    if ((version == kM1 || version == kM3) && bit >= 8 * (data - 1) + 4) {
        // The short codeword contributes four bits only.
        codeword = (bit + 4) / 8;
        offset = (bit + 4) % 8;
    }
    sequence[codeword] = static_cast<std::uint8_t>(0x80 >> offset);
    const QRCode qr = placed(version, sequence);
    for (int x = 0; x < qr.size; ++x) {
        for (int y = 0; y < qr.size; ++y) {
            if (qr.module(x, y) == 1) return {x, y};
        }
    }
    return {-1, -1};
}

TEST(Placement, WorkedPositions) {
    struct Case {
        Version version;
        int bit;
        Position at;
    };
    const Case cases[] = {
        {qrVersion(1), 0, {20, 20}}, {qrVersion(1), 1, {19, 20}},  {qrVersion(1), 2, {20, 19}},
        {qrVersion(1), 3, {19, 19}}, {qrVersion(1), 207, {0, 12}}, {kM1, 0, {10, 10}},
        {kM1, 35, {1, 9}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(whereBitLands(c.version, c.bit), c.at) << "version " << c.version << " bit " << c.bit;
    }
    // Left of the timing column version 1 starts at (5, 9), then (4, 9) and (5, 10).
    Position previous{};
    for (int bit = 0; bit < 208; ++bit) {
        const Position p = whereBitLands(qrVersion(1), bit);
        // The first hit left of column 6 marks the step over the timing column, so the bit before
        // it must lie in column 7.
        if (p.x < 6) {
            EXPECT_EQ(previous.x, 7);
            EXPECT_EQ(p, (Position{5, 9}));
            EXPECT_EQ(whereBitLands(qrVersion(1), bit + 1), (Position{4, 9}));
            EXPECT_EQ(whereBitLands(qrVersion(1), bit + 2), (Position{5, 10}));
            break;
        }
        previous = p;
    }
}

// The order of data modules walked by a cursor: from one column right of the
// bottom-right module, step left, and in every second column step back right
// and one row up or down.
std::vector<Position> cursorOrder(const QRCode& qr, int bits) {
    const int size = qr.size;
    const bool micro = qr.version.isMicro();
    int x = size;
    int y = size - 1;
    std::vector<Position> order;
    for (int b = 0; b < bits; ++b) {
        // Timing column 6 of a QR symbol shifts the column pairs: right of it they begin at an
        // even column, left of it at an odd one. s comes from the column of the previous bit, so
        // in version 1 the walk descends columns 6 and 5 to (5, 9) and only then shifts.
        const int s = !micro && x < 6 ? 1 : 0;
        while (true) {
            --x;
            if ((((x + 1) % 2) ^ s) == 1) {
                // Tells upward pairs from downward ones. In version 1, after (19, 20), x becomes
                // 18 and 21 - 18 = 3 has bit 1 set, so y falls to 19 and x returns to 20. At the
                // top edge the step back is not made, and column 18 opens the next pair.
                if (((size - x - s) & 2) != 0) {
                    if (y > 0) {
                        --y;
                        x += 2;
                    }
                } else if (y < size - 1) {
                    ++y;
                    x += 2;
                }
            }
            // Past the left edge no module remains; the short list then fails the caller's size
            // check.
            if (x < 0) return order;
            if (qr.module(x, y) < 2) break;
        }
        order.push_back({x, y});
    }
    return order;
}

TEST(Placement, ZigZagOrderMatchesTheCursorWalk) {
    std::mt19937 random(18004);
    for (const Version v : kAllVersions) {
        std::vector<std::uint8_t> sequence = zeros(v);
        for (auto& c : sequence) c = static_cast<std::uint8_t>(random());
        const int data = tables::dataCodewordsOf(v, L);
        const bool shortLast = v == kM1 || v == kM3;
        // The low half of this codeword is cleared here and left out of the expected bits, so the
        // error correction bits must follow straight after its high four.
        if (shortLast) sequence[data - 1] &= 0xF0;
        const QRCode qr = placed(v, sequence);

        std::vector<int> bits;
        for (int i = 0; i < static_cast<int>(sequence.size()); ++i) {
            const int lowest = shortLast && i == data - 1 ? 4 : 0;
            for (int b = 7; b >= lowest; --b) bits.push_back((sequence[i] >> b) & 1);
        }
        const std::vector<Position> order = cursorOrder(qr, static_cast<int>(bits.size()));
        // A mismatch has to end the test, since the loop below indexes order by the positions of
        // bits. Remainder modules are not compared.
        ASSERT_EQ(order.size(), bits.size()) << "version " << v;
        for (std::size_t j = 0; j < bits.size(); ++j) {
            ASSERT_EQ(qr.module(order[j].x, order[j].y), bits[j])
                << "version " << v << " bit " << j << " at " << order[j];
        }
    }
}

}  // namespace
}  // namespace tessaline
