// Whole symbols from a final segment list, read back by an independent decoder.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/tables.h"
#include "encoder/text_services.h"
#include "tests/support/codes.h"
#include "tests/support/decode.h"
#include "tests/support/symbol_inputs.h"

namespace tessaline {
namespace {

using namespace test_codes;

// Characters of one mode that fill a version at a level: as many as the data
// capacity and the character count field allow.
int fillingLength(Version version, Level level, Mode mode) {
    const bool micro = version.isMicro();
    // The last data codeword of M1 and M3 is only four bits long, so four bits come off the
    // product. M1 has 3 data codewords, which gives 3 * 8 - 4 = 20 bits.
    const int capacity = tables::dataCodewordsOf(version, level) * 8 - (version == kM1 || version == kM3 ? 4 : 0);
    const int countBits = tables::countBitsOf(version, mode);
    // Micro symbols spend the version number less one on the mode indicator, so M1 has none and M4
    // three bits. QR symbols take four.
    const int header = (micro ? version.number() - 1 : 4) + countBits;
    auto bits = [mode](int n) {
        switch (mode) {
            // Three digits take 10 bits, one left over takes 4 and two take 7: 8 digits need 20 +
            // 7 = 27 bits.
            case kNumeric: return 10 * (n / 3) + (n % 3 == 0 ? 0 : n % 3 == 1 ? 4 : 7);
            case kAlphanumeric: return 11 * (n / 2) + 6 * (n % 2);
            default: return 8 * n;
        }
    };
    // Grows n while one more character still fits both the bits and the count field, and stays 0
    // if not even one does. Digits in M1 have a 3-bit header: 5 digits give 3 + 17 = 20 bits, just
    // the capacity, and a sixth would need 23.
    int n = 0;
    while (n + 1 < (1 << countBits) && header + bits(n + 1) <= capacity) ++n;
    return n;
}

// Bytes that are valid for the mode. Byte mode keeps the low eight bits of each draw, so values
// outside ASCII occur as well, which is why the round trip compares bytes and not text.
std::vector<std::uint8_t> randomData(Mode mode, int length, std::mt19937& random) {
    static constexpr std::string_view kAlphanumericSet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
    for (auto& b : data) {
        switch (mode) {
            case kNumeric: b = static_cast<std::uint8_t>('0' + random() % 10); break;
            case kAlphanumeric: b = static_cast<std::uint8_t>(kAlphanumericSet[random() % 45]); break;
            default: b = static_cast<std::uint8_t>(random()); break;
        }
    }
    return data;
}

// Fixture that encodes ready-made segments and reads the finished matrix back.
class Symbol : public ::testing::Test {
protected:
    // Each QRCode made here keeps a pointer to this culture, also after encode has returned it, so
    // the fixture must outlive the codes.
    const Culture invariant{""};

    // Encodes the segments at version and level, requesting that version as
    // the smallest allowed.
    QRCode encode(Version version, Level level, std::vector<FinalSegment> segments, bool findBestMask, int quietZone,
                  Mode mode) const {
        // The culture and the symbol inputs are set before encodeSegments runs. The segments
        // travel separately, in the EncodeWork.
        QRCode qr;
        qr.culture = &invariant;
        testing::setSymbolInputs(qr, {mode, version, level});
        EncodeWork work;
        work.segments = std::move(segments);
        qr.encodeSegments(work, findBestMask, quietZone);
        return qr;
    }

    // Every version at every level it offers, filled with one mode.
    void roundTrips(const std::vector<Mode>& modes) {
        // The fixed seed makes a failing case come back with the same data on the next run. It
        // also means that a change in the order of the loops changes the data of every later case.
        std::mt19937 random(18004);
        for (const Version version : kAllVersions) {
            for (const Level level : kAllLevels) {
                // A level that a Micro version does not offer has a negative number of data
                // codewords.
                if (tables::dataCodewordsOf(version, level) <= 0) continue;
                for (const Mode mode : modes) {
                    const int length = fillingLength(version, level, mode);
                    if (length == 0) continue;  // M1 holds digits only, M2 no bytes
                    // The length alone does not rule these modes out: for bytes in M1, 2 count
                    // bits and 2 * 8 data bits fit into 20, so fillingLength returns 2.
                    if (version == kM1 && mode != kNumeric) continue;
                    if (version == kM2 && mode == kByte) continue;
                    for (const bool findBestMask : {true, false}) {
                        const std::vector<std::uint8_t> data = randomData(mode, length, random);
                        // Gives borders of 0, 1 and 2 modules in turn, so that the size and the
                        // position of the symbol are tried with and without a margin.
                        const int quietZone = (version.row() + indexOf(level)) % 3;
                        const QRCode qr =
                            encode(version, level, {FinalSegment{mode, 0, data}}, findBestMask, quietZone, mode);
                        const std::string what = "version " + ::testing::PrintToString(version) + " level " +
                                                 nameOf(level) + " " + ::testing::PrintToString(mode) +
                                                 " mask search " + (findBestMask ? "on" : "off");
                        // The data fill the requested version, so a single bit too many in the
                        // encoder's count would push the symbol into a larger one.
                        ASSERT_EQ(qr.version, version) << what;
                        ASSERT_EQ(qr.size, tables::sideOf(version) + 2 * quietZone) << what;
                        const testing::Decoded decoded = testing::decodeMatrix(qr.matrix, qr.size, 3);
                        // Fatal, since the fields compared below mean nothing after a failed
                        // decode. It leaves roundTrips and so skips the remaining versions.
                        ASSERT_TRUE(decoded.ok) << what << ": " << decoded.error;
                        EXPECT_EQ(decoded.micro, version.isMicro()) << what;
                        EXPECT_EQ(decoded.bytes, data) << what;
                        // The decoder reports no level for M1, which only detects errors.
                        if (version != kM1) {
                            EXPECT_EQ(decoded.ecLevel, std::string(1, nameOf(level))) << what;
                        }
                    }
                }
            }
        }
    }
};

// Bytes are left out for M1 and M2 inside roundTrips, digits for no version.
TEST_F(Symbol, NumericAndByteInEveryVersionAndLevel) { roundTrips({kNumeric, kByte}); }

TEST_F(Symbol, AlphanumericInEveryVersionAndLevel) { roundTrips({kAlphanumeric}); }

TEST_F(Symbol, MixedSegments) {
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    struct Case {
        Version version;
        Level level;
        std::vector<FinalSegment> segments;
        std::string text;
    };
    // Each text is the plain concatenation of its segments, so a lost, swapped or misread segment
    // shows in the comparison.
    std::vector<Case> cases = {
        {qrVersion(1), M, {{kByte, 0, bytes("abc")}, {kNumeric, 0, bytes("0123456789")}}, "abc0123456789"},
        {kM4, L, {{kNumeric, 0, bytes("31415")}, {kByte, 0, bytes("pi")}}, "31415pi"},
        {qrVersion(7),
         H,
         {{kNumeric, 0, bytes("12")}, {kByte, 0, bytes("x/y")}, {kNumeric, 0, bytes("345678")}},
         "12x/y345678"},
    };
    cases.push_back({kM3, M, {{kAlphanumeric, 0, bytes("AB-")}, {kNumeric, 0, bytes("99")}}, "AB-99"});
    // The three segments need 84 + 83 + 10018 = 10185 bits, well within the 1666 * 8 = 13328 of
    // version 40 at Q.
    cases.push_back({qrVersion(40),
                     Q,
                     {{kByte, 0, bytes("https://")},
                      {kAlphanumeric, 0, bytes("EXAMPLE.ORG/")},
                      {kNumeric, 0, bytes(std::string(3000, '7'))}},
                     "https://EXAMPLE.ORG/" + std::string(3000, '7')});
    for (const auto& c : cases) {
        for (const bool findBestMask : {true, false}) {
            const QRCode qr =
                encode(c.version, c.level, c.segments, findBestMask, 4, c.version.isMicro() ? kByte : kAutomatic);
            const testing::Decoded decoded = testing::decodeMatrix(qr.matrix, qr.size, 3, 0);
            ASSERT_TRUE(decoded.ok) << c.version << ": " << decoded.error;
            EXPECT_EQ(decoded.text, c.text);
        }
    }
}

TEST_F(Symbol, NegativeQuietZoneFailsBeforeTheSizeGrows) {
    QRCode qr;
    qr.culture = &invariant;
    testing::setSymbolInputs(qr, {kNumeric, qrVersion(1), M});
    EncodeWork work;
    work.segments = {FinalSegment{kNumeric, 0, {'1'}}};
    EXPECT_THROW(qr.encodeSegments(work, true, -1), EncodingError);
    // 21 is the side of version 1 without a border. Had the border been added before the check, 21
    // + 2 * -1 would have left 19.
    EXPECT_EQ(qr.size, 21);
}

}  // namespace
}  // namespace tessaline
