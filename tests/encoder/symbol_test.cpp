// Whole symbols from a final segment list, read back by an independent decoder.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/tables.h"
#include "encoder/text_services.h"
#include "tests/support/decode.h"

namespace tessaline {
namespace {

// These codes double as indexes: into kModeNames, and into the three character count columns of
// versionInfo that start at column 3.
constexpr int kNumeric = 0;
constexpr int kAlphanumeric = 1;
constexpr int kByte = 2;
constexpr const char* kLevelNames[] = {"L", "M", "Q", "H"};
constexpr const char* kModeNames[] = {"numeric", "alphanumeric", "byte"};

// Internal codes of 0 and below are Micro versions, so -3 becomes "M1" and 0 becomes "M4", while 1
// to 40 keep their number.
std::string versionName(int version) {
    std::string name = version <= 0 ? std::string(1, 'M') : std::string();
    return name.append(std::to_string(version <= 0 ? version + 4 : version));
}

// Characters of one mode that fill a version at a level: as many as the data
// capacity and the character count field allow.
int fillingLength(int version, int level, int mode) {
    const bool micro = version <= 0;
    // M1 and M3 end their data in a codeword of four bits, so M1 offers 3 * 8 - 4 = 20 bits.
    const int capacity = tables::dataCodewordsOf(version, level) * 8 - (version == -3 || version == -1 ? 4 : 0);
    const int countBits = tables::versionInfo[(version + 3) * 7 + 3 + mode];
    // The mode indicator of a Micro symbol grows with the version, from no bits in M1 to three in
    // M4; QR versions use four.
    const int header = (micro ? version + 3 : 4) + countBits;
    auto bits = [mode](int n) {
        switch (mode) {
            // Three digits take 10 bits, and a remainder of one or two takes 4 or 7, so eight
            // digits need 20 + 7 = 27 bits.
            case kNumeric: return 10 * (n / 3) + (n % 3 == 0 ? 0 : n % 3 == 1 ? 4 : 7);
            case kAlphanumeric: return 11 * (n / 2) + 6 * (n % 2);
            default: return 8 * n;
        }
    };
    // Version 1 at level L has 152 bits and a numeric header of 14. 41 digits need 137 more, 151
    // in total, while 42 would need 154, so the loop stops at 41. The other condition keeps the
    // count within its field.
    int n = 0;
    while (n + 1 < (1 << countBits) && header + bits(n + 1) <= capacity) ++n;
    return n;
}

// The caller's generator is taken by reference, so it advances and successive calls yield
// different data.
std::vector<std::uint8_t> randomData(int mode, int length, std::mt19937& random) {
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

// Holds the culture that the encoded symbols point to, so a QRCode returned by encode must not be
// used after the fixture is gone.
class Symbol : public ::testing::Test {
protected:
    const Culture invariant{""};

    // Encodes the segments at version (internal code) and level, requesting
    // that version as the smallest allowed.
    QRCode encode(int version, int level, std::vector<FinalSegment> segments, bool findBestMask, int quietZone,
                  int mode) const {
        QRCode qr;
        qr.culture = &invariant;
        qr.segmentMode = mode;
        // Micro versions are requested one lower than their internal code, so M1 goes in as -4 and
        // M4 as -1, and 0 is not used as a request. After encoding, the field holds the internal
        // code again.
        qr.version = version <= 0 ? version - 1 : version;
        qr.eccLevel = level;
        EncodeWork work;
        work.segments = std::move(segments);
        qr.encodeSegments(work, findBestMask, quietZone);
        return qr;
    }

    // Every version at every level it offers, filled with one mode.
    void roundTrips(const std::vector<int>& modes) {
        std::mt19937 random(18004);
        for (int version = -3; version <= 40; ++version) {
            for (int level = 0; level < 4; ++level) {
                if (tables::dataCodewordsOf(version, level) <= 0) continue;
                for (const int mode : modes) {
                    const int length = fillingLength(version, level, mode);
                    if (length == 0) continue;  // M1 holds digits only, M2 no bytes
                    // fillingLength knows nothing of modes a version lacks: for M1 it finds room
                    // for three alphanumeric characters, 2 + 17 = 19 of 20 bits. These pairs
                    // therefore have to be skipped by version.
                    if (version == -3 && mode != kNumeric) continue;
                    if (version == -2 && mode == kByte) continue;
                    for (const bool findBestMask : {true, false}) {
                        const std::vector<std::uint8_t> data = randomData(mode, length, random);
                        // Spreads margins of 0, 1 and 2 modules over the symbols; version 1 at
                        // level M gets (1 + 3 + 1) % 3 = 2.
                        const int quietZone = (version + 3 + level) % 3;
                        const QRCode qr = encode(version, level, {FinalSegment{mode, 0, data}}, findBestMask,
                                                 quietZone, mode);
                        const std::string what = "version " + versionName(version) + " level " + kLevelNames[level] +
                                                 " " + kModeNames[mode] + " mask search " +
                                                 (findBestMask ? "on" : "off");
                        // The version was requested as a minimum, so equality shows that data
                        // filling the symbol to its limit does not push the encoder to a larger
                        // one.
                        ASSERT_EQ(qr.version, version) << what;
                        ASSERT_EQ(qr.size, tables::sideOf(version) + 2 * quietZone) << what;
                        const testing::Decoded decoded = testing::decodeMatrix(qr.matrix, qr.size, 3);
                        ASSERT_TRUE(decoded.ok) << what << ": " << decoded.error;
                        EXPECT_EQ(decoded.micro, version <= 0) << what;
                        EXPECT_EQ(decoded.bytes, data) << what;
                        // The decoder reports no level for M1, which only detects errors.
                        if (version != -3) {
                            EXPECT_EQ(decoded.ecLevel, kLevelNames[level]) << what;
                        }
                    }
                }
            }
        }
    }
};

TEST_F(Symbol, NumericAndByteInEveryVersionAndLevel) { roundTrips({kNumeric, kByte}); }

TEST_F(Symbol, AlphanumericInEveryVersionAndLevel) {
    roundTrips({kAlphanumeric});
}

TEST_F(Symbol, MixedSegments) {
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    struct Case {
        int version;
        int level;
        std::vector<FinalSegment> segments;
        std::string text;
    };
    std::vector<Case> cases = {
        {1, 1, {{kByte, 0, bytes("abc")}, {kNumeric, 0, bytes("0123456789")}}, "abc0123456789"},
        {0, 0, {{kNumeric, 0, bytes("31415")}, {kByte, 0, bytes("pi")}}, "31415pi"},
        {7, 3, {{kNumeric, 0, bytes("12")}, {kByte, 0, bytes("x/y")}, {kNumeric, 0, bytes("345678")}}, "12x/y345678"},
    };
    cases.push_back({-1, 1, {{kAlphanumeric, 0, bytes("AB-")}, {kNumeric, 0, bytes("99")}}, "AB-99"});
    // The 3000 digits alone take 10000 bits, which tests a long numeric run behind two short
    // segments of other modes.
    cases.push_back({40, 2,
                     {{kByte, 0, bytes("https://")}, {kAlphanumeric, 0, bytes("EXAMPLE.ORG/")},
                      {kNumeric, 0, bytes(std::string(3000, '7'))}},
                     "https://EXAMPLE.ORG/" + std::string(3000, '7')});
    for (const auto& c : cases) {
        for (const bool findBestMask : {true, false}) {
            // A margin of 4 modules surrounds the symbol here, and qr.size includes it, so the
            // decoder receives the full side of the matrix.
            const QRCode qr = encode(c.version, c.level, c.segments, findBestMask, 4, c.version <= 0 ? kByte : -1);
            const testing::Decoded decoded = testing::decodeMatrix(qr.matrix, qr.size, 3, 0);
            ASSERT_TRUE(decoded.ok) << versionName(c.version) << ": " << decoded.error;
            EXPECT_EQ(decoded.text, c.text);
        }
    }
}

TEST_F(Symbol, NegativeQuietZoneFailsBeforeTheSizeGrows) {
    // Built by hand instead of through encode, because the exception would leave no returned
    // object whose size could be examined.
    QRCode qr;
    qr.culture = &invariant;
    qr.segmentMode = kNumeric;
    qr.version = 1;
    qr.eccLevel = 1;
    EncodeWork work;
    work.segments = {FinalSegment{kNumeric, 0, {'1'}}};
    EXPECT_THROW(qr.encodeSegments(work, true, -1), EncodingError);
    // 21 is the bare side of version 1. Adding the margin on both sides would have given 21 + 2 *
    // -1 = 19.
    EXPECT_EQ(qr.size, 21);
}

}  // namespace
}  // namespace tessaline
