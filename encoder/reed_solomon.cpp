#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "encoder/qr_code.h"
#include "encoder/tables.h"

namespace tessaline {
namespace {

constexpr int kMaxEccPerBlock = 30;
// Every error-correction length of the block tables.
constexpr std::array<int, 18> kEccLengths = {2, 5, 6, 7, 8, 10, 13, 14, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30};

// Products in GF(256), from the field's tables; used to build the tables below.
constexpr int multiply(int a, int b) {
    return a == 0 || b == 0 ? 0 : tables::expTable[(tables::logTable[a] + tables::logTable[b]) % 255];
}

// Products of the generator g(x) = (x - a^0)(x - a^1)...(x - a^(n-1)) with every
// field element f: row f holds f * g[i + 1] in byte i of four little-endian
// words, g[0] = 1 the coefficient of x^n; bytes from n on are 0. One dividing
// step of a block is then a shift of the remainder and an exclusive or with the
// row of its leading term.
using ProductRow = std::array<std::uint64_t, 4>;
using Products = std::array<ProductRow, 256>;

constexpr Products generatorProducts(int n) {
    std::array<int, kMaxEccPerBlock + 1> g{};
    g[0] = 1;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j >= 1; --j) g[j] ^= multiply(g[j - 1], tables::expTable[i]);
    }
    // Rows of the powers of two multiplied out; every other row is the
    // exclusive or of two rows before it, as multiplying by f is linear in f.
    Products products{};
    for (int f = 1; f < 256; f <<= 1) {
        for (int i = 0; i < n; ++i) {
            products[f][i / 8] |= static_cast<std::uint64_t>(multiply(f, g[i + 1])) << (8 * (i % 8));
        }
    }
    for (int f = 3; f < 256; ++f) {
        const int lowest = f & -f;
        if (lowest == f) continue;
        for (int w = 0; w < 4; ++w) products[f][w] = products[lowest][w] ^ products[f ^ lowest][w];
    }
    return products;
}

constexpr std::array<Products, kEccLengths.size()> kProducts = [] {
    std::array<Products, kEccLengths.size()> all{};
    for (std::size_t k = 0; k < kEccLengths.size(); ++k) all[k] = generatorProducts(kEccLengths[k]);
    return all;
}();

const Products& productsOf(int n) {
    for (std::size_t k = 0; k < kEccLengths.size(); ++k) {
        if (kEccLengths[k] == n) return kProducts[k];
    }
    assert(false && "an error-correction length of the tables");
    return kProducts.back();
}

// The remainder of one block divided by g(x): 32 bytes in four little-endian
// words, byte 0 the leading term.
struct Remainder {
    std::array<std::uint64_t, 4> w{};

    void step(std::uint8_t codeword, const Products& products) {
        const ProductRow& p = products[(w[0] ^ codeword) & 0xFF];
        w[0] = ((w[0] >> 8) | (w[1] << 56)) ^ p[0];
        w[1] = ((w[1] >> 8) | (w[2] << 56)) ^ p[1];
        w[2] = ((w[2] >> 8) | (w[3] << 56)) ^ p[2];
        w[3] = (w[3] >> 8) ^ p[3];
    }
};

}  // namespace

void QRCode::addErrorCorrection(EncodeWork& work) const {
    static_assert(std::endian::native == std::endian::little);
    const int n = tables::eccPerBlockOf(version, eccLevel);
    const int blocks = tables::blockCountOf(version, eccLevel);
    const int total = tables::totalCodewords(version);
    const int data = total - n * blocks;
    assert(n >= 2 && n <= kMaxEccPerBlock && blocks >= 1);
    assert(data == work.dataCodewords);
    assert(work.codewords.size() == static_cast<std::size_t>(total) + 1);

    // Blocks 0 to shortBlocks - 1 hold shortLength data codewords, the rest one more.
    const int shortLength = data / blocks;
    const int shortBlocks = shortLength * blocks + blocks - data;
    const auto dataStart = [&](int b) {
        return b < shortBlocks ? b * shortLength : b * (shortLength + 1) - shortBlocks;
    };

    // Divide each block by g(x); its remainder goes to the block's slot after
    // the data. The spare last entry stays 0.
    const Products& products = productsOf(n);
    std::uint8_t* const cw = work.codewords.data();
    for (int b = 0; b < blocks; ++b) {
        const int length = b < shortBlocks ? shortLength : shortLength + 1;
        const std::uint8_t* const first = cw + dataStart(b);
        Remainder r;
        for (const std::uint8_t* c = first; c != first + length; ++c) r.step(*c, products);
        std::uint8_t bytes[32];
        std::memcpy(bytes, r.w.data(), sizeof bytes);
        std::memcpy(cw + data + b * n, bytes, static_cast<std::size_t>(n));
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
