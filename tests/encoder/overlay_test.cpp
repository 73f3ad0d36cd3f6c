#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "tests/support/decode.h"

namespace tessaline {
namespace {

// A QRCode as Encode leaves it before the overlay step: the tilde pass has run
// over data and the symbol is side modules wide.
struct Prepared {
    QRCode qr;
    int quietZone;
    std::vector<std::uint8_t> matrix;

    Prepared(std::u16string_view data, int side, int q, std::uint8_t background) : quietZone(q) {
        EncodeWork work;
        qr.applyTilde(data, Mode::byte, work);
        qr.size = side;
        matrix.assign(static_cast<std::size_t>(side + 2 * q) * static_cast<std::size_t>(side + 2 * q), background);
        // The quiet zone stays light, as in a final matrix.
        for (int x = 0; x < side + 2 * q; ++x) {
            for (int y = 0; y < side + 2 * q; ++y) {
                if (x < q || y < q || x >= side + q || y >= side + q) at(x, y) = 0;
            }
        }
    }
    int full() const { return qr.size + 2 * quietZone; }
    std::uint8_t& at(int x, int y) { return matrix[static_cast<std::size_t>(x) * (qr.size + 2 * quietZone) + y]; }
    void draw() { qr.centerOverlay(matrix, quietZone); }

    // Rows of "#" (dark) and "." (light), top row first.
    std::vector<std::string> picture() {
        std::vector<std::string> rows;
        for (int y = 0; y < full(); ++y) {
            std::string row;
            for (int x = 0; x < full(); ++x) row.push_back(at(x, y) ? '#' : '.');
            rows.push_back(row);
        }
        return rows;
    }
};

TEST(CenterOverlay, DrawsRowsOverTheCentre) {
    // 8 x 8 outline over an all-dark version 1 symbol without quiet zone: columns
    // and rows 6 to 13, the light inside overwriting dark modules.
    Prepared outline(u"AB~CO88,FF818181818181FF", 21, 0, 1);
    outline.draw();
    const std::vector<std::string> expected = {
        "#####################", "#####################", "#####################", "#####################",
        "#####################", "#####################", "#####################", "#######......########",
        "#######......########", "#######......########", "#######......########", "#######......########",
        "#######......########", "#####################", "#####################", "#####################",
        "#####################", "#####################", "#####################", "#####################",
        "#####################",
    };
    EXPECT_EQ(outline.picture(), expected);

    // An asymmetric 5 x 3 bitmap in an 11-module symbol with one quiet module:
    // the odd differences (6 and 8) put it at column 1 + 3 and row 1 + 4; only
    // the first five bits of each row are drawn.
    Prepared small(u"AB~CO53,F888E0", 11, 1, 0);
    small.draw();
    const std::vector<std::string> expectedSmall = {
        ".............", ".............", ".............", ".............", ".............",
        "....#####....", "....#...#....", "....###......", ".............", ".............",
        ".............", ".............", ".............",
    };
    EXPECT_EQ(small.picture(), expectedSmall);
    EXPECT_EQ(small.qr.overlayRows, (std::vector<std::u16string>{u"11111000", u"10001000", u"11100000"}));
}

TEST(CenterOverlay, SizeTestAndFailures) {
    const std::u16string ffRows11 = [] {
        std::u16string hex;
        for (int k = 0; k < 11; ++k) hex += u"FFFF";
        return hex;
    }();
    enum Result { kDrawn, kNotDrawn, kFails };
    struct Case {
        std::u16string data;  // every drawn bit dark
        int side;
        int quietZone;
        Result result;
        int x0 = 0, y0 = 0, width = 0, height = 0;  // the dark rectangle when drawn
    };
    const Case cases[] = {
        {u"AB~CO22,F0F0", 21, 1, kDrawn, 10, 10, 2, 2},
        {u"AB~COBB," + ffRows11, 11, 1, kNotDrawn},
        {u"AB~COBB," + ffRows11, 13, 2, kDrawn, 3, 3, 11, 11},
        {u"AB~COZ1,FFFFFFFF", 21, 0, kNotDrawn},
        {u"AB~COZ1,FFFFFFFF", 37, 0, kFails},
        {u"AB~COX1,FFFFFFFF", 37, 0, kFails},                // width 33
        {u"AB~COW1,FFFFFFFF", 37, 0, kDrawn, 2, 18, 32, 1},  // width 32 fits a row
        // Only 0-9 and A-F, tested also when the overlay is too large to draw.
        {u"AB~CO22,f0f0", 21, 0, kFails},
        {u"AB~CO22,G0G0", 21, 0, kFails},
        {u"AB~COZ1,FFFFFFFG", 21, 0, kFails},
        // A width or height of 0 draws nothing, and the data is not tested.
        {u"AB~CO08,GGGGGGGGGGGGGGGG", 21, 0, kNotDrawn},
        {u"AB~CO80,", 21, 0, kNotDrawn},
        // Data left from an earlier escape, cut into rows of the current width.
        {u"AB~CO92,FFFFFFFFX~CO24,", 21, 0, kDrawn, 9, 8, 2, 4},
        {u"AB~CO13,FFFFFFX~CO92,", 21, 0, kFails},  // second row too short
        {u"AB~CO11,FFX~CO22,", 21, 0, kFails},      // second row missing
        // Two whole rows for a height of 1 fail even where nothing is drawn.
        {u"AB~CO18," + std::u16string(16, u'F') + u"X~COL1,", 21, 0, kFails},
    };
    for (const Case& c : cases) {
        Prepared p(c.data, c.side, c.quietZone, 0);
        if (c.result == kFails) {
            EXPECT_THROW(p.draw(), EncodingError) << std::string(c.data.begin(), c.data.end());
            continue;
        }
        EXPECT_NO_THROW(p.draw()) << std::string(c.data.begin(), c.data.end());
        for (int x = 0; x < p.full(); ++x) {
            for (int y = 0; y < p.full(); ++y) {
                const bool inside =
                    c.result == kDrawn && x >= c.x0 && x < c.x0 + c.width && y >= c.y0 && y < c.y0 + c.height;
                ASSERT_EQ(p.at(x, y), inside ? 1 : 0)
                    << std::string(c.data.begin(), c.data.end()) << " side " << c.side << " at " << x << "," << y;
            }
        }
    }
}

TEST(CenterOverlay, OverlaidSymbolStillDecodes) {
    // A 3 x 3 ring at level H: the symbol is the plain one but for the modules
    // under the overlay, and its error correction absorbs them.
    const std::u16string text = u"HELLO WORLD 12345";
    struct OverlayCase {
        std::u16string escape;
        int width, height;
        std::vector<std::string> rows;
        int version;  // smallest QR version asked for
    };
    const OverlayCase cases[] = {
        {u"~CO33,E0A0E0", 3, 3, {"###", "#.#", "###"}, 0},
        {u"~CO55,F8888888F8", 5, 5, {"#####", "#...#", "#...#", "#...#", "#####"}, 5},
    };
    for (const auto& c : cases) {
        QRCode plain;
        plain.Encode(text, true, -1, c.version, 1, true, 4);
        QRCode overlaid;
        overlaid.Encode(text + c.escape, true, -1, c.version, 1, true, 4);
        ASSERT_EQ(overlaid.size, plain.size);
        const int q = 4;
        const int side = plain.size - 2 * q;
        const int x0 = q + (side - c.width) / 2;
        const int y0 = q + (side - c.height) / 2;
        for (int x = 0; x < plain.size; ++x) {
            for (int y = 0; y < plain.size; ++y) {
                const bool inside = x >= x0 && x < x0 + c.width && y >= y0 && y < y0 + c.height;
                const int expected =
                    inside ? (c.rows[static_cast<std::size_t>(y - y0)][static_cast<std::size_t>(x - x0)] == '#')
                           : plain.module(x, y);
                ASSERT_EQ(overlaid.module(x, y), expected) << "at " << x << "," << y;
            }
        }
        const testing::Decoded decoded = testing::decodeMatrix(overlaid.matrix, overlaid.size);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.text, "HELLO WORLD 12345");
    }
}

}  // namespace
}  // namespace tessaline
