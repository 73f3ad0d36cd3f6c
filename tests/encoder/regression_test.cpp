// Inputs that have broken encoders of this kind before, through the public
// operations, checked against the independent decoder and against the BCH
// codes of ISO/IEC 18004 computed here.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "encoder/encoding_error.h"
#include "encoder/qr_code.h"
#include "encoder/text_services.h"
#include "tests/support/codes.h"
#include "tests/support/decode.h"

namespace tessaline {
namespace {

using namespace test_codes;
using testing::Decoded;

// Encode's level codes: 0 M, 1 H, 2 L, 3 Q.
constexpr int kM = codes::kLevelM, kH = codes::kLevelH, kL = codes::kLevelL, kQ = codes::kLevelQ;

// The remainder of value x^shift divided by the generator polynomial.
int bchRemainder(int value, int shift, int generator, int generatorDegree) {
    int r = value << shift;
    for (int bit = shift + generatorDegree; bit >= generatorDegree; --bit) {
        if (r & (1 << bit)) r ^= generator << (bit - generatorDegree);
    }
    return r;
}

// Reads a symbol module at (x, y) of the symbol proper, quiet zone skipped.
struct Finished {
    const QRCode& qr;
    int quietZone;
    int dark(int x, int y) const { return qr.module(x + quietZone, y + quietZone); }
    int side() const { return qr.size - 2 * quietZone; }
};

TEST(Regression, ThreeThousandLettersInAutomaticModeFailAtEveryLevel) {
    // One byte run; version 40 holds 2953 bytes at L, 2331 at M, 1663 at Q, 1273 at H.
    struct Case {
        int level;
        int capacity;
    };
    const Case cases[] = {{kL, 2953}, {kM, 2331}, {kQ, 1663}, {kH, 1273}};
    for (const Case& c : cases) {
        for (const bool processTilde : {false, true}) {
            QRCode qr;
            EXPECT_THROW(qr.Encode(std::u16string(3000, u'a'), processTilde, -1, 0, c.level, true, 1), EncodingError)
                << "level " << c.level;
        }
        QRCode qr;
        qr.Encode(std::u16string(static_cast<std::size_t>(c.capacity), u'a'), false, -1, 0, c.level, true, 1);
        EXPECT_EQ(qr.version, qrVersion(40));
        const Decoded decoded = testing::decodeMatrix(qr.matrix, qr.size, 4);
        ASSERT_TRUE(decoded.ok) << "level " << c.level << ": " << decoded.error;
        EXPECT_EQ(decoded.text, std::string(static_cast<std::size_t>(c.capacity), 'a'));
    }
}

// Without tilde processing an empty text gives a symbol of no data in every
// form; with it, the empty output of the escapes is an error.
TEST(Regression, EmptyText) {
    struct Case {
        int version;  // requested
        int level;
        Version expectedVersion;
    };
    const Case cases[] = {{0, kM, qrVersion(1)}, {0, kL, qrVersion(1)}, {-4, kL, kM1},
                          {-1, kQ, kM4},         {7, kH, qrVersion(7)}, {40, kL, qrVersion(40)}};
    for (const Case& c : cases) {
        QRCode qr;
        qr.Encode(u"", false, -1, c.version, c.level, true, 2);
        EXPECT_EQ(qr.version, c.expectedVersion) << "requested " << c.version;
        const Decoded decoded = testing::decodeMatrix(qr.matrix, qr.size);
        ASSERT_TRUE(decoded.ok) << "requested " << c.version << ": " << decoded.error;
        EXPECT_EQ(decoded.micro, c.expectedVersion.isMicro());
        EXPECT_TRUE(decoded.bytes.empty());

        EXPECT_FALSE(qr.EncodeQR(u"", false, -1, c.version, c.level, true, 1, 2).empty());
        for (int type = 0; type < 3; ++type) {
            EXPECT_FALSE(qr.EncodeQR(u"", false, -1, c.version, c.level, true, type, u"", 1, 2).empty());
        }
        EXPECT_FALSE(qr.EncodeQR(u"", false, -1, c.version, c.level, 0, true, std::nullopt, false).empty());
        EXPECT_THROW(qr.Encode(u"", true, -1, c.version, c.level, true, 2), EncodingError);
    }
}

// The 18-bit version word of versions 7 to 40, in both of its blocks: the
// version in the top 6 bits and the BCH (18, 6) remainder of generator 0x1F25
// below, bit 0 at the first module of each block.
TEST(Regression, VersionInformationOfVersionsSevenAndAbove) {
    for (int version = 7; version <= 40; ++version) {
        QRCode qr;
        qr.Encode(u"VERSION " + std::u16string(1, static_cast<char16_t>(u'0' + version % 10)), false, -1, version, kM,
                  true, 3);
        ASSERT_EQ(qr.version, qrVersion(version));
        const Finished f{qr, 3};
        const int side = f.side();
        int lowerLeft = 0, upperRight = 0;
        for (int i = 0; i < 18; ++i) {
            lowerLeft |= f.dark(i / 3, side - 11 + i % 3) << i;
            upperRight |= f.dark(side - 11 + i % 3, i / 3) << i;
        }
        EXPECT_EQ(lowerLeft, upperRight) << "version " << version;
        EXPECT_EQ(lowerLeft >> 12, version);
        EXPECT_EQ(lowerLeft & 0xFFF, bchRemainder(version, 12, 0x1F25, 12)) << "version " << version;
        const Decoded decoded = testing::decodeMatrix(qr.matrix, qr.size, 3);
        ASSERT_TRUE(decoded.ok) << "version " << version << ": " << decoded.error;
    }
}

// Micro QR format information for all eight symbol numbers: 15 bits along
// row 8 from column 1, then up column 8 from row 7, most significant first,
// masked with 0x4445; the symbol number in the top 3 bits, the mask in the
// next 2, the BCH (15, 5) remainder of generator 0x537 below.
TEST(Regression, MicroFormatInformationOfEverySymbolNumber) {
    struct Case {
        int version;  // requested: -4 M1 .. -1 M4
        int level;
        const char* name;
    };
    const Case cases[] = {{-4, kL, "M1"},   {-3, kL, "M2-L"}, {-3, kM, "M2-M"}, {-2, kL, "M3-L"},
                          {-2, kM, "M3-M"}, {-1, kL, "M4-L"}, {-1, kM, "M4-M"}, {-1, kQ, "M4-Q"}};
    for (int symbolNumber = 0; symbolNumber < 8; ++symbolNumber) {
        const Case& c = cases[symbolNumber];
        for (const bool findBestMask : {true, false}) {
            QRCode qr;
            qr.Encode(u"123", false, -1, c.version, c.level, findBestMask, 2);
            ASSERT_EQ(qr.version, smallestVersionFromCode(c.version)) << c.name;
            const Finished f{qr, 2};
            int word = 0;
            for (int x = 1; x <= 8; ++x) word = word << 1 | f.dark(x, 8);
            for (int y = 7; y >= 1; --y) word = word << 1 | f.dark(8, y);
            const int unmasked = word ^ 0x4445;
            EXPECT_EQ(unmasked >> 12, symbolNumber) << c.name;
            EXPECT_EQ(unmasked & 0x3FF, bchRemainder(unmasked >> 10, 10, 0x537, 10)) << c.name;
            const Decoded decoded = testing::decodeMatrix(qr.matrix, qr.size);
            ASSERT_TRUE(decoded.ok) << c.name << ": " << decoded.error;
            EXPECT_TRUE(decoded.micro) << c.name;
            EXPECT_EQ(decoded.text, "123") << c.name;
        }
    }
}

// M1 and M3 end their data on a 4-bit codeword that enters error correction
// as the high half of a byte. Filled to capacity, the symbol decodes; M3 also
// with one module of its first codeword turned, which its error correction
// repairs only when the check codewords are right.
TEST(Regression, FourBitLastCodewordOfM1AndM3) {
    struct Case {
        int version;  // requested
        int level;
        std::u16string text;  // fills the data capacity
        bool damage;
    };
    const Case cases[] = {
        {-4, kL, u"12345", false},                   // M1: 20 bits, 2 bytes and a half
        {-2, kL, u"12345678901234567890123", true},  // M3-L: 84 bits
        {-2, kM, u"123456789012345678", true},       // M3-M: 68 bits
        {-2, kL, u"ABCDEFGHIJKLMN", true},           // M3-L alphanumeric: 77 bits
    };
    for (const Case& c : cases) {
        for (const bool damage : {false, c.damage}) {
            QRCode qr;
            qr.Encode(c.text, false, -1, c.version, c.level, true, 2);
            ASSERT_EQ(qr.version, smallestVersionFromCode(c.version)) << toUtf8(c.text);
            std::vector<std::uint8_t> matrix = qr.matrix;
            // The lower right module holds the first bit placed.
            if (damage) matrix[static_cast<std::size_t>(qr.size - 3) * qr.size + qr.size - 3] ^= 1;
            const Decoded decoded = testing::decodeMatrix(matrix, qr.size);
            ASSERT_TRUE(decoded.ok) << toUtf8(c.text) << (damage ? " damaged" : "") << ": " << decoded.error;
            EXPECT_EQ(decoded.text, toUtf8(c.text));
        }
    }
}

}  // namespace
}  // namespace tessaline
