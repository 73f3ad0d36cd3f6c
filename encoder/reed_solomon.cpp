#include <array>
#include <cassert>
#include <cstdint>

#include "encoder/qr_code.h"
#include "encoder/tables.h"

namespace tessaline {
namespace {

constexpr int kMaxEccPerBlock = 30;

// Logarithms of the coefficients g[1] to g[n] of
// g(x) = (x - a^0)(x - a^1)...(x - a^(n-1)), g[0] = 1 the coefficient of x^n.
// Every coefficient of every partial product is non-zero for the lengths used.
std::array<int, kMaxEccPerBlock + 1> generatorLogs(int n) {
    std::array<int, kMaxEccPerBlock + 1> g{};
    g[0] = 1;
    for (int i = 0; i < n; ++i) {
        g[i + 1] = 0;
        for (int j = i + 1; j >= 1; --j) {
            assert(g[j - 1] != 0);
            g[j] ^= tables::expTable[(tables::logTable[g[j - 1]] + i) % 255];
        }
    }
    for (int j = 1; j <= n; ++j) {
        assert(g[j] != 0);
        g[j] = tables::logTable[g[j]];
    }
    return g;
}

}  // namespace

void QRCode::addErrorCorrection(EncodeWork& work) const {
    const int index = tables::tableIndex(eccLevel, version);
    const int n = tables::eccPerBlock[index];
    const int blocks = tables::blockCount[index];
    const int total = tables::totalCodewords(version);
    const int data = total - n * blocks;
    assert(n >= 2 && n <= kMaxEccPerBlock && blocks >= 1);
    assert(data == work.dataCodewords);
    assert(work.codewords.size() == static_cast<std::size_t>(total) + 1);

    // Blocks 0 to shortBlocks - 1 hold shortLength data codewords, the rest one more.
    const int shortLength = data / blocks;
    const int shortBlocks = shortLength * blocks + blocks - data;
    const auto dataStart = [&](int b) { return b < shortBlocks ? b * shortLength : b * (shortLength + 1) - shortBlocks; };

    // Divide each block by g(x); the remainder register is the block's slot in the
    // codeword array, and the 0 shifted in at its end is the next slot's first
    // entry (or the spare last entry), not yet written.
    const std::array<int, kMaxEccPerBlock + 1> g = generatorLogs(n);
    std::uint8_t* const cw = work.codewords.data();
    for (int b = 0; b < blocks; ++b) {
        std::uint8_t* const r = cw + data + b * n;
        const int length = b < shortBlocks ? shortLength : shortLength + 1;
        for (const std::uint8_t* c = cw + dataStart(b); c != cw + dataStart(b) + length; ++c) {
            const int f = r[0] ^ *c;
            if (f == 0) {
                for (int j = 1; j <= n; ++j) r[j - 1] = r[j];
                continue;
            }
            const int logF = tables::logTable[f];
            for (int j = 1; j <= n; ++j) {
                r[j - 1] = static_cast<std::uint8_t>(r[j] ^ tables::expTable[(g[j] + logF) % 255]);
            }
        }
    }
    assert(cw[total] == 0);

    // Data codewords column by column across the blocks, the long blocks' extra
    // codeword last, then the error correction column by column.
    work.sequence.resize(static_cast<std::size_t>(total));
    std::uint8_t* out = work.sequence.data();
    for (int i = 0; i < shortLength; ++i) {
        for (int b = 0; b < blocks; ++b) *out++ = cw[dataStart(b) + i];
    }
    for (int b = shortBlocks; b < blocks; ++b) *out++ = cw[dataStart(b) + shortLength];
    for (int i = 0; i < n; ++i) {
        for (int b = 0; b < blocks; ++b) *out++ = cw[data + b * n + i];
    }
    assert(out == work.sequence.data() + total);
}

}  // namespace tessaline
