#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <string>

#include "encoder/qr_code.h"
#include "encoder/renderers.h"

namespace tessaline {
namespace render {
namespace {

void putLittleEndian(std::uint8_t* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Sets pixel bits [begin, end) of a row, the first pixel in the most
// significant bit of its byte.
void fillDark(std::uint8_t* row, std::int64_t begin, std::int64_t end) {
    const std::int64_t first = begin >> 3;
    const std::int64_t last = end >> 3;
    const unsigned headMask = 0xFFu >> (begin & 7);
    const unsigned tailMask = (0xFF00u >> (end & 7)) & 0xFFu;
    if (first == last) {
        row[first] |= static_cast<std::uint8_t>(headMask & tailMask);
        return;
    }
    row[first] |= static_cast<std::uint8_t>(headMask);
    std::memset(row + first + 1, 0xFF, static_cast<std::size_t>(last - first - 1));
    if (tailMask != 0) {
        row[last] |= static_cast<std::uint8_t>(tailMask);
    }
}

// kSpread[m][b]: the eight bits of b, most significant first, each repeated m
// times from the top of the word down (m from 1 to 7).
constexpr std::array<std::array<std::uint64_t, 256>, 8> kSpread = [] {
    std::array<std::array<std::uint64_t, 256>, 8> table{};
    for (int m = 1; m < 8; ++m) {
        for (int b = 0; b < 256; ++b) {
            for (int j = 0; j < 8; ++j) {
                if ((b >> (7 - j)) & 1) {
                    for (int i = 0; i < m; ++i) table[m][b] |= std::uint64_t{1} << (63 - j * m - i);
                }
            }
        }
    }
    return table;
}();

constexpr std::size_t kMaxRowBytes = (QRCode::kMaxRasterSide + 7) / 8 + 3;  // a stored row, rounded to 4 bytes

}  // namespace

std::int64_t bmpStride(std::int64_t side) {
    const std::int64_t bytes = (side + 7) / 8;
    return (bytes + 3) / 4 * 4;
}

std::array<std::uint8_t, kBmpHeaderBytes> bmpHeader(std::int32_t side) {
    std::array<std::uint8_t, kBmpHeaderBytes> header{};
    std::uint8_t* h = header.data();
    h[0] = 'B';
    h[1] = 'M';
    // File size (2) and pixel data size (34) stay 0.
    putLittleEndian(h + 10, kBmpHeaderBytes, 4);
    putLittleEndian(h + 14, 40, 4);
    putLittleEndian(h + 18, static_cast<std::uint32_t>(side), 4);
    putLittleEndian(h + 22, static_cast<std::uint32_t>(side), 4);  // positive: rows stored bottom up
    putLittleEndian(h + 26, 1, 2);
    putLittleEndian(h + 28, 1, 2);
    putLittleEndian(h + 38, 3621, 4);  // 92 dpi
    putLittleEndian(h + 42, 3621, 4);
    // Palette: entry 0 white, entry 1 black.
    h[54] = 0xFF;
    h[55] = 0xFF;
    h[56] = 0xFF;
    return header;
}

void checkModuleSize(int moduleSize) {
    if (moduleSize < 0) {
        throw EncodingError("module size " + std::to_string(moduleSize) + " is below the limit of 0 pixels");
    }
}

std::vector<std::uint8_t> bmpFile(std::span<const std::uint8_t> matrix, int size, int moduleSize) {
    checkModuleSize(moduleSize);
    const std::int64_t side = std::int64_t{size} * moduleSize;
    if (side > QRCode::kMaxRasterSide) {
        throw EncodingError("raster side of " + std::to_string(side) + " pixels (" + std::to_string(size) +
                            " modules of " + std::to_string(moduleSize) + " pixels) is above the limit of " +
                            std::to_string(QRCode::kMaxRasterSide) + " pixels");
    }
    assert(size >= 0 && matrix.size() == static_cast<std::size_t>(size) * size);

    const std::size_t stride = static_cast<std::size_t>(bmpStride(side));
    const std::size_t rowsBytes = stride * static_cast<std::size_t>(side);
    std::vector<std::uint8_t> file(kBmpHeaderBytes + rowsBytes + 2, 0);
    const auto header = bmpHeader(static_cast<std::int32_t>(side));
    std::memcpy(file.data(), header.data(), header.size());

    std::uint8_t* const pixels = file.data() + kBmpHeaderBytes;
    const auto n = static_cast<std::size_t>(size);
    const auto m = static_cast<std::size_t>(moduleSize);
    for (std::size_t y = 0; y < n && m > 0; ++y) {
        // Module row 0 is the top of the image, stored last.
        std::uint8_t* const row = pixels + (n - 1 - y) * m * stride;
        if (m < 8) {
            // Modules of fewer than eight pixels, eight at a time: their colours
            // as one byte, spread to m whole bytes of pixels.
            std::array<std::uint8_t, kMaxRowBytes + 16> pixelRow;  // m bytes per eight modules, then a spare word
            std::uint8_t* out = pixelRow.data();
            for (std::size_t x = 0; x < n; x += 8) {
                const std::uint8_t* module = matrix.data() + x * n + y;
                unsigned colours = 0;
                if (x + 8 <= n) {
                    const auto dark = [&](std::size_t k) { return module[k * n] != 0 ? 1u : 0u; };
                    colours = dark(0) << 7 | dark(1) << 6 | dark(2) << 5 | dark(3) << 4 | dark(4) << 3 | dark(5) << 2 |
                              dark(6) << 1 | dark(7);
                } else {
                    for (std::size_t k = 0; k < n - x; ++k) colours |= (module[k * n] != 0 ? 0x80u : 0u) >> k;
                }
                const std::uint64_t spread = __builtin_bswap64(kSpread[m][colours]);  // first pixel in the first byte
                std::memcpy(out, &spread, 8);
                out += m;
            }
            std::memset(out, 0, 8);  // the row's padding bytes
            assert(static_cast<std::size_t>(out + 8 - pixelRow.data()) >= stride);
            std::memcpy(row, pixelRow.data(), stride);
        } else {
            for (std::size_t x = 0; x < n;) {
                if (matrix[x * n + y] == 0) {
                    ++x;
                    continue;
                }
                const std::size_t start = x;
                while (x < n && matrix[x * n + y] != 0) ++x;
                fillDark(row, static_cast<std::int64_t>(start * m), static_cast<std::int64_t>(x * m));
            }
        }
        for (std::size_t copy = 1; copy < m; ++copy) {
            std::memcpy(row + copy * stride, row, stride);
        }
    }
    return file;
}

}  // namespace render

std::vector<std::uint8_t> QRCode::EncodeQR(std::u16string_view data, bool processTilde, int encodingMode, int version,
                                           int errorCorrectionLevel, bool findBestMask, int quietZone, int moduleSize) {
    Encode(data, processTilde, encodingMode, version, errorCorrectionLevel, findBestMask, quietZone);
    return render::bmpFile(matrix, size, moduleSize);
}

}  // namespace tessaline
