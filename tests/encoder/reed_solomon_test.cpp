/*
 * Checks how addErrorCorrection turns data codewords into check codewords and an interleaved
 * sequence. Two kinds of output are compared: work.codewords, which holds the data followed by the
 * check codewords block after block, and work.sequence, which holds the same codewords dealt out
 * across the blocks. The first three tests feed prepared data through protect and compare against
 * known values, hand-picked positions and the algebra of the code. The last two start from
 * segments, so writeBitStream has to run before addErrorCorrection, and the final one goes on
 * through placement and masking to a decoder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/tables.h"
#include "tests/support/codes.h"
#include "tests/support/decode.h"
#include "tests/support/symbol_inputs.h"

namespace tessaline {
namespace {

using namespace test_codes;

// Multiplies in the 256-element field by adding logarithms. Zero has no logarithm, so it is
// answered before the tables are read. The nonzero elements repeat with period 255, hence the
// modulus: logarithms 200 and 100 add to 300, which is exponent 45.
int gfMultiply(int a, int b) {
    if (a == 0 || b == 0) return 0;
    return tables::expTable[(tables::logTable[a] + tables::logTable[b]) % 255];
}

// Runs the phase on data codewords laid out as the bit stream leaves them.
EncodeWork protect(Version version, Level level, const std::vector<std::uint8_t>& data) {
    QRCode qr;
    qr.version = version;
    qr.eccLevel = level;
    EncodeWork work;
    work.dataCodewords = static_cast<int>(data.size());
    work.codewords = data;
    // The buffer gets one byte more than the symbol holds, zero like the space for the check
    // codewords. WorkedExamples looks at that last byte to see that nothing was written past the
    // end.
    work.codewords.resize(static_cast<std::size_t>(tables::totalCodewords(version)) + 1, 0);
    qr.addErrorCorrection(work);
    return work;
}

// The factor 37 is odd, so 256 consecutive values are all different and a codeword taken from a
// neighbouring block shows up. Values wrap at a byte: k = 7 gives 270, stored as 14.
std::vector<std::uint8_t> counting(int n) {
    std::vector<std::uint8_t> data;
    for (int k = 0; k < n; ++k) data.push_back(static_cast<std::uint8_t>(k * 37 + 11));
    return data;
}

TEST(ReedSolomon, WorkedExamples) {
    struct Case {
        const char* name;
        Version version;
        Level level;
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> ecc;
    };
    // Lets a generator be written as powers of a, the form in which its coefficients are usually
    // tabulated.
    const auto ex = [](std::initializer_list<int> exponents) {
        std::vector<std::uint8_t> values;
        for (const int e : exponents) values.push_back(static_cast<std::uint8_t>(tables::expTable[e]));
        return values;
    };
    std::vector<std::uint8_t> unit19(19, 0);
    unit19.back() = 1;
    // Each symbol here has a single block, so interleaving changes nothing and the sequence is
    // just data followed by check codewords. The M1 row can be worked by hand: (x + 1)(x + 2) =
    // x^2 + 3x + 2, since addition is XOR, which leaves {3, 2}. All-zero data has remainder zero.
    const Case cases[] = {
        {"version 1-M",
         qrVersion(1),
         M,
         {16, 32, 12, 86, 97, 128, 236, 17, 236, 17, 236, 17, 236, 17, 236, 17},
         {165, 36, 212, 193, 237, 54, 199, 135, 44, 85}},
        // x^n mod g(x) = g(x) - x^n: a block ending in a single 1 shows the generator.
        {"generator of degree 7", qrVersion(1), L, unit19, ex({87, 229, 146, 149, 238, 102, 21})},
        {"generator of degree 2 in M1", kM1, L, {0, 0, 1}, {3, 2}},
        {"all-zero data", qrVersion(1), H, std::vector<std::uint8_t>(9, 0), std::vector<std::uint8_t>(17, 0)},
    };
    for (const auto& c : cases) {
        const EncodeWork work = protect(c.version, c.level, c.data);
        std::vector<std::uint8_t> expected = c.data;
        expected.insert(expected.end(), c.ecc.begin(), c.ecc.end());
        EXPECT_EQ(work.sequence, expected) << c.name;
        EXPECT_EQ(work.codewords.back(), 0) << c.name;
    }
}

TEST(ReedSolomon, BlockStructure) {
    // Version 5-Q: blocks of 15, 15, 16, 16 data codewords, 18 error correction each.
    {
        // 62 = 15 + 15 + 16 + 16, and 4 * 18 = 72 check codewords bring the sequence to 134.
        const std::vector<std::uint8_t> data = counting(62);
        const EncodeWork work = protect(qrVersion(5), Q, data);
        ASSERT_EQ(work.sequence.size(), 134u);
        const std::vector<std::uint8_t> head(work.sequence.begin(), work.sequence.begin() + 4);
        // The sequence opens with the first codeword of each block, and the blocks start at data
        // offsets 0, 15, 30 and 46.
        EXPECT_EQ(head, (std::vector<std::uint8_t>{data[0], data[15], data[30], data[46]}));
        EXPECT_EQ(work.sequence[56], data[14]);                  // data codeword 14 of block 1
        EXPECT_EQ(work.sequence[59], data[60]);                  // data codeword 14 of block 4
        // Fifteen full rounds over 4 blocks use positions 0 to 59. The short blocks are then
        // exhausted, so the sixteenth round visits blocks 3 and 4 only: 30 + 15 = 45 and 46 + 15 =
        // 61.
        EXPECT_EQ(work.sequence[60], data[45]);                  // data codeword 15 of block 3
        EXPECT_EQ(work.sequence[61], data[61]);                  // data codeword 15 of block 4
        EXPECT_EQ(work.sequence[62], work.codewords[62]);        // EC codeword 0 of block 1
        EXPECT_EQ(work.sequence[63], work.codewords[62 + 18]);   // EC codeword 0 of block 2
        EXPECT_EQ(work.sequence[133], work.codewords[62 + 71]);  // EC codeword 17 of block 4
    }
    // Version 40-H: 20 short blocks of 15 and 61 long blocks of 16, 30 EC each.
    {
        // 20 * 15 + 61 * 16 = 1276 data codewords, plus 81 * 30 = 2430 for error correction, makes
        // 3706.
        const std::vector<std::uint8_t> data = counting(1276);
        const EncodeWork work = protect(qrVersion(40), H, data);
        ASSERT_EQ(work.sequence.size(), 3706u);
        EXPECT_EQ(work.sequence[19], data[19 * 15]);            // block 20, the last short one
        EXPECT_EQ(work.sequence[20], data[20 * 15]);            // block 21, the first long one
        EXPECT_EQ(work.sequence[80], data[20 * 15 + 60 * 16]);  // block 81
        // The extra round starts at 15 * 81 = 1215 and takes 61 codewords, one per long block, so
        // it ends exactly where the check codewords begin at 1276.
        EXPECT_EQ(work.sequence[15 * 81], data[20 * 15 + 15]);  // extra codeword of block 21
        EXPECT_EQ(work.sequence[1275], data[1275]);
        EXPECT_EQ(work.sequence[1276], work.codewords[1276]);
        EXPECT_EQ(work.sequence[3705], work.codewords[1276 + 81 * 30 - 1]);
    }
}

// Every block, data followed by its error correction, is a codeword of the code:
// it vanishes at a^0 .. a^(n-1). The interleaved sequence follows the closed
// position formula. Checked for every version and level.
TEST(ReedSolomon, EveryVersionAndLevel) {
    for (const Version version : kAllVersions) {
        for (const Level level : kAllLevels) {
            const int n = tables::eccPerBlockOf(version, level);
            const int blocks = tables::blockCountOf(version, level);
            const int total = tables::totalCodewords(version);
            const int data = total - n * blocks;
            if (data <= 0) continue;  // a level the Micro version does not offer
            const std::string where = "version " + ::testing::PrintToString(version) + " level " + nameOf(level);
            const EncodeWork work = protect(version, level, counting(data));
            ASSERT_EQ(work.sequence.size(), static_cast<std::size_t>(total)) << where;

            const int shortLength = data / blocks;
            // Equals blocks * (shortLength + 1) - data, the number of blocks that miss the extra
            // codeword. For 5-Q: 62 / 4 = 15 and 60 + 4 - 62 = 2. With an even division it equals
            // blocks, and there are no long blocks.
            const int shortBlocks = shortLength * blocks + blocks - data;
            int start = 0;
            for (int b = 0; b < blocks; ++b) {
                const int length = b < shortBlocks ? shortLength : shortLength + 1;
                std::vector<int> block(work.codewords.begin() + start, work.codewords.begin() + start + length);
                // Check codewords start right after all the data, n for each block whether short
                // or long, so their offset needs no running total as start does for the data.
                block.insert(block.end(), work.codewords.begin() + data + b * n,
                             work.codewords.begin() + data + (b + 1) * n);
                for (int i = 0; i < n; ++i) {
                    int value = 0;  // Horner at a^i
                    // The first codeword is the highest coefficient: each step multiplies the sum
                    // so far by a^i and XORs in the next codeword. A nonzero result at any of the
                    // n roots means the check codewords do not belong to this data.
                    for (const int c : block) value = gfMultiply(value, tables::expTable[i]) ^ c;
                    ASSERT_EQ(value, 0) << where << " block " << b << " root " << i;
                }
                start += length;
            }

            for (int k = 0; k < total; ++k) {
                int position;
                if (k >= data) {
                    // Check codewords are dealt evenly, as each block has n of them. In 5-Q, k =
                    // 63 is block 1 counted from 0, codeword 0: 62 + 1 * 18 + 0 = 80.
                    position = data + ((k - data) % blocks) * n + (k - data) / blocks;
                } else if (k >= shortLength * blocks) {
                    // The extra round skips the short blocks, so its first entry belongs to block
                    // shortBlocks. In 5-Q, k = 60 gives (2 + 0) * 16 - 2 + 15 = 45. With no long
                    // blocks, shortLength * blocks equals data and this branch is never taken.
                    position = (shortBlocks + k - shortLength * blocks) * (shortLength + 1) - shortBlocks + shortLength;
                } else {
                    const int b = k % blocks;
                    // A long block b starts at b * (shortLength + 1) less one for each short block
                    // before it: block 3 of 5-Q starts at 3 * 16 - 2 = 46.
                    position = b < shortBlocks ? b * shortLength + k / blocks
                                               : b * (shortLength + 1) - shortBlocks + k / blocks;
                }
                ASSERT_EQ(work.sequence[k], work.codewords[position]) << where << " position " << k;
            }
        }
    }
}

TEST(ReedSolomon, FollowsTheBitStream) {
    QRCode qr;
    testing::setSymbolInputs(qr, {kNumeric, qrVersion(1), M});
    EncodeWork work;
    // Only the segments are filled in; writeBitStream has to leave the codewords and their count
    // for addErrorCorrection. The stream opens with mode 0001 and count 0000001000, which gives
    // the bytes 16 and 32, and 236 and 17 alternate as padding.
    work.segments = {FinalSegment{kNumeric, 0, {'0', '1', '2', '3', '4', '5', '6', '7'}}};
    qr.writeBitStream(work);
    qr.addErrorCorrection(work);
    const std::vector<std::uint8_t> expected = {16, 32,  12, 86,  97, 128, 236, 17,  236, 17,  236, 17, 236,
                                                17, 236, 17, 165, 36, 212, 193, 237, 54,  199, 135, 44, 85};
    EXPECT_EQ(work.sequence, expected);
}

// A scanner reads the symbol back after a third of every block's error-correction
// capacity has been spent on corrupted data codewords.
TEST(ReedSolomon, DecoderCorrectsCorruptedCodewords) {
    struct Case {
        Version version;
        Level level;
        Mode mode;
        int length;  // characters, near the capacity
    };
    const Case cases[] = {
        {kM2, L, kNumeric, 10},          {kM3, M, kAlphanumeric, 11},       {kM4, Q, kByte, 9},
        {qrVersion(1), M, kNumeric, 34}, {qrVersion(2), L, kByte, 32},      {qrVersion(5), Q, kAlphanumeric, 87},
        {qrVersion(7), H, kByte, 64},    {qrVersion(10), L, kNumeric, 652}, {qrVersion(22), H, kAlphanumeric, 640},
        {qrVersion(27), M, kByte, 1125}, {qrVersion(40), H, kByte, 1273},
    };
    for (const auto& c : cases) {
        std::string text;
        for (int i = 0; i < c.length; ++i) {
            // The steps 7 and 13 share no factor with 10 and 45, so the text runs through every
            // digit or every alphanumeric character before it repeats.
            text += c.mode == kNumeric        ? static_cast<char>('0' + i * 7 % 10)
                    : c.mode == kAlphanumeric ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:"[i * 13 % 45]
                                              : static_cast<char>('a' + i % 26);
        }
        QRCode qr;
        testing::setSymbolInputs(qr, {c.mode, c.version, c.level});
        EncodeWork work;
        work.segments = {FinalSegment{c.mode, 0, std::vector<std::uint8_t>(text.begin(), text.end())}};
        qr.writeBitStream(work);
        const std::string where = "version " + ::testing::PrintToString(c.version) + " level " + nameOf(c.level);
        // The block layout below is looked up for the requested version, so the symbol must still
        // have that version after the bit stream is written.
        ASSERT_EQ(qr.version, c.version) << where;
        qr.addErrorCorrection(work);

        // Data codewords 0 .. t-1 of every block sit at positions b + j * blocks.
        const int blocks = tables::blockCountOf(c.version, c.level);
        // n check codewords can repair at most n / 2 wrong ones, so a third of n stays within
        // reach: for 1-M, 10 / 3 = 3 errors per block.
        const int spend = tables::eccPerBlockOf(c.version, c.level) / 3;
        for (int j = 0; j < spend; ++j) {
            // XOR with a nonzero value changes the codeword whatever it was, so each hit is a real
            // error.
            for (int b = 0; b < blocks; ++b) work.sequence[j * blocks + b] ^= 0x5A;
        }
        // The damage is done before placement, so the mask is chosen for the damaged symbol and
        // the decoder meets errors in codewords only, not in the function patterns.
        qr.placeModules(work.sequence, work.dataCodewords);
        const std::vector<std::uint8_t> modules = qr.finishMatrix(qr.chooseMask(false), 0);
        const testing::Decoded decoded = testing::decodeMatrix(modules, qr.size);
        ASSERT_TRUE(decoded.ok) << where << ": " << decoded.error;
        EXPECT_EQ(decoded.micro, c.version.isMicro()) << where;
        EXPECT_EQ(decoded.text, text) << where;
        EXPECT_EQ(decoded.ecLevel, std::string(1, nameOf(c.level))) << where;
    }
}

}  // namespace
}  // namespace tessaline
