#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/tables.h"
#include "encoder/text_services.h"

namespace tessaline {
namespace {

constexpr Version kM1 = Version::micro(1);
constexpr Version kM2 = Version::micro(2);
constexpr Version kM3 = Version::micro(3);
constexpr Version kM4 = Version::micro(4);

// Indicators of ISO/IEC 18004, 4 bits each in QR versions.
constexpr int kIndicatorBits = 4;
constexpr std::uint32_t kEciIndicator = 0b0111;
constexpr std::uint32_t kFnc1FirstIndicator = 0b0101;
constexpr std::uint32_t kFnc1SecondIndicator = 0b1001;
constexpr int kEciHeaderBits = kIndicatorBits + 8;  // the indicator and an 8-bit ECI number
constexpr int kApplicationIndicatorBits = 8;
// The pad codewords 11101100 and 00010001, alternately.
constexpr std::array<std::uint8_t, 2> kPadCodewords = {0xEC, 0x11};

// Data bits of n bytes in a mode.
std::int64_t dataBits(Mode mode, std::int64_t n) {
    switch (mode) {
        case Mode::numeric: return 10 * (n / 3) + (n % 3 == 1 ? 4 : n % 3 == 2 ? 7 : 0);
        case Mode::alphanumeric: return 11 * (n / 2) + (n % 2 == 1 ? 6 : 0);
        default: return 8 * n;
    }
}

// Mode indicator bits: 4 in QR, 0 to 3 in M1 to M4.
int modeIndicatorBits(Version version) { return version.isMicro() ? version.number() - 1 : kIndicatorBits; }

// Mode indicator: 0001, 0010, 0100 in QR; the mode's index in Micro QR.
std::uint32_t modeIndicator(Version version, Mode mode) {
    const auto index = static_cast<std::uint32_t>(indexOf(mode));
    return version.isMicro() ? index : 1u << index;
}

// M1 and M3 end their data in a 4-bit codeword.
bool endsInHalfCodeword(Version version) { return version == kM1 || version == kM3; }

// Data capacity in bits; negative for a level the version does not offer.
int capacityBits(Version version, Level level) {
    const int bits = tables::dataCodewordsOf(version, level) * 8;
    return endsInHalfCodeword(version) ? bits - 4 : bits;
}

// The part of a segment's cost that depends on the version.
int versionBits(Version version, Mode mode) { return modeIndicatorBits(version) + tables::countBitsOf(version, mode); }

// The FNC1 indicator (and application indicator), QR versions only.
int fnc1Bits(Version version, int fnc1Mode) {
    if (version.isMicro()) return 0;
    return fnc1Mode == 1 ? kIndicatorBits : fnc1Mode == 2 ? kIndicatorBits + kApplicationIndicatorBits : 0;
}

// Terminator length: 4 in QR, 3, 5, 7, 9 in M1 to M4.
int terminatorBits(Version version) { return version.isMicro() ? 2 * version.number() + 1 : kIndicatorBits; }

// Writes fields most significant bit first into the codewords, a byte at a
// time as the bits complete one; finish stores a last partial byte.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& codewords) : codewords_(codewords) {}

    // The width low bits of value, width 0 to 32.
    void put(std::uint32_t value, int width) {
        assert(width >= 0 && width <= 32);
        const std::uint64_t low = value & ((std::uint64_t{1} << width) - 1);
        pending_ = (pending_ << width) | low;
        pendingBits_ += width;
        position_ += width;
        while (pendingBits_ >= 8) {
            pendingBits_ -= 8;
            codewords_[byte_++] = static_cast<std::uint8_t>(pending_ >> pendingBits_);
        }
    }
    // Zero bits.
    void skip(int width) {
        for (; width > 32; width -= 32) put(0, 32);
        put(0, width);
    }
    void finish() {
        if (pendingBits_ > 0) codewords_[byte_] = static_cast<std::uint8_t>(pending_ << (8 - pendingBits_));
    }
    int position() const { return position_; }

private:
    std::vector<std::uint8_t>& codewords_;
    std::uint64_t pending_ = 0;  // its low pendingBits_ bits are not yet stored
    int pendingBits_ = 0;
    std::size_t byte_ = 0;
    int position_ = 0;
};

// Alphanumeric values of the 256 byte values, looked up in the culture on first use.
class AlphanumericValues {
public:
    explicit AlphanumericValues(const Culture& culture) : culture_(culture) { values_.fill(kUnknown); }

    // 0..44; a byte outside the set gives 0, which keeps the group width.
    std::uint32_t operator()(std::uint8_t byte) {
        if (values_[byte] == kUnknown) {
            values_[byte] =
                static_cast<std::int8_t>(std::max(0, culture_.alphanumericValue(static_cast<char16_t>(byte))));
        }
        return static_cast<std::uint32_t>(values_[byte]);
    }

private:
    static constexpr std::int8_t kUnknown = -1;
    const Culture& culture_;
    std::array<std::int8_t, 256> values_;
};

void writeNumeric(BitWriter& out, std::span<const std::uint8_t> bytes) {
    // Digits outside 0..9 wrap modulo 2^32; put keeps only the group's width.
    const auto digit = [](std::uint8_t b) { return static_cast<std::uint32_t>(b) - 48u; };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        out.put(digit(bytes[i]) * 100u + digit(bytes[i + 1]) * 10u + digit(bytes[i + 2]), 10);
    }
    if (bytes.size() - i == 2) out.put(digit(bytes[i]) * 10u + digit(bytes[i + 1]), 7);
    if (bytes.size() - i == 1) out.put(digit(bytes[i]), 4);
}

void writeAlphanumeric(BitWriter& out, std::span<const std::uint8_t> bytes, AlphanumericValues& value) {
    std::size_t i = 0;
    for (; i + 2 <= bytes.size(); i += 2) out.put(45u * value(bytes[i]) + value(bytes[i + 1]), 11);
    if (i < bytes.size()) out.put(value(bytes[i]), 6);
}

// Mode indicator, character count and data of one segment.
void writeSegment(BitWriter& out, Version version, const FinalSegment& segment, AlphanumericValues& value) {
    const int countBits = tables::countBitsOf(version, segment.mode);
    out.put(modeIndicator(version, segment.mode), modeIndicatorBits(version));
    assert(segment.bytes.size() < (std::size_t{1} << countBits));
    out.put(static_cast<std::uint32_t>(segment.bytes.size()), countBits);
    switch (segment.mode) {
        case Mode::numeric: writeNumeric(out, segment.bytes); break;
        case Mode::alphanumeric: writeAlphanumeric(out, segment.bytes, value); break;
        default:
            for (const std::uint8_t byte : segment.bytes) out.put(byte, 8);
            break;
    }
}

// Version-independent cost of each segment: data bits and ECI header.
void segmentCosts(const std::vector<FinalSegment>& segments, std::vector<int>& costs) {
    costs.clear();
    int previousEci = 0;
    for (const FinalSegment& segment : segments) {
        assert(segment.mode != Mode::automatic);
        const std::int64_t eciBits = segment.eci != previousEci ? kEciHeaderBits : 0;
        const std::int64_t bits = dataBits(segment.mode, static_cast<std::int64_t>(segment.bytes.size())) + eciBits;
        assert(bits <= INT32_MAX);
        costs.push_back(static_cast<int>(bits));
        previousEci = segment.eci;
    }
}

// Micro QR: alphanumeric data never in M1, byte data never in M1 or M2, level Q
// only in M4. Micro QR has no ECI mode (a decoder would read the header as a
// mode indicator), so data with an ECI starts at QR version 1.
Version startingVersion(Version smallest, Mode mode, Level level, const std::vector<FinalSegment>& segments) {
    if (!smallest.isMicro()) return smallest;
    assert(mode != Mode::automatic);
    Version v = smallest;
    if (v == kM1 && mode != Mode::numeric) v = kM2;
    if (v == kM2 && mode == Mode::byte) v = kM3;
    if (v < kM4 && level == Level::Q) v = kM4;
    const auto hasEci = [](const FinalSegment& s) { return s.eci != 0; };
    if (std::any_of(segments.begin(), segments.end(), hasEci)) v = Version::qr(1);
    return v;
}

// The version chosen, the stream's length in bits there and the segments it holds.
struct StreamPlan {
    Version version;
    std::int64_t bits = 0;
    std::size_t segmentsInUse = 0;
};

// Grows the version from start until the stream fits; at version 40, when
// mayDrop, trailing segments go while more than one is left.
StreamPlan planStream(Version start, Level level, int fnc1Mode, bool mayDrop, const std::vector<FinalSegment>& segments,
                      const std::vector<int>& costs) {
    std::int64_t fixedBits = 0;
    for (const int bits : costs) fixedBits += bits;
    StreamPlan plan{start, 0, segments.size()};
    const auto streamBits = [&](Version at) {
        std::int64_t bits = fixedBits + fnc1Bits(at, fnc1Mode);
        for (std::size_t k = 0; k < plan.segmentsInUse; ++k) bits += versionBits(at, segments[k].mode);
        return bits;
    };

    plan.bits = streamBits(plan.version);
    while (plan.bits > capacityBits(plan.version, level)) {
        if (!plan.version.isLast()) {
            plan.version = plan.version.next();
            plan.bits = streamBits(plan.version);
            continue;
        }
        if (!mayDrop || plan.segmentsInUse <= 1) {
            throw EncodingError("data of " + std::to_string(plan.bits) + " bits does not fit version 40 at level " +
                                nameOf(level));
        }
        --plan.segmentsInUse;
        plan.bits -= costs[plan.segmentsInUse] + versionBits(plan.version, segments[plan.segmentsInUse].mode);
    }
    return plan;
}

// The terminator, cut to the capacity left, zero bits to the codeword boundary,
// then pad codewords up to the data capacity; the 4-bit last codeword of M1
// and M3 pads as 0000.
void terminateAndPad(BitWriter& out, Version version, int capacity, int dataCodewords,
                     std::vector<std::uint8_t>& codewords) {
    out.skip(std::min(terminatorBits(version), capacity - out.position()));
    out.skip((8 - out.position() % 8) % 8);
    out.finish();
    const int firstPad = out.position() / 8;
    for (int k = firstPad; k < dataCodewords; ++k) codewords[k] = kPadCodewords[(k - firstPad) % 2];
    if (endsInHalfCodeword(version) && firstPad < dataCodewords) codewords[dataCodewords - 1] = 0;
}

}  // namespace

void QRCode::writeBitStream(EncodeWork& work) {
    auto& segments = work.segments;
    segmentCosts(segments, work.finalBitLengths);
    const Version start = startingVersion(version, segmentMode, eccLevel, segments);
    const StreamPlan plan =
        planStream(start, eccLevel, fnc1Mode, segmentMode == Mode::automatic, segments, work.finalBitLengths);
    segments.resize(plan.segmentsInUse);
    work.finalBitLengths.resize(plan.segmentsInUse);

    version = plan.version;
    size = tables::sideOf(version);
    work.dataCodewords = tables::dataCodewordsOf(version, eccLevel);
    work.codewords.assign(static_cast<std::size_t>(tables::totalCodewords(version)) + 1, 0);

    BitWriter out(work.codewords);
    if (fnc1Bits(version, fnc1Mode) != 0) {
        out.put(fnc1Mode == 1 ? kFnc1FirstIndicator : kFnc1SecondIndicator, kIndicatorBits);
        if (fnc1Mode == 2) out.put(static_cast<std::uint32_t>(applicationIndicator), kApplicationIndicatorBits);
    }
    AlphanumericValues alphanumericValue(activeCulture());
    int previousEci = 0;
    for (const FinalSegment& segment : segments) {
        // segmentMode follows the segment being written; after Encode it holds
        // the mode of the last one.
        segmentMode = segment.mode;
        if (segment.eci != previousEci) {
            out.put(kEciIndicator, kIndicatorBits);
            out.put(static_cast<std::uint32_t>(segment.eci), kEciHeaderBits - kIndicatorBits);
            previousEci = segment.eci;
        }
        writeSegment(out, version, segment, alphanumericValue);
    }
    assert(out.position() == plan.bits);
    terminateAndPad(out, version, capacityBits(version, eccLevel), work.dataCodewords, work.codewords);
}

}  // namespace tessaline
