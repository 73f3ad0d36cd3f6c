/*
 * Checks the 1-bit BMP files made from a module matrix, first byte by byte through the render
 * functions and then as whole pictures through EncodeQR. The layout tests compute each expected
 * bit from the matrix, while the EncodeQR round trip reads the file back with readBmp and hands
 * the grey image to a decoder. Both rest on the same layout: 62 bytes of header and palette, rows
 * stored from the bottom up and padded to four bytes, then two zero bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/renderers.h"
#include "encoder/text_services.h"
#include "tests/support/decode.h"
#include "tests/support/picture.h"

namespace tessaline {
namespace {

using testing::picture;

// A size x size matrix with a fixed irregular pattern, dark runs of every length.
std::vector<std::uint8_t> scramble(int size) {
    std::vector<std::uint8_t> m(static_cast<std::size_t>(size) * size);
    // The seed depends on the size alone, so a failing pattern comes back on every run. Unsigned
    // arithmetic wraps at 32 bits by definition.
    std::uint32_t state = 12345u + static_cast<std::uint32_t>(size);
    for (auto& module : m) {
        state = state * 1103515245u + 12345u;
        // Takes the upper half of the state because the low bits of such a generator repeat after
        // short periods. About two modules in three come out dark.
        module = (state >> 16) % 3 != 0 ? 1 : 0;
    }
    return m;
}

// Starts from the last byte, the most significant one: 70 11 01 00 in hex reads as 0x11170, or
// 70000. A read past the end throws from at() instead of returning stray memory.
std::uint32_t readLE(const std::vector<std::uint8_t>& file, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | file.at(at + i);
    return v;
}

// Reads a 1-bit bottom-up BMP the way a viewer does: from its own header
// fields and palette, into an 8-bit grey image, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    // Row by row, width * height values, 0 for black up to 255 for white.
    std::vector<std::uint8_t> grey;
};

Image readBmp(const std::vector<std::uint8_t>& file) {
    Image image;
    // EXPECT is used since the ASSERT macros return without a value and cannot stand in a function
    // that returns an Image.
    EXPECT_EQ(file.at(0), 'B');
    EXPECT_EQ(file.at(1), 'M');
    const std::uint32_t offset = readLE(file, 10, 4);
    image.width = static_cast<int>(readLE(file, 18, 4));
    image.height = static_cast<int>(readLE(file, 22, 4));
    EXPECT_EQ(readLE(file, 28, 2), 1u) << "bits per pixel";
    // Rows are padded to whole groups of 32 bits: a width of 46 gives 77 / 32 = 2 groups, 8 bytes.
    const std::size_t stride = (static_cast<std::size_t>(image.width) + 31) / 32 * 4;
    const std::uint8_t palette[2] = {file.at(54 + 1), file.at(58 + 1)};  // green of entries 0 and 1
    image.grey.resize(static_cast<std::size_t>(image.width) * image.height);
    for (int row = 0; row < image.height; ++row) {
        // The first stored row is the bottom of the picture, so image row 0 is found height - 1
        // strides after the offset.
        const std::size_t stored = offset + static_cast<std::size_t>(image.height - 1 - row) * stride;
        for (int col = 0; col < image.width; ++col) {
            // The leftmost pixel is the highest bit of its byte: column 10 is bit 5 of byte 1.
            const int bit = file.at(stored + col / 8) >> (7 - col % 8) & 1;
            image.grey[static_cast<std::size_t>(row) * image.width + col] = palette[bit];
        }
    }
    return image;
}

TEST(BmpFile, LayoutOfListedSizes) {
    struct Case {
        int size;
        int moduleSize;
        std::size_t length;
        std::size_t stride;
    };
    // Each length is 62 + stride * side + 2. For size 23 at 2 pixels, the side is 46 and the
    // stride 8, so 62 + 368 + 2 = 432. Module size 0 leaves an image without pixels, 64 bytes in
    // all.
    const Case cases[] = {
        {23, 2, 432, 8}, {21, 8, 4096, 24}, {21, 32, 56512, 84}, {21, 1, 148, 4}, {21, 0, 64, 0}, {3, 3, 100, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " module " + std::to_string(c.moduleSize));
        const std::vector<std::uint8_t> matrix = scramble(c.size);
        const std::vector<std::uint8_t> file = render::bmpFile(matrix, c.size, c.moduleSize);
        ASSERT_EQ(file.size(), c.length);
        const std::uint32_t side = static_cast<std::uint32_t>(c.size * c.moduleSize);
        EXPECT_EQ(readLE(file, 2, 4), 0u) << "file size field";
        EXPECT_EQ(readLE(file, 10, 4), 62u);
        EXPECT_EQ(readLE(file, 18, 4), side);
        EXPECT_EQ(readLE(file, 22, 4), side);
        EXPECT_EQ(readLE(file, 34, 4), 0u) << "pixel data size field";
        EXPECT_EQ(file[file.size() - 2], 0);
        EXPECT_EQ(file[file.size() - 1], 0);

        // Every pixel against its module; every bit past the width is 0.
        const int w = static_cast<int>(side);
        // With module size 0 the width is 0 and the loop does not run, which also keeps the
        // divisions by moduleSize below from being reached.
        for (int row = 0; row < w; ++row) {
            const std::size_t stored = 62 + static_cast<std::size_t>(w - 1 - row) * c.stride;
            for (std::size_t bit = 0; bit < c.stride * 8; ++bit) {
                const int value = file[stored + bit / 8] >> (7 - bit % 8) & 1;
                // The matrix is indexed by column first: x * size + y. In the 3 by 3 case, pixel 7
                // of row 4 is module x = 2, y = 1, element 7. The width is tested first, so fill
                // bits do not index the matrix.
                const int expected =
                    static_cast<int>(bit) < w
                        ? matrix[static_cast<std::size_t>(bit / c.moduleSize) * c.size + row / c.moduleSize]
                        : 0;
                ASSERT_EQ(value, expected) << "pixel " << bit << " of image row " << row;
            }
        }
    }
}

TEST(BmpFile, HeaderBytes) {
    // Image of 2 x 2 pixels: one dark module at the top left of a 2-module matrix
    // drawn 1 pixel per module.
    const std::vector<std::uint8_t> matrix = picture({"#.", ".."});
    const std::vector<std::uint8_t> file = render::bmpFile(matrix, 2, 1);
    // The pixel offset 62 is 14 bytes of file header, 40 of image header and 8 of palette. A set
    // bit selects the second palette entry, black, so dark modules are ones. Each 2-pixel row
    // takes four bytes.
    const std::vector<std::uint8_t> expected = {
        0x42, 0x4D, 0,    0, 0, 0, 0, 0, 0,    0,    62, 0, 0,    0,           // file header
        40,   0,    0,    0, 2, 0, 0, 0, 2,    0,    0,  0, 1,    0,    1, 0,  // size, width, height, planes, bits
        0,    0,    0,    0, 0, 0, 0, 0, 0x25, 0x0E, 0,  0, 0x25, 0x0E, 0, 0,  // compression, data size, resolution
        0,    0,    0,    0, 0, 0, 0, 0,                                       // colours used, important
        0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0,                                       // palette: white, black
        0x00, 0,    0,    0,                                                   // bottom row: light
        0x80, 0,    0,    0,                                                   // top row: dark pixel first
        0,    0,
    };
    EXPECT_EQ(file, expected);
}

// 70000 is 0x11170; a field cut to 16 bits would hold 0x1170, or 4464. Only the header and stride
// are computed, so no image of that side is built. The stride is 70031 / 32 = 2188 groups of four
// bytes, 8752.
TEST(BmpFile, WidthFieldsAboveSixteenBits) {
    const auto header = render::bmpHeader(70000);
    const std::array<std::uint8_t, 8> fields = {0x70, 0x11, 0x01, 0x00, 0x70, 0x11, 0x01, 0x00};
    EXPECT_TRUE(std::equal(fields.begin(), fields.end(), header.begin() + 18));
    EXPECT_EQ(render::bmpStride(70000), 8752);
}

TEST(BmpFile, Bounds) {
    const std::vector<std::uint8_t> one = {1};
    // The largest side allowed, 16384, is accepted: 16384 / 8 = 2048 bytes per row with no fill.
    // One dark module covers it all, so both the first pixel byte and the last, just before the
    // two trailing zeros, are 0xFF.
    const std::vector<std::uint8_t> file = render::bmpFile(one, 1, QRCode::kMaxRasterSide);
    EXPECT_EQ(file.size(), 2048u * 16384u + 64u);
    EXPECT_EQ(file[62], 0xFF);
    EXPECT_EQ(file[file.size() - 3], 0xFF);

    struct Case {
        int size;
        int moduleSize;
        std::string named;
    };
    // The limit applies to the product: 128 * 129 = 16512 is too wide although neither factor is.
    // A negative module size is refused with its own value in the message.
    const Case failures[] = {{1, QRCode::kMaxRasterSide + 1, "16384"}, {128, 129, "16384"}, {1, -1, "-1"}};
    for (const Case& c : failures) {
        const std::vector<std::uint8_t> matrix(static_cast<std::size_t>(c.size) * c.size, 1);
        try {
            render::bmpFile(matrix, c.size, c.moduleSize);
            // Reached only if bmpFile returned; without it a missing exception would let the case
            // pass unnoticed.
            ADD_FAILURE() << "no failure for module size " << c.moduleSize;
        } catch (const EncodingError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

// Through Encode: the stored pixels, read back, decode to the original text.
TEST(BmpEncodeQR, DecodesToTheText) {
    struct Case {
        std::u16string data;
        std::string text;
        int version;
        int quietZone;
        int moduleSize;
    };
    const Case cases[] = {
        {u"HELLO WORLD", "HELLO WORLD", 0, 4, 3},
        {u"https://example.org/a?b=c", "https://example.org/a?b=c", 0, 2, 5},
        {u"0123456789012345678901234567890123456789", "0123456789012345678901234567890123456789", 7, 4, 2},
        {u"12345", "12345", -4, 2, 4},
    };
    const Culture invariant("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QRCode q;
        // The symbol keeps a pointer, so the culture has to stay alive as long as encoding uses
        // it; here it is declared outside the loop.
        q.culture = &invariant;
        const std::vector<std::uint8_t> file =
            q.EncodeQR(c.data, false, -1, c.version, 0, true, c.quietZone, c.moduleSize);
        // q.size counts the quiet zone on both sides, so multiplying by the module size gives the
        // full image width.
        ASSERT_EQ(q.size * c.moduleSize, static_cast<int>(readLE(file, 18, 4)));
        const Image image = readBmp(file);
        // With quiet zone q the first q x m pixels of every row are light.
        for (int row = 0; row < image.height; ++row) {
            for (int col = 0; col < c.quietZone * c.moduleSize; ++col) {
                ASSERT_EQ(image.grey[static_cast<std::size_t>(row) * image.width + col], 255);
            }
        }
        const testing::Decoded decoded = testing::decodeGrey(image.grey, image.width, image.height);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.text, c.text);
        // Of the versions listed only -4, a Micro symbol, is negative; 0 leaves the choice to the
        // encoder and is expected to give a full-size symbol.
        EXPECT_EQ(decoded.micro, c.version < 0);
    }
}

TEST(BmpEncodeQR, TopLeftModuleWithoutQuietZone) {
    QRCode q;
    const Culture invariant("");
    q.culture = &invariant;
    const std::vector<std::uint8_t> file = q.EncodeQR(u"A", false, -1, 1, 0, false, 0, 8);
    ASSERT_EQ(file.size(), 4096u);
    // The last stored row is the top of the image: the finder's 7 dark modules.
    const std::size_t top = 62 + 167 * 24;
    for (int b = 0; b < 7; ++b) EXPECT_EQ(file[top + b], 0xFF) << "byte " << b;
    // Byte 7 is the light separator column beside the finder.
    EXPECT_EQ(file[top + 7], 0x00);
    EXPECT_EQ(readLE(file, top + 21, 3), 0u) << "row fill";
    EXPECT_THROW(q.EncodeQR(u"A", false, -1, 1, 0, false, 0, -2), EncodingError);
    // 21 * 1000 = 21000 pixels exceeds the limit of 16384.
    EXPECT_THROW(q.EncodeQR(u"A", false, -1, 1, 0, false, 0, 1000), EncodingError);
}

}  // namespace
}  // namespace tessaline
