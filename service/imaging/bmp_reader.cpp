/*
 * Decodes a one-bit BMP into a Bitmap in two stages: the headers and palette are checked and
 * reduced to a small layout, then the rows are converted by that layout alone. Refusals happen in
 * the first stage, so the row loops index the file without checks of their own. One entry point
 * fills a new buffer and leaves its input alone, the other compacts the rows inside the file's own
 * buffer.
 */
#include "service/imaging/bmp_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "encoder/encoding_error.h"
#include "encoder/qr_code.h"

namespace tessaline {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::size_t kPaletteOffset = kFileHeaderSize + kInfoHeaderSize;
constexpr std::size_t kPaletteSize = 2 * 4;

// Little-endian, with no range check: the caller must know that at + 1 is inside b.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int.
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::int32_t s32(std::span<const std::uint8_t> b, std::size_t at) { return static_cast<std::int32_t>(u32(b, at)); }

[[noreturn]] void fail(const std::string& what) { throw EncodingError("BMP not readable: " + what); }

// True for white, false for black; any other palette colour is refused.
bool paletteEntryIsWhite(std::span<const std::uint8_t> file, int entry) {
    // Entry 0 lies at byte 54 and entry 1 at 58, each stored as blue, green, red and a fourth byte
    // that is ignored.
    const std::size_t at = kPaletteOffset + 4 * static_cast<std::size_t>(entry);
    const std::uint8_t blue = file[at], green = file[at + 1], red = file[at + 2];
    if (red == 0 && green == 0 && blue == 0) return false;
    if (red == 255 && green == 255 && blue == 255) return true;
    fail("palette entry " + std::to_string(entry) + " is red " + std::to_string(red) + ", green " +
         std::to_string(green) + ", blue " + std::to_string(blue) + "; only black and white are read");
}

// Where a checked file keeps its rows, and how its bits map to grey.
struct BmpLayout {
    int width = 0;
    int height = 0;
    bool bottomUp = true;
    std::size_t pixelOffset = 0;
    std::size_t fileStride = 0;
    std::uint8_t whereZero = 0;  // 0xFF where a 0 bit is white
    std::uint8_t whereOne = 0;   // 0xFF where a 1 bit is white
};

BmpLayout readLayout(std::span<const std::uint8_t> file) {
    // Comes first because the fixed offsets below, up to byte 49, and the palette, up to byte 61,
    // are read unchecked.
    if (file.size() < kPaletteOffset + kPaletteSize)
        fail("the file is " + std::to_string(file.size()) + " bytes long, shorter than the " +
             std::to_string(kPaletteOffset + kPaletteSize) + " bytes of its headers and palette");
    if (file[0] != 'B' || file[1] != 'M')
        fail("the file does not begin with the signature BM (bytes " + std::to_string(file[0]) + " " +
             std::to_string(file[1]) + ")");
    // The file-size field is not checked: writers often leave it 0, as ours does.
    const std::uint32_t pixelOffset = u32(file, 10);
    const std::uint32_t infoSize = u32(file, 14);
    if (infoSize != kInfoHeaderSize)
        fail("the information header is " + std::to_string(infoSize) + " bytes long; only the " +
             std::to_string(kInfoHeaderSize) + "-byte header is read");
    const std::int32_t width = s32(file, 18);
    const std::int32_t rawHeight = s32(file, 22);
    const std::uint16_t planes = u16(file, 26);
    const std::uint16_t bitsPerPixel = u16(file, 28);
    const std::uint32_t compression = u32(file, 30);
    const std::uint32_t coloursUsed = u32(file, 46);
    if (planes != 1) fail(std::to_string(planes) + " colour planes; a BMP has 1");
    if (bitsPerPixel != 1) fail(std::to_string(bitsPerPixel) + " bits per pixel; only 1 is read");
    if (compression != 0) fail("compression " + std::to_string(compression) + "; only uncompressed rows (0) are read");
    if (coloursUsed != 0 && coloursUsed != 2)
        fail(std::to_string(coloursUsed) + " palette colours; a one-bit image has 2");

    constexpr int kMaxSide = QRCode::kMaxRasterSide;
    if (width < 1 || width > kMaxSide)
        fail("width " + std::to_string(width) + " is outside 1 to " + std::to_string(kMaxSide) + " pixels");
    // A negative height stores the rows top-down; INT32_MIN has no magnitude.
    const bool bottomUp = rawHeight > 0;
    // Negated in 64 bits, so INT32_MIN becomes 2147483648 and is refused by the range check; a
    // height of 0 is refused there too.
    const std::int64_t height = bottomUp ? rawHeight : -static_cast<std::int64_t>(rawHeight);
    if (height < 1 || height > kMaxSide)
        fail("height " + std::to_string(rawHeight) + " is outside 1 to " + std::to_string(kMaxSide) +
             " pixels (or -1 to -" + std::to_string(kMaxSide) + " for top-down rows)");

    // Stored rows are padded to 4 bytes: width 33 gives 8 bytes where the bitmap's stride is 5.
    // The result is never below that stride, which the in-place conversion depends on.
    const std::size_t fileStride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
    const std::size_t pixelBytes = fileStride * static_cast<std::size_t>(height);
    if (pixelOffset < kPaletteOffset + kPaletteSize || pixelOffset > file.size())
        fail("the pixel data offset " + std::to_string(pixelOffset) + " is outside " +
             std::to_string(kPaletteOffset + kPaletteSize) + " to the file length " + std::to_string(file.size()));
    // The offset was held to the file size above, so this subtraction cannot wrap round.
    if (file.size() - pixelOffset < pixelBytes)
        fail(std::to_string(height) + " rows of " + std::to_string(fileStride) + " bytes need " +
             std::to_string(pixelBytes) + " bytes from offset " + std::to_string(pixelOffset) +
             ", but the file holds " + std::to_string(file.size() - pixelOffset));

    // Each output bit is its palette entry's grey: white 1, black 0.
    BmpLayout layout;
    layout.width = width;
    layout.height = static_cast<int>(height);
    layout.bottomUp = bottomUp;
    layout.pixelOffset = pixelOffset;
    layout.fileStride = fileStride;
    // A palette of white then black gives 0xFF and 0x00, so the row byte 0xB0 comes out as 0x4F;
    // black then white leaves the bytes as they are.
    layout.whereZero = paletteEntryIsWhite(file, 0) ? 0xFF : 0x00;
    layout.whereOne = paletteEntryIsWhite(file, 1) ? 0xFF : 0x00;
    return layout;
}

// One stored row as grey bits, stride bytes, the bits past the width cleared.
void convertRow(const BmpLayout& layout, const std::uint8_t* in, std::uint8_t* out, std::size_t stride) {
    const unsigned tailBits = static_cast<unsigned>(layout.width) % 8;
    // Width 10 leaves 2 bits in the last byte, so the mask is 0xC0. A remainder of 0 needs its own
    // case, as a shift by 8 would clear a full byte.
    const std::uint8_t lastMask = tailBits == 0 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - tailBits));
    // Works with in and out the same, as each byte is read before it is written.
    for (std::size_t i = 0; i < stride; ++i)
        out[i] = static_cast<std::uint8_t>((in[i] & layout.whereOne) | (~in[i] & layout.whereZero));
    // Padding may hold ones, or turn to ones where a 0 bit is white, so it is masked after the
    // mapping.
    out[stride - 1] &= lastMask;
}

Bitmap emptyBitmap(const BmpLayout& layout) {
    Bitmap image;
    image.width = layout.width;
    image.height = layout.height;
    image.stride = Bitmap::strideFor(layout.width);
    return image;
}

}  // namespace

Bitmap readBmp(std::span<const std::uint8_t> file) {
    const BmpLayout layout = readLayout(file);
    Bitmap image = emptyBitmap(layout);
    image.bits.resize(image.stride * static_cast<std::size_t>(image.height));
    const std::uint8_t* pixels = file.data() + layout.pixelOffset;
    for (int y = 0; y < image.height; ++y) {
        const std::size_t stored =
            layout.bottomUp ? static_cast<std::size_t>(image.height - 1 - y) : static_cast<std::size_t>(y);
        convertRow(layout, pixels + stored * layout.fileStride, image.row(y), image.stride);
    }
    return image;
}

// A check that fails throws before file is altered, so the caller's vector is then still whole.
Bitmap readBmp(std::vector<std::uint8_t>&& file) {
    const BmpLayout layout = readLayout(file);
    Bitmap image = emptyBitmap(layout);
    // Rows top-down first, then each moved to the front of the buffer and
    // converted there: a row's new place never reaches a row not yet moved.
    std::uint8_t* pixels = file.data() + layout.pixelOffset;
    // Swaps from both ends inwards: of 5 rows, 0 and 4, then 1 and 3 change places, and row 2
    // stays.
    if (layout.bottomUp) {
        for (int y = 0, last = layout.height - 1; y < last; ++y, --last)
            std::swap_ranges(pixels + static_cast<std::size_t>(y) * layout.fileStride,
                             pixels + static_cast<std::size_t>(y + 1) * layout.fileStride,
                             pixels + static_cast<std::size_t>(last) * layout.fileStride);
    }
    for (int y = 0; y < layout.height; ++y) {
        std::uint8_t* out = file.data() + static_cast<std::size_t>(y) * image.stride;
        // Source and destination can overlap, hence memmove: with offset 62 and a stride of 100,
        // row 0 moves from bytes 62-161 to 0-99.
        std::memmove(out, pixels + static_cast<std::size_t>(y) * layout.fileStride, image.stride);
        convertRow(layout, out, out, image.stride);
    }
    // Only shrinks, so nothing is reallocated and the bitmap keeps the file's capacity.
    file.resize(image.stride * static_cast<std::size_t>(layout.height));
    image.bits = std::move(file);
    return image;
}

}  // namespace tessaline
