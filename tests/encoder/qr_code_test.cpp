/*
 * Checks two static QRCode helpers at the edges of their arguments: one cuts text to the
 * characters that exist, the other makes a zero-filled grid or throws EncodingError.
 */
#include "encoder/qr_code.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(SafeSubstring, CutsToWhatExists) {
    struct Case {
        int start;
        int length;
        std::u16string expected;
    };
    // A negative start moves to 0 and leaves the length alone: {-2, 3} gives three characters, not
    // one.
    const Case cases[] = {
        {-2, 3, u"abc"}, {4, 10, u"ef"}, {6, 1, u""}, {2, 0, u""}, {2, -1, u""}, {0, 6, u"abcdef"}, {7, 2, u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QRCode::SafeSubstring(u"abcdef", c.start, c.length), c.expected)
            << "start " << c.start << " length " << c.length;
    }
    EXPECT_EQ(QRCode::SafeSubstring({}, 0, 5), u"");
    EXPECT_EQ(QRCode::SafeSubstring({}, -3, 0), u"");
}

TEST(ReturnRectangularIntArray, ShapesAndFailures) {
    EXPECT_EQ(QRCode::ReturnRectangularIntArray(3, 0), IntGrid(3));
    EXPECT_TRUE(QRCode::ReturnRectangularIntArray(0, 5).empty());
    // With no columns the negative second size is not an error, unlike (2, -1) below.
    EXPECT_TRUE(QRCode::ReturnRectangularIntArray(0, -5).empty());
    const IntGrid grid = QRCode::ReturnRectangularIntArray(21, 21);
    ASSERT_EQ(grid.size(), 21u);
    for (const auto& column : grid) EXPECT_EQ(column, std::vector<std::int32_t>(21, 0));
    EXPECT_THROW(QRCode::ReturnRectangularIntArray(-1, 3), EncodingError);
    EXPECT_THROW(QRCode::ReturnRectangularIntArray(2, -1), EncodingError);
}

}  // namespace
}  // namespace tessaline
