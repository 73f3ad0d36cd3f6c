/*
 * Checks the phase that turns segments into data codewords, for QR and Micro QR. A Request goes
 * through the fixture, which sets the symbol's inputs, puts the segments in an EncodeWork and
 * calls writeBitStream. The chosen version and size are then read from the QRCode, the codewords
 * and bit lengths from the work. One test goes further and reads the finished matrix back with a
 * decoder.
 */
#include <gtest/gtest.h>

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

// Copies by the view's length, so bytes of 0x80 and above and zero bytes survive: "\xC3" becomes
// 195. A bare literal is cut at its first zero byte before it gets here, so such data must come as
// a std::string with its length.
FinalSegment segment(Mode mode, std::string_view text, int eci = 0) {
    return FinalSegment{mode, eci, std::vector<std::uint8_t>(text.begin(), text.end())};
}

// n digits counting up from 0 and starting over after 9: digits(12) is "012345678901".
std::string digits(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += static_cast<char>('0' + i % 10);
    return text;
}

// One call of the phase. The two FNC1 fields come last and have defaults, so a row without FNC1
// leaves them out.
struct Request {
    Mode segmentMode;
    int version;  // Encode's code: -4 to -1 M1 to M4, 0 automatic, 1 to 40
    Level level;
    std::vector<FinalSegment> segments;
    int fnc1Mode = 0;
    int applicationIndicator = 0;

    // Everything but the segments, which travel in the EncodeWork. The version code becomes the
    // smallest version allowed, not a fixed one, which is why a request for M1 may end in M2.
    testing::SymbolInputs inputs() const {
        return {segmentMode, smallestVersionFromCode(version), level, fnc1Mode, applicationIndicator};
    }
};

// expected holds every data codeword of the symbol, terminator and pads included, so a row also
// fixes where the data ends.
struct CodewordCase {
    const char* name;
    Request request;
    Version expectedVersion;
    std::vector<int> expected;
};

class BitStream : public ::testing::Test {
protected:
    // The symbol is given this object's address, so it has to outlive every QRCode; as a fixture
    // member it lasts for the whole test body.
    const Culture invariant{""};

    // Runs the bit stream phase alone. The segments are copied, since the phase may drop some from
    // the work, and the request can be used again. An EncodingError passes through to the caller.
    EncodeWork run(QRCode& qr, const Request& request) const {
        qr.culture = &invariant;
        testing::setSymbolInputs(qr, request.inputs());
        EncodeWork work;
        work.segments = request.segments;
        qr.writeBitStream(work);
        return work;
    }

    // The data codewords the phase leaves, after checking the array's shape.
    std::vector<int> dataCodewords(QRCode& qr, const Request& request, Version& chosenVersion) const {
        // Must come first: the phase sets the version, and each check below derives its expected
        // number from it.
        const EncodeWork work = run(qr, request);
        chosenVersion = qr.version;
        EXPECT_EQ(qr.size, tables::sideOf(qr.version));
        EXPECT_EQ(work.dataCodewords, tables::dataCodewordsOf(qr.version, qr.eccLevel));
        // The array has one element more than the symbol has codewords. All after the data part,
        // the places for error correction included, must still be zero when this phase ends.
        EXPECT_EQ(work.codewords.size(), static_cast<std::size_t>(tables::totalCodewords(qr.version)) + 1);
        for (std::size_t k = work.dataCodewords; k < work.codewords.size(); ++k) EXPECT_EQ(work.codewords[k], 0);
        // The braces choose the iterator-range constructor, as iterators do not convert to int.
        return {work.codewords.begin(), work.codewords.begin() + work.dataCodewords};
    }

    // Taking the array by reference lets N be deduced, so each test can pass a plain table.
    template <std::size_t N>
    void check(const CodewordCase (&cases)[N]) const {
        // A new QRCode for each row keeps one row's version and size from reaching the next. The
        // version is compared second because the call before it fills in chosen.
        for (const auto& c : cases) {
            QRCode qr;
            Version chosen;
            EXPECT_EQ(dataCodewords(qr, c.request, chosen), c.expected) << c.name;
            EXPECT_EQ(chosen, c.expectedVersion) << c.name;
        }
    }
};

// 236, 17, 236, ... as many as asked.
std::vector<int> pads(int count) {
    // The series starts at 236 on every call, so it has to be joined directly after the last
    // codeword that holds data or terminator bits.
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(i % 2 == 0 ? 236 : 17);
    return out;
}

// a is taken by value, so the result grows in the parameter's own copy and the caller's vector
// stays as it was.
std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each row can be worked out by hand: mode indicator, count, data, terminator, zero bits to the
// next whole codeword, then pads up to the capacity.
TEST_F(BitStream, WorkedCodewords) {
    // The first row is 0001, count 8 in 10 bits, then 012, 345 and 67 in 10, 10 and 7 bits: 41
    // bits. The terminator makes 45, zero bits 48, so 6 codewords and 10 pads fill the 16 of
    // version 1-M. In M1, "12345" is count 5 in 3 bits, then 10 and 7 bits: exactly 20. The last
    // four, 1101, stand in the high half of their codeword, hence 208 and not 13.
    const CodewordCase cases[] = {
        {"numeric 01234567 at M, automatic version",
         {kNumeric, 0, M, {segment(kNumeric, "01234567")}},
         qrVersion(1),
         concat({16, 32, 12, 86, 97, 128}, pads(10))},
        {"numeric 01234567 requested M1",
         {kNumeric, kRequestM1, L, {segment(kNumeric, "01234567")}},
         kM2,
         {64, 24, 172, 195, 0}},
        {"numeric 01234567 requested M2",
         {kNumeric, kRequestM2, L, {segment(kNumeric, "01234567")}},
         kM2,
         {64, 24, 172, 195, 0}},
        {"M1 fills its 20 bits, 4-bit last codeword",
         {kNumeric, kRequestM1, L, {segment(kNumeric, "12345")}},
         kM1,
         {163, 218, 208}},
        {"M3 pads and ends on the 4-bit pad codeword",
         {kNumeric, kRequestM3, L, {segment(kNumeric, "12345")}},
         kM3,
         {10, 61, 173, 0, 236, 17, 236, 17, 236, 17, 0}},
        {"M1 offers level L alone", {kNumeric, kRequestM1, M, {segment(kNumeric, "1")}}, kM2, {8, 128, 236, 17}},
        {"empty list, automatic version", {kAutomatic, 0, M, {}}, qrVersion(1), concat({0}, pads(15))},
        {"empty list in M1", {kNumeric, kRequestM1, L, {}}, kM1, {0, 236, 0}},
        {"34 digits fill version 1-M exactly: no terminator, no pad",
         {kNumeric, 0, M, {segment(kNumeric, digits(34))}},
         qrVersion(1),
         {16, 136, 12, 86, 106, 110, 20, 234, 141, 247, 161, 237, 200, 197, 64, 195}},
        {"33 digits take the whole terminator and no pad",
         {kNumeric, 0, M, {segment(kNumeric, digits(33))}},
         qrVersion(1),
         {16, 132, 12, 86, 106, 110, 20, 234, 141, 247, 161, 237, 200, 197, 64, 192}},
        {"M4 at L with 14 bytes: terminator cut to 8 bits",
         {kByte, kRequestM4, L, {segment(kByte, "abcdefghijklmn")}},
         kM4,
         {78, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 0}},
        {"FNC1 in first position",
         {kNumeric, 1, M, {segment(kNumeric, "01")}, 1},
         qrVersion(1),
         concat({81, 0, 128, 128}, pads(12))},
        {"FNC1 in second position with its application indicator",
         {kByte, 1, M, {segment(kByte, "a")}, 2, 37},
         qrVersion(1),
         concat({146, 84, 1, 97, 0}, pads(11))},
        {"ECI 26, then a segment without ECI gets ECI 0",
         {kAutomatic, 1, L, {segment(kByte, "\xC3\xA9", 26), segment(kByte, "x")}},
         qrVersion(1),
         concat({113, 164, 2, 195, 169, 112, 4, 1, 120, 0}, pads(9))},
        {"Micro QR carries no FNC1",
         {kByte, kRequestM4, L, {segment(kByte, "ab")}, 1},
         kM4,
         concat({66, 97, 98, 0, 0}, pads(11))},
        {"Micro QR has no ECI: the request moves to QR version 1",
         {kByte, kRequestM1, L, {segment(kByte, "ab", 3)}},
         qrVersion(1),
         concat({112, 52, 2, 97, 98, 0}, pads(13))},
        {"a segment without bytes costs its indicator and count",
         {kNumeric, 1, L, {segment(kNumeric, "")}},
         qrVersion(1),
         concat({16, 0, 0}, pads(16))},
    };
    check(cases);
}

TEST_F(BitStream, AlphanumericCodewords) {
    // A pair is 45 times the first value plus the second in 11 bits, a single character 6 bits.
    // "AC" is 10 * 45 + 12 = 462, "-4" is 41 * 45 + 4 = 1849, and "2" is 2. With 4 bits of mode
    // and 9 of count that makes 41 bits, so the terminator ends inside the sixth codeword.
    const CodewordCase cases[] = {
        {"alphanumeric pairs and a single",
         {kAlphanumeric, 0, M, {segment(kAlphanumeric, "AC-42")}},
         qrVersion(1),
         concat({32, 41, 206, 231, 33, 0}, pads(10))},
        {"alphanumeric bytes are upper-cased first",
         {kAlphanumeric, 0, M, {segment(kAlphanumeric, "ac-42")}},
         qrVersion(1),
         concat({32, 41, 206, 231, 33, 0}, pads(10))},
        {"M3 at L with 13 alphanumerics: terminator cut to 6 bits",
         {kAlphanumeric, kRequestM3, L, {segment(kAlphanumeric, "HELLO WORLD12")}},
         kM3,
         {117, 133, 188, 104, 185, 110, 38, 162, 74, 8, 0}},
    };
    check(cases);
}

// Rows on either side of a limit fix the capacity and the width of the count at once; codewords
// are not compared here.
TEST_F(BitStream, VersionChoice) {
    struct Case {
        const char* name;
        Request request;
        Version expectedVersion;
    };
    // At 1-M, 20 alphanumerics cost 4 + 9 + 110 = 123 bits and one more adds 6, past 128. At 1-L,
    // 42 digits cost 4 + 10 + 140 = 154 bits against 152. 231 bytes would cost 1860 bits at 9-L, 4
    // too many, and at version 10 the count itself widens to 16 bits.
    const Case cases[] = {
        {"20 alphanumerics at M: 123 of 128 bits",
         {kAlphanumeric, 0, M, {segment(kAlphanumeric, "ABCDEFGHIJKLMNOPQRST")}},
         qrVersion(1)},
        {"21 alphanumerics at M: 129 bits",
         {kAlphanumeric, 0, M, {segment(kAlphanumeric, "ABCDEFGHIJKLMNOPQRSTU")}},
         qrVersion(2)},
        {"41 digits at L: 151 of 152 bits", {kNumeric, 0, L, {segment(kNumeric, digits(41))}}, qrVersion(1)},
        {"42 digits at L", {kNumeric, 0, L, {segment(kNumeric, digits(42))}}, qrVersion(2)},
        {"automatic never chooses Micro", {kAutomatic, 0, L, {segment(kNumeric, "1")}}, qrVersion(1)},
        {"a requested QR version is the smallest allowed", {kNumeric, 7, L, {segment(kNumeric, "1")}}, qrVersion(7)},
        {"Micro request at H ends in QR", {kNumeric, kRequestM1, H, {segment(kNumeric, "1")}}, qrVersion(1)},
        {"Micro request at Q starts at M4", {kNumeric, kRequestM1, Q, {segment(kNumeric, "1")}}, kM4},
        {"alphanumeric requested as M1 starts at M2",
         {kAlphanumeric, kRequestM1, L, {segment(kAlphanumeric, "A")}},
         kM2},
        {"byte requested as M1 starts at M3", {kByte, kRequestM1, L, {segment(kByte, "a")}}, kM3},
        {"byte requested as M2 starts at M3", {kByte, kRequestM2, L, {segment(kByte, "a")}}, kM3},
        // M1 holds 5 digits (20 bits); 6 need M2.
        {"6 digits outgrow M1", {kNumeric, kRequestM1, L, {segment(kNumeric, "123456")}}, kM2},
        // M4 at Q holds 80 bits: 3 + 6 + 70 for 21 digits; 22 need QR version 1.
        {"21 digits fill M4-Q", {kNumeric, kRequestM4, Q, {segment(kNumeric, digits(21))}}, kM4},
        {"22 digits outgrow M4-Q", {kNumeric, kRequestM4, Q, {segment(kNumeric, digits(22))}}, qrVersion(1)},
        // Version 40-L: 23648 bits; 2953 bytes cost 4 + 16 + 23624.
        {"2953 bytes fill version 40-L", {kByte, 0, L, {segment(kByte, std::string(2953, 'x'))}}, qrVersion(40)},
        // 9-L holds 1856 bits: 230 bytes with an 8-bit count; 231 go to version 10.
        {"230 bytes fit version 9-L", {kByte, 0, L, {segment(kByte, std::string(230, 'x'))}}, qrVersion(9)},
        {"231 bytes take version 10-L", {kByte, 0, L, {segment(kByte, std::string(231, 'x'))}}, qrVersion(10)},
    };
    // The returned work is not needed, as version and size are left in the symbol. Both are
    // compared because later steps take the side length from size.
    for (const auto& c : cases) {
        QRCode qr;
        run(qr, c.request);
        EXPECT_EQ(qr.version, c.expectedVersion) << c.name;
        EXPECT_EQ(qr.size, tables::sideOf(c.expectedVersion)) << c.name;
    }
}

// The bit count in the message is taken with version 40's count widths, even for a Micro request,
// and leaves out the terminator.
TEST_F(BitStream, TooLongForVersion40) {
    struct Case {
        const char* name;
        Request request;
        std::string message;
    };
    // 2954 bytes cost 4 + 16 + 23632 = 23652 bits. Second-position FNC1 adds a 4-bit indicator and
    // 8 bits of application indicator to 23644, giving 23656. 3058 digits cost 4 + 14 + 10190 + 4
    // = 10212. The last row has automatic mode but a single segment, and still fails rather than
    // ending up with none.
    const Case cases[] = {
        {"forced byte mode",
         {kByte, 0, L, {segment(kByte, std::string(2954, 'x'))}},
         "data of 23652 bits does not fit version 40 at level L"},
        {"FNC1 pushes a nearly full symbol over",
         {kByte, 0, L, {segment(kByte, std::string(2953, 'x'))}, 2, 1},
         "data of 23656 bits does not fit version 40 at level L"},
        {"Micro request",
         {kNumeric, kRequestM1, H, {segment(kNumeric, digits(3058))}},
         "data of 10212 bits does not fit version 40 at level H"},
        {"single automatic segment",
         {kAutomatic, 0, Q, {segment(kAlphanumeric, std::string(2421, 'A'))}},
         "data of 13333 bits does not fit version 40 at level Q"},
    };
    for (const auto& c : cases) {
        QRCode qr;
        try {
            run(qr, c.request);
            // Without this line a call that does not throw would pass unnoticed. An exception of
            // another type is not caught here and fails the test by itself.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EncodingError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}

TEST_F(BitStream, AutomaticModeDropsTrailingSegments) {
    // 2900 bytes cost 23220 bits at version 40, 200 digits 685, 40 bytes 340:
    // the last two go, one at a time.
    QRCode qr;
    // Together 24245 bits against the 23648 of version 40-L. Without the last segment 23905
    // remain, still too many, and without the second 23220, which fit.
    const std::vector<FinalSegment> segments = {segment(kByte, std::string(2900, 'x')), segment(kNumeric, digits(200)),
                                                segment(kByte, std::string(40, 'y'))};
    EncodeWork work = run(qr, {kAutomatic, 0, L, segments});
    EXPECT_EQ(qr.version, qrVersion(40));
    // Stops the test here if the count is wrong, because the next line reads element 0. The length
    // after it, 2900 * 8 = 23200, leaves out the 20 bits of mode and count.
    ASSERT_EQ(work.segments.size(), 1u);
    EXPECT_EQ(work.segments[0], segments[0]);
    EXPECT_EQ(work.finalBitLengths, std::vector<int>{23200});
    // Byte count 2900 in 16 bits, then the bytes; the terminator and pads follow.
    EXPECT_EQ(work.codewords[0], 0x40 | (2900 >> 12));
    // Mode and count take 20 bits, so every data byte straddles two codewords. This one holds the
    // low half of the last byte but one and the high half of the last: 0x87 for 'x', which is
    // 0x78. The next has the remaining 8 and the four zero bits of the terminator, so pads begin
    // on a whole codeword.
    EXPECT_EQ(work.codewords[2901], 0x80 | ('x' >> 4));
    EXPECT_EQ(work.codewords[2902], ('x' & 0xF) << 4);
    EXPECT_EQ(work.codewords[2903], 236);

    // Dropping stops as soon as the rest fits: the second segment stays.
    QRCode kept;
    // 50 digits cost 4 + 14 + 160 + 7 = 185 bits. With the first segment that is 23405, which
    // fits; the last segment's 340 would make 23745.
    EncodeWork keptWork = run(kept, {kAutomatic, 0, L, {segments[0], segment(kNumeric, digits(50)), segments[2]}});
    EXPECT_EQ(kept.version, qrVersion(40));
    EXPECT_EQ(keptWork.segments.size(), 2u);

    // A forced mode never drops.
    QRCode forced;
    // The same kind of overflow, 23220 + 1620 bits, but with a forced mode the text must be
    // encoded whole or refused.
    EXPECT_THROW(run(forced, {kByte, 0, L, {segments[0], segment(kByte, std::string(200, 'z'))}}), EncodingError);
}

// The lengths leave out mode indicators and counts. Numbering starts from ECI 0, so the first
// segment already pays 12 for ECI 3 and the second, with the same number, nothing. Going back to 0
// costs 12 again, and the last segment pays it even without data.
TEST_F(BitStream, FinalBitLengths) {
    QRCode qr;
    const EncodeWork work = run(qr, {kAutomatic,
                                     0,
                                     M,
                                     {segment(kNumeric, "1234", 3), segment(kAlphanumeric, "ABC", 3),
                                      segment(kByte, "xy"), segment(kNumeric, "12", 26), segment(kNumeric, "")}});
    // Data bits plus 12 for every change of ECI number.
    EXPECT_EQ(work.finalBitLengths, (std::vector<int>{12 + 14, 17, 12 + 16, 12 + 7, 12 + 0}));
}

TEST_F(BitStream, BytesOutsideTheSetKeepTheirWidth) {
    // A numeric segment converted with a two-byte set carries a zero byte before
    // every digit; each group still takes 10, 7 or 4 bits.
    struct Case {
        Mode mode;
        std::string bytes;
        int padFrom;  // first pad codeword index, version 1-L
    };
    // The literals are split because "\01" would be read as one octal escape, and the lengths are
    // given because a string built from a bare literal ends at its first zero byte.
    const Case cases[] = {
        {kNumeric,
         std::string("\0"
                     "1\0"
                     "2",
                     4),
         4},                                        // 4 + 10 + 10 + 4 bits, terminator 4 -> 32
        {kNumeric, std::string("\xFF\x00", 2), 4},  // 4 + 10 + 7, terminator 4 -> 25 -> 32
        {kAlphanumeric,
         std::string("\0"
                     "A\0",
                     3),
         5},  // 4 + 9 + 11 + 6, terminator 4 -> 34 -> 40
    };
    for (const auto& c : cases) {
        QRCode qr;
        // Version 1-L leaves room for pads after each of these inputs. Where the first pad stands
        // shows the width of the data; the values written for bytes outside the set are not fixed
        // by this test.
        const EncodeWork work = run(qr, {c.mode, 1, L, {segment(c.mode, c.bytes)}});
        const int padFrom = c.padFrom;
        EXPECT_EQ(work.codewords[padFrom], 236) << c.bytes.size() << " bytes in mode " << c.mode;
        EXPECT_EQ(work.codewords[padFrom + 1], 17) << c.bytes.size() << " bytes in mode " << c.mode;
        EXPECT_EQ(work.codewords[padFrom - 1] & 0x0F, 0) << "terminator bits are zero";
    }
}

// The whole symbol read back by an independent decoder: segments in every mode,
// ECI switches, FNC1 indicators, Micro QR.
TEST_F(BitStream, ReadBack) {
    struct Case {
        const char* name;
        Request request;
        std::string text;  // UTF-8 as the decoder reports it
        std::string symbologyIdentifier;
    };
    // Text is compared as UTF-8, so the ISO 8859-1 byte 0xE9 under ECI 3 comes back as 0xC3 0xA9.
    // The application indicator 'a' + 100 is read back as a leading "a".
    const Case cases[] = {
        {"numeric, alphanumeric and byte segments",
         {kAutomatic,
          0,
          Q,
          {segment(kNumeric, "0123456789012"), segment(kAlphanumeric, "HTTP://X.Y/"), segment(kByte, "abc")}},
         "0123456789012HTTP://X.Y/abc",
         "]Q1"},
        {"ECI 26 then back to ECI 0",
         {kAutomatic, 0, M, {segment(kByte, "\xC3\xA9t\xC3\xA9", 26), segment(kByte, "x")}},
         "\xC3\xA9t\xC3\xA9x",
         ""},
        {"FNC1 in first position",
         {kNumeric, 0, M, {segment(kNumeric, "0112345678901231")}, 1},
         "0112345678901231",
         "]Q3"},
        {"FNC1 in second position",
         {kAlphanumeric, 0, M, {segment(kAlphanumeric, "AB12")}, 2, 'a' + 100},
         "aAB12",
         "]Q5"},
        {"M1", {kNumeric, kRequestM1, L, {segment(kNumeric, "12345")}}, "12345", ""},
        {"M3 alphanumeric", {kAlphanumeric, kRequestM3, M, {segment(kAlphanumeric, "AC-42")}}, "AC-42", ""},
        {"Micro request with ECI 3", {kByte, kRequestM4, L, {segment(kByte, "\xE9t\xE9", 3)}}, "\xC3\xA9t\xC3\xA9", ""},
    };
    for (const auto& c : cases) {
        // The fixture's run stops after the bit stream, so its setup is repeated here before
        // encodeSegments, which goes on to the matrix.
        QRCode qr;
        qr.culture = &invariant;
        testing::setSymbolInputs(qr, c.request.inputs());
        EncodeWork work;
        work.segments = c.request.segments;
        SCOPED_TRACE(c.name);
        qr.encodeSegments(work, true, 0);
        const testing::Decoded decoded = testing::decodeMatrix(qr.matrix, qr.size);
        // A symbol that cannot be decoded ends the whole test, later rows included, as its text
        // would mean nothing.
        ASSERT_TRUE(decoded.ok) << c.name << ": " << decoded.error;
        EXPECT_EQ(decoded.text, c.text) << c.name;
        // Only rows that name an identifier have it compared.
        if (!c.symbologyIdentifier.empty()) {
            EXPECT_EQ(decoded.symbologyIdentifier, c.symbologyIdentifier) << c.name;
        }
    }
}

}  // namespace
}  // namespace tessaline
