// The raster path: BMP in, turned, PNG / GIF / JPEG out, each file read back
// with its own library and compared pixel by pixel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoding_error.h"
#include "encoder/qr_code.h"
#include "encoder/text_services.h"
#include "service/imaging/raster_conversion.h"
#include "tests/service/support/image_readers.h"
#include "tests/support/decode.h"

namespace tessaline {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Picture = std::vector<std::string>;  // rows of '#' dark and '.' light

// --- A BMP writer of the test's own: 62-byte headers with a white / black
// palette, rows bottom-up padded to 4 bytes, two zero bytes at the end.

void put16(Bytes& b, std::size_t at, unsigned v) {
    // Stores the low byte first, as BMP fields require. There is no bounds check: at + 1 must lie
    // inside b.
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Low byte first again, so 62 becomes 3E 00 00 00. Negative sizes are passed as their two's
// complement: -21 is stored as EB FF FF FF.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The callback gets coordinates counted from the top left and is called once per pixel, rows from
// the top and left to right. Callers that draw random pixels inside the callback rely on that.
Bytes makeBmp(int width, int height, const std::function<bool(int, int)>& dark) {
    // Rounds the row up to whole 32-bit words: 15 pixels give 46 / 32 = 1 word or 4 bytes, 33
    // pixels give 64 / 32 = 2 words or 8 bytes.
    const std::size_t stride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
    // Starting from zeros settles much of the file: light pixels, row padding, no compression, and
    // the black second palette entry. The file size field at offset 2 stays 0 as well.
    Bytes b(62 + stride * height + 2, 0);
    b[0] = 'B';
    b[1] = 'M';
    // The offsets are those of the BMP headers: 10 holds the start of the pixels, 14 the size of
    // the information header, 18 the width, 22 the height, 26 the planes, 28 the bits per pixel.
    // The damage cases further down overwrite these same places.
    put32(b, 10, 62);
    put32(b, 14, 40);
    put32(b, 18, static_cast<std::uint32_t>(width));
    put32(b, 22, static_cast<std::uint32_t>(height));
    put16(b, 26, 1);
    put16(b, 28, 1);
    put32(b, 38, 3621);
    put32(b, 42, 3621);
    // Palette entry 0 becomes white and entry 1 at 58 stays black, so a set bit means a dark
    // pixel.
    b[54] = b[55] = b[56] = 0xFF;
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom-up: with a height of 21, y = 0 goes to stored row 20 and y = 20
        // to stored row 0.
        std::uint8_t* row = &b[62 + stride * (height - 1 - y)];
        // The leftmost pixel is the highest bit of its byte: x = 10 lands in byte 1 with 0x80 >> 2
        // = 0x20.
        for (int x = 0; x < width; ++x)
            if (dark(x, y)) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    return b;
}

// Draws each character as a square of moduleSize pixels; with 3, pixel 7 belongs to character 7 /
// 3 = 2. The number of rows serves as the width too, so the picture must be square.
Bytes makeBmp(const Picture& picture, int moduleSize) {
    const int n = static_cast<int>(picture.size());
    return makeBmp(n * moduleSize, n * moduleSize,
                   [&](int x, int y) { return picture[y / moduleSize][x / moduleSize] == '#'; });
}

using testing::GreyImage;

// The content type chooses the reader, so an image labelled as the wrong format fails to read
// back.
GreyImage readBack(const RasterImage& image) { return testing::readImage(image.contentType, image.bytes); }

// Dark pixels of an image as a picture, one character per pixel; JPEG greys
// are split at the middle.
Picture darkPixels(const GreyImage& image) {
    Picture rows(image.height, std::string(image.width, '.'));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.at(x, y) < 128) rows[y][x] = '#';
    return rows;
}

// Enlarges a picture in both directions: "#." times 2 becomes two rows of "##..". The result has
// the form darkPixels returns, so the two can be compared directly.
Picture scaled(const Picture& picture, int moduleSize) {
    Picture rows;
    for (const std::string& line : picture) {
        std::string wide;
        for (char c : line) wide.append(moduleSize, c);
        for (int i = 0; i < moduleSize; ++i) rows.push_back(wide);
    }
    return rows;
}

// --- Formats and angles.

// A pattern without symmetry, so every turn is told apart; 5 modules of 3
// pixels leave the rows 15 bits long, short of whole bytes.
const Picture kPattern = {
    "##.#.", "#....", ".#..#", "...##", "#.#..",
};

// Turned clockwise: the top row "##.#." of the pattern is now the right column, read downwards.
const Picture kTurned90 = {
    "#..##", "..#.#", "#....", ".#..#", ".##..",
};

// Rows in reverse order, each read backwards: the last row "#.#.." comes first as "..#.#".
const Picture kTurned180 = {
    "..#.#", "##...", "#..#.", "....#", ".#.##",
};

// Three quarters clockwise: the top row "##.#." is now the left column, read upwards.
const Picture kTurned270 = {
    "..##.", "#..#.", "....#", "#.#..", "##..#",
};

TEST(RasterConversion, EveryFormatAndAngleShowsTheTurnedPattern) {
    struct Form {
        const char16_t* word;
        const char* contentType;
    };
    // Both JPEG spellings lead to the same type. "PNGX" and the empty word are not formats, and
    // both fall back to PNG instead of failing.
    const Form forms[] = {
        {u"PNG", "image/png"},   {u"GIF", "image/gif"},  {u"JPG", "image/jpeg"},
        {u"JPEG", "image/jpeg"}, {u"PNGX", "image/png"}, {u"", "image/png"},
    };
    struct Turn {
        int degrees;
        const Picture* expected;
    };
    const Turn turns[] = {{0, &kPattern}, {90, &kTurned90}, {180, &kTurned180}, {270, &kTurned270}};
    constexpr int kModule = 3;
    const Bytes bmp = makeBmp(kPattern, kModule);
    for (const Form& form : forms) {
        for (const Turn& turn : turns) {
            SCOPED_TRACE(::testing::Message()
                         << "form " << std::string(form.contentType) << " word length "
                         << std::u16string_view(form.word).size() << ", " << turn.degrees << " degrees");
            const RasterImage image = convertRaster(bmp, form.word, turn.degrees);
            EXPECT_STREQ(image.contentType, form.contentType);
            const std::string type = image.contentType;
            if (type == "image/png") {
                ASSERT_GT(image.bytes.size(), 26u);
                // In a PNG the 8-byte signature, the 8 bytes of chunk length and name, and the 8
                // bytes of width and height put the bit depth at 24 and the colour type at 25.
                EXPECT_EQ(image.bytes[24], 1) << "bit depth";
                EXPECT_EQ(image.bytes[25], 0) << "colour type grey";
            } else if (type == "image/gif") {
                ASSERT_GT(image.bytes.size(), 11u);
                // Byte 10 follows the 6-byte GIF signature and the 4 bytes of width and height.
                // Bit 0x80 announces a global palette; the low three bits hold its size as 2 to
                // the power of (value + 1), so 0 means 2 colours.
                EXPECT_EQ(image.bytes[10] & 0x87, 0x80) << "a global palette of 2 colours";
            }
            const GreyImage grey = readBack(image);
            ASSERT_EQ(grey.error, "");
            EXPECT_EQ(darkPixels(grey), scaled(*turn.expected, kModule));
        }
    }
}

TEST(RasterConversion, JpgAndJpegGiveTheSameFile) {
    const Bytes bmp = makeBmp(kPattern, 4);
    // Whole files are compared, so not even a byte of metadata may depend on which spelling was
    // used.
    EXPECT_EQ(convertRaster(bmp, u"JPG", 90).bytes, convertRaster(bmp, u"JPEG", 90).bytes);
}

// Bit-level turning is checked against the pixel mapping on random images of
// widths around byte boundaries, and on images that are not square.
TEST(RasterConversion, TurnsMovePixelsAsTheMappingSays) {
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{1, 1},   {7, 7},   {8, 8},   {9, 9},   {15, 15}, {16, 16}, {17, 17},
                          {31, 31}, {33, 33}, {64, 64}, {65, 65}, {13, 5},  {5, 70},  {40, 9}};
    // The fixed seed yields the same images on every run, so a failure can be repeated.
    std::mt19937 random(18004);
    for (const Size& size : sizes) {
        const int w = size.width, h = size.height;
        // The pixels are kept, not drawn afresh, because they are needed again as the reference
        // for all four angles.
        std::vector<char> dark(static_cast<std::size_t>(w) * h);
        for (char& d : dark) d = static_cast<char>(random() & 1);
        const auto darkAt = [&](int x, int y) { return dark[static_cast<std::size_t>(y) * w + x] != 0; };
        const Bytes bmp = makeBmp(w, h, darkAt);
        for (int degrees : {0, 90, 180, 270}) {
            SCOPED_TRACE(::testing::Message() << w << " x " << h << ", " << degrees << " degrees");
            const GreyImage out = testing::readPng(convertRaster(bmp, u"PNG", degrees).bytes);
            ASSERT_EQ(out.error, "");
            const bool quarter = degrees == 90 || degrees == 270;
            // A quarter turn swaps the sides: 13 x 5 becomes 5 x 13. Both sizes are asserted
            // first, because the loop below reads pixels at turned positions that would lie
            // outside an image of the wrong shape.
            ASSERT_EQ(out.width, quarter ? h : w);
            ASSERT_EQ(out.height, quarter ? w : h);
            // Mismatches are counted and reported once per image, which keeps a wrong turn from
            // printing thousands of failures.
            int wrong = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // Where the source pixel (x, y) must land. For 13 x 5 pixels, (0, 0) goes to
                    // (4, 0) at 90 degrees, to (12, 4) at 180 and to (0, 12) at 270.
                    int tx = x, ty = y;
                    if (degrees == 90) tx = h - 1 - y, ty = x;
                    if (degrees == 180) tx = w - 1 - x, ty = h - 1 - y;
                    if (degrees == 270) tx = y, ty = w - 1 - x;
                    // PNG is lossless, so dark is exactly 0 here and no threshold is needed as it
                    // is for JPEG.
                    if ((out.at(tx, ty) == 0) != darkAt(x, y)) ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// Rows stored top-down (a negative height) and a palette with black first
// read as the same image.
TEST(RasterConversion, ReadsTopDownRowsAndEitherPaletteOrder) {
    const Bytes plain = makeBmp(kPattern, 2);
    // 5 modules of 2 pixels give a side of 10, and 10 pixels fit in one 4-byte row.
    const int side = 10;
    const std::size_t stride = 4;
    Bytes topDown = plain;
    put32(topDown, 22, static_cast<std::uint32_t>(-side));
    // The negative height alone would turn the image upside down; the stored rows have to be
    // reversed with it for the picture to stay the same.
    for (int y = 0; y < side; ++y) std::memcpy(&topDown[62 + stride * y], &plain[62 + stride * (side - 1 - y)], stride);
    Bytes blackFirst = plain;
    // Swaps the two 4-byte palette entries at 54 and 58. Inverting the pixel bits below makes up
    // for it; the padding bits are inverted too, so the reader must ignore them.
    std::swap_ranges(blackFirst.begin() + 54, blackFirst.begin() + 58, blackFirst.begin() + 58);
    for (std::size_t i = 62; i < 62 + stride * side; ++i) blackFirst[i] = static_cast<std::uint8_t>(~blackFirst[i]);

    for (const Bytes* bmp : std::initializer_list<const Bytes*>{&plain, &topDown, &blackFirst})
        EXPECT_EQ(darkPixels(testing::readPng(convertRaster(*bmp, u"PNG", 0).bytes)), scaled(kPattern, 2));
}

// --- Damaged and foreign files.

TEST(RasterConversion, DamagedOrForeignBmpFails) {
    // 21 x 21 pixels: rows of 3 bytes padded to 4, so 62 + 84 + 2 bytes.
    const Bytes good = makeBmp(21, 21, [](int x, int y) { return (x + y) % 3 == 0; });
    // The damage cases cut at fixed sizes and depend on this length. The pixels end at 62 + 84 =
    // 146, so a cut to 144 takes 2 bytes off the last stored row, while a cut to 60 ends inside
    // the palette.
    ASSERT_EQ(good.size(), 148u);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* messagePart;
    };
    // Each case damages one thing and names a word the error message must contain, so a file
    // refused for a different reason fails as well. With a width of 40 a row needs 8 bytes, and 21
    // rows need 168 where only 86 bytes follow the headers.
    const Case cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }, "shorter than"},
        {"cut inside the headers", [](Bytes& b) { b.resize(40); }, "shorter than"},
        {"cut inside the palette", [](Bytes& b) { b.resize(60); }, "shorter than"},
        {"cut after the headers", [](Bytes& b) { b.resize(62); }, "rows"},
        {"cut in the last row", [](Bytes& b) { b.resize(144); }, "rows"},
        {"signature", [](Bytes& b) { b[0] = 'P'; }, "signature"},
        {"header size 12", [](Bytes& b) { put32(b, 14, 12); }, "information header"},
        {"header size 124", [](Bytes& b) { put32(b, 14, 124); }, "information header"},
        {"8 bits per pixel", [](Bytes& b) { put16(b, 28, 8); }, "bits per pixel"},
        {"24 bits per pixel", [](Bytes& b) { put16(b, 28, 24); }, "bits per pixel"},
        {"2 planes", [](Bytes& b) { put16(b, 26, 2); }, "planes"},
        {"run-length compression", [](Bytes& b) { put32(b, 30, 1); }, "compression"},
        {"3 colours used", [](Bytes& b) { put32(b, 46, 3); }, "palette colours"},
        {"width 0", [](Bytes& b) { put32(b, 18, 0); }, "width"},
        {"negative width", [](Bytes& b) { put32(b, 18, static_cast<std::uint32_t>(-21)); }, "width"},
        {"height 0", [](Bytes& b) { put32(b, 22, 0); }, "height"},
        {"absurd width", [](Bytes& b) { put32(b, 18, 0x7FFFFFFF); }, "width"},
        {"absurd height", [](Bytes& b) { put32(b, 22, 0x80000000u); }, "height"},
        {"side above the raster bound",
         [](Bytes& b) {
             put32(b, 18, 16385);
             put32(b, 22, 16385);
         },
         "width"},
        {"width beyond the rows", [](Bytes& b) { put32(b, 18, 40); }, "rows"},
        {"pixel offset past the end", [](Bytes& b) { put32(b, 10, 4000); }, "offset"},
        {"pixel offset inside the palette", [](Bytes& b) { put32(b, 10, 58); }, "offset"},
        {"red palette entry",
         [](Bytes& b) {
             b[56] = 0x00;
             b[54] = 0x00;
         },
         "palette entry 0"},
        {"grey palette entry", [](Bytes& b) { b[58] = b[59] = b[60] = 0x80; }, "palette entry 1"},
        // Rows of 3 bytes without padding to 4: 21 bytes short of what the header needs.
        {"stride without padding",
         [](Bytes& b) {
             Bytes packed(b.begin(), b.begin() + 62);
             for (int row = 0; row < 21; ++row)
                 packed.insert(packed.end(), b.begin() + 62 + 4 * row, b.begin() + 62 + 4 * row + 3);
             packed.insert(packed.end(), {0, 0});
             b = packed;
         },
         "rows"},
    };
    // The undamaged file must convert, or the failures below would prove nothing about the damage.
    EXPECT_NO_THROW(convertRaster(good, u"PNG", 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one kind of damage from reaching the next.
        Bytes bmp = good;
        c.damage(bmp);
        for (const char16_t* form : {u"PNG", u"GIF", u"JPEG"}) {
            try {
                convertRaster(bmp, form, 90);
                // Reached only if the conversion returned. An exception of another type is not
                // caught here and fails the test through the framework.
                ADD_FAILURE() << "no EncodingError";
            } catch (const EncodingError& e) {
                EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
            }
        }
    }
}

// --- The encoder's own BMP.

struct Corner {
    const char* name;
    int x, y;  // module of the 7 x 7 pattern's top-left corner
};

// The finder pattern: a dark ring, a light ring and a dark 3 x 3 centre.
bool finderAt(const GreyImage& image, int moduleSize, int mx, int my) {
    for (int j = 0; j < 7; ++j) {
        for (int i = 0; i < 7; ++i) {
            // The distance from the centre module, taken as the larger of the two offsets: 0 and 1
            // form the dark centre, 2 the light ring, 3 the dark outer ring. Module (1, 1) gives
            // max(2, 2) = 2 and must be light.
            const int ring = std::max(std::abs(i - 3), std::abs(j - 3));
            // One pixel near the middle of each module is sampled, away from the blurred edges of
            // a JPEG; with 2 pixels per module, module 1 is read at pixel 3.
            const bool dark =
                image.at((mx + i) * moduleSize + moduleSize / 2, (my + j) * moduleSize + moduleSize / 2) < 128;
            if (dark != (ring != 2)) return false;
        }
    }
    return true;
}

TEST(RasterConversion, EncoderSymbolsReadBackTurnedInEveryFormat) {
    const std::u16string text = u"https://tessaline.example/q?a1";
    constexpr int kQuiet = 1;
    constexpr int kModule = 2;
    QRCode qr;
    // Encoding comes first: the size and matrix read below are taken from the same object after
    // this call.
    const Bytes bmp = qr.EncodeQR(text, true, -1, 0, 0, true, kQuiet, kModule);
    const int n = qr.size;
    const int side = n * kModule;
    // The matrix is stored column by column, so x is the index multiplied by n. Swapping the two
    // would compare against a mirrored symbol.
    const auto darkModule = [&](int x, int y) { return qr.matrix[static_cast<std::size_t>(x) * n + y] != 0; };
    // The first module inside the quiet zone is the corner of a finder pattern and must be dark.
    // This confirms that n and the matrix include the quiet zone, which the positions below count
    // on.
    ASSERT_TRUE(darkModule(kQuiet, kQuiet));

    struct Turn {
        int degrees;
        const char* corner;  // where the corner without a finder pattern ends up
    };
    // A QR symbol has finder patterns in three corners, so the fourth shows the angle. Turned
    // clockwise by 90 degrees, the bottom right corner arrives at the bottom left.
    const Turn turns[] = {{0, "bottom right"}, {90, "bottom left"}, {180, "top left"}, {270, "top right"}};
    const Corner corners[] = {{"top left", kQuiet, kQuiet},
                              {"top right", n - kQuiet - 7, kQuiet},
                              {"bottom left", kQuiet, n - kQuiet - 7},
                              {"bottom right", n - kQuiet - 7, n - kQuiet - 7}};
    for (const char16_t* form : {u"PNG", u"GIF", u"JPEG"}) {
        for (const Turn& turn : turns) {
            SCOPED_TRACE(::testing::Message() << toUtf8(form) << ", " << turn.degrees << " degrees");
            const GreyImage grey = readBack(convertRaster(bmp, form, turn.degrees));
            ASSERT_EQ(grey.error, "");
            ASSERT_EQ(grey.width, side);
            ASSERT_EQ(grey.height, side);

            int wrong = 0;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    // Undo the turn: the source pixel that lands on (x, y).
                    int sx = x, sy = y;
                    // The inverse of the mapping used in the random image test: 90 degrees sends
                    // (sx, sy) to (side - 1 - sy, sx), and solving that for the source gives this
                    // line.
                    if (turn.degrees == 90) sx = y, sy = side - 1 - x;
                    if (turn.degrees == 180) sx = side - 1 - x, sy = side - 1 - y;
                    if (turn.degrees == 270) sx = side - 1 - y, sy = x;
                    if ((grey.at(x, y) < 128) != darkModule(sx / kModule, sy / kModule)) ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0);

            // A finder pattern is expected in each corner but the one named by the turn. One side
            // is made a std::string so that the names are compared as text and not as pointers.
            for (const Corner& corner : corners)
                EXPECT_EQ(finderAt(grey, kModule, corner.x, corner.y), std::string(corner.name) != turn.corner)
                    << corner.name;

            // Beyond the pixel comparison, a decoder has to read the original text from the turned
            // image.
            const testing::Decoded decoded = testing::decodeGrey(grey.pixels, grey.width, grey.height);
            ASSERT_TRUE(decoded.ok) << decoded.error;
            EXPECT_EQ(decoded.text, toUtf8(text));
        }
    }
}

// --- The "O" option.

TEST(ReadRotation, OnlyExactQuarterTurnsRotate) {
    struct Case {
        const char16_t* value;
        int rotation;
    };
    // Spaces around the number, a plus sign and leading zeros are accepted. Nothing is reduced to
    // a quarter turn: -90 does not become 270, and 450 does not become 90. Whatever is not exactly
    // 90, 180 or 270 gives 0 instead of an error.
    const Case
        cases[] =
            {
                {u"90", 90},        {u"180", 180}, {u"270", 270}, {u" 180 ", 180}, {u"+270", 270},
                {u"0090", 90},      {u"-90", 0},   {u"45", 0},    {u"0", 0},       {u"360", 0},
                {u"450", 0},        {u"90.0", 0},  {u"90,90", 0},  // "O" given twice
                {u"9 0", 0},        {u"90e0", 0},  {u"0x5A", 0},  {u"ninety", 0},  {u"", 0},
                {u"4294967386", 0},  // 90 beyond 2^32: outside 32 bits, not wrapped
            };
    const Culture invariant("");
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.value));
        EXPECT_EQ(readRotation(c.value, invariant), c.rotation);
    }
}

// Decoding in the BMP's own buffer, as the service does, gives the same files
// as decoding beside it, whatever the layout of the rows; a damaged file fails
// the same way.
TEST(RasterConversion, DecodingInTheBmpsBufferGivesTheSameFiles) {
    std::mt19937 random(7);
    struct Layout {
        const char* name;
        std::function<Bytes(const Bytes&, int, int)> make;
    };
    // The same rounding to 4 bytes as in makeBmp; the layouts need it to find the rows they move.
    const auto stride = [](int w) { return (static_cast<std::size_t>(w) + 31) / 32 * 4; };
    const Layout layouts[] = {
        {"bottom-up", [](const Bytes& b, int, int) { return b; }},
        {"top-down",
         [&](const Bytes& b, int w, int h) {
             Bytes out = b;
             put32(out, 22, static_cast<std::uint32_t>(-h));
             for (int y = 0; y < h; ++y)
                 std::memcpy(&out[62 + stride(w) * y], &b[62 + stride(w) * (h - 1 - y)], stride(w));
             return out;
         }},
        {"black first, rows after a gap",
         [&](const Bytes& b, int w, int h) {
             Bytes out = b;
             std::swap_ranges(out.begin() + 54, out.begin() + 58, out.begin() + 58);
             // The bits are inverted while the rows still start at 62. The gap inserted below
             // shifts them to 72, the offset written into the header, and its 0xAA bytes would
             // read as pixels if that offset were ignored.
             for (std::size_t i = 62; i < 62 + stride(w) * h; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
             put32(out, 10, 62 + 10);
             out.insert(out.begin() + 62, 10, 0xAA);
             return out;
         }},
    };
    for (const auto& [w, h] : {std::pair{1, 1}, {7, 3}, {8, 8}, {31, 32}, {33, 17}, {100, 101}}) {
        // The image is drawn once for each size, so all layouts rearrange the same pixels.
        const Bytes plain = makeBmp(w, h, [&](int, int) { return random() % 2 == 0; });
        for (const Layout& layout : layouts) {
            const Bytes bmp = layout.make(plain, w, h);
            for (const char16_t* form : {u"PNG", u"GIF", u"JPEG"}) {
                for (const int degrees : {0, 90, 180, 270}) {
                    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", " + layout.name + ", " +
                                 toUtf8(form) + ", " + std::to_string(degrees));
                    // The temporary copy may be used up as working space by the conversion,
                    // whereas bmp, passed by name and const, must stay intact for the next form
                    // and angle.
                    EXPECT_EQ(convertRaster(Bytes(bmp), form, degrees).bytes, convertRaster(bmp, form, degrees).bytes);
                }
            }
        }
    }
    Bytes cut = makeBmp(21, 21, [](int x, int y) { return (x + y) % 3 == 0; });
    // Cuts 2 bytes off the last stored row, as in the damage cases above, this time with the
    // buffer handed over. It is not used again after the move.
    cut.resize(144);
    try {
        convertRaster(std::move(cut), u"PNG", 0);
        ADD_FAILURE() << "no EncodingError";
    } catch (const EncodingError& e) {
        EXPECT_NE(std::string(e.what()).find("rows"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace tessaline
