#include "service/imaging/rotation.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace tessaline {
namespace {

// Transposes an 8 x 8 bit block: row r in byte 7 - r (row 0 the high byte),
// column c in bit 7 - c of its byte.
std::uint64_t transpose8(std::uint64_t x) {
    x = (x & 0xAA55AA55AA55AA55ull) | ((x & 0x00AA00AA00AA00AAull) << 7) | ((x >> 7) & 0x00AA00AA00AA00AAull);
    x = (x & 0xCCCC3333CCCC3333ull) | ((x & 0x0000CCCC0000CCCCull) << 14) | ((x >> 14) & 0x0000CCCC0000CCCCull);
    x = (x & 0xF0F0F0F00F0F0F0Full) | ((x & 0x00000000F0F0F0F0ull) << 28) | ((x >> 28) & 0x00000000F0F0F0F0ull);
    return x;
}

constexpr std::array<std::uint8_t, 256> kReversedBits = [] {
    std::array<std::uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
        table[b] = static_cast<std::uint8_t>(r);
    }
    return table;
}();

Bitmap blank(int width, int height) {
    Bitmap out;
    out.width = width;
    out.height = height;
    out.stride = Bitmap::strideFor(width);
    out.bits.assign(out.stride * static_cast<std::size_t>(height), 0);
    return out;
}

// Quarter turns as a transpose, 8 x 8 bits at a time. Output row j is source
// column j; output column i is source row i, or H-1-i for a clockwise turn
// (flip, then transpose). Three quarters transpose, then store row j as row
// W-1-j. Source rows go in bands of 64 that stay in cache while all their
// columns are turned.
constexpr int kBandRows = 64;

Bitmap quarterTurn(const Bitmap& in, bool clockwise) {
    Bitmap out = blank(in.height, in.width);
    const std::ptrdiff_t inStep =
        clockwise ? -static_cast<std::ptrdiff_t>(in.stride) : static_cast<std::ptrdiff_t>(in.stride);
    const std::ptrdiff_t outStep =
        clockwise ? static_cast<std::ptrdiff_t>(out.stride) : -static_cast<std::ptrdiff_t>(out.stride);
    for (int band = 0; band < in.height; band += kBandRows) {
        const int bandEnd = std::min(in.height, band + kBandRows);
        for (std::size_t byte = 0; byte < in.stride; ++byte) {
            const int j0 = static_cast<int>(byte * 8);
            const int columns = std::min(8, in.width - j0);
            std::uint8_t* outFirst = out.row(clockwise ? j0 : in.width - 1 - j0);
            for (int i0 = band; i0 < bandEnd; i0 += 8) {
                const int rows = std::min(8, in.height - i0);
                const std::uint8_t* source = in.row(clockwise ? in.height - 1 - i0 : i0) + byte;
                std::uint64_t block = 0;
                for (int k = 0; k < rows; ++k) block |= static_cast<std::uint64_t>(source[k * inStep]) << (8 * (7 - k));
                block = transpose8(block);
                std::uint8_t* target = outFirst + i0 / 8;
                for (int k = 0; k < columns; ++k)
                    target[k * outStep] = static_cast<std::uint8_t>(block >> (8 * (7 - k)));
            }
        }
    }
    return out;
}

// Half turn: rows in reverse order, each mirrored. A mirrored row of whole
// bytes starts with the padding bits, so it is shifted left by their count.
Bitmap halfTurn(const Bitmap& in) {
    Bitmap out = blank(in.width, in.height);
    const std::size_t n = in.stride;
    const unsigned pad = static_cast<unsigned>(n * 8 - static_cast<std::size_t>(in.width));
    for (int y = 0; y < in.height; ++y) {
        const std::uint8_t* src = in.row(in.height - 1 - y);
        std::uint8_t* dst = out.row(y);
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned here = kReversedBits[src[n - 1 - i]];
            const unsigned next = i + 1 < n ? kReversedBits[src[n - 2 - i]] : 0u;
            dst[i] = static_cast<std::uint8_t>(pad == 0 ? here : (here << pad) | (next >> (8 - pad)));
        }
    }
    return out;
}

}  // namespace

Bitmap rotateClockwise(const Bitmap& image, int degrees) {
    switch (degrees) {
        case 90: return quarterTurn(image, true);
        case 180: return halfTurn(image);
        case 270: return quarterTurn(image, false);
        default: assert(false && "rotation is 90, 180 or 270"); return image;
    }
}

}  // namespace tessaline
