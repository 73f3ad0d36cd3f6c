#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <string>

#include "encoder/qr_code.h"
#include "encoder/tables.h"
#include "encoder/text_services.h"

namespace tessaline {
namespace {

constexpr int kM1 = -3;  // internal versions of the Micro symbols
constexpr int kM2 = -2;
constexpr int kM3 = -1;
constexpr int kM4 = 0;
constexpr int kLastVersion = 40;

constexpr char kLevelNames[] = {'L', 'M', 'Q', 'H'};

bool isMicro(int version) { return version <= kM4; }

// Data bits of n bytes in a mode.
std::int64_t dataBits(int mode, std::int64_t n) {
    switch (mode) {
        case 0: return 10 * (n / 3) + (n % 3 == 1 ? 4 : n % 3 == 2 ? 7 : 0);
        case 1: return 11 * (n / 2) + (n % 2 == 1 ? 6 : 0);
        default: return 8 * n;
    }
}

// Mode indicator bits: 4 in QR, 0 to 3 in M1 to M4.
int modeIndicatorBits(int version) { return isMicro(version) ? version - kM1 : 4; }

int countBits(int version, int mode) { return tables::versionInfo[(version + 3) * 7 + 3 + mode]; }

// Data capacity in bits; negative for a level the version does not offer.
int capacityBits(int version, int level) {
    const int bits = tables::dataCodewordsOf(version, level) * 8;
    return version == kM1 || version == kM3 ? bits - 4 : bits;
}

// The part of a segment's cost that depends on the version.
int versionBits(int version, int mode) { return modeIndicatorBits(version) + countBits(version, mode); }

// Terminator length: 4 in QR, 3, 5, 7, 9 in M1 to M4.
int terminatorBits(int version) { return isMicro(version) ? 2 * (version - kM1) + 3 : 4; }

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
            values_[byte] = static_cast<std::int8_t>(std::max(0, culture_.alphanumericValue(static_cast<char16_t>(byte))));
        }
        return static_cast<std::uint32_t>(values_[byte]);
    }

private:
    static constexpr std::int8_t kUnknown = -1;
    const Culture& culture_;
    std::array<std::int8_t, 256> values_;
};

void writeNumeric(BitWriter& out, const std::vector<std::uint8_t>& bytes) {
    // Digits outside 0..9 wrap modulo 2^32; put keeps only the group's width.
    const auto digit = [](std::uint8_t b) { return static_cast<std::uint32_t>(b) - 48u; };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        out.put(digit(bytes[i]) * 100u + digit(bytes[i + 1]) * 10u + digit(bytes[i + 2]), 10);
    }
    if (bytes.size() - i == 2) out.put(digit(bytes[i]) * 10u + digit(bytes[i + 1]), 7);
    if (bytes.size() - i == 1) out.put(digit(bytes[i]), 4);
}

void writeAlphanumeric(BitWriter& out, const std::vector<std::uint8_t>& bytes, AlphanumericValues& value) {
    std::size_t i = 0;
    for (; i + 2 <= bytes.size(); i += 2) out.put(45u * value(bytes[i]) + value(bytes[i + 1]), 11);
    if (i < bytes.size()) out.put(value(bytes[i]), 6);
}

}  // namespace

void QRCode::writeBitStream(EncodeWork& work) {
    assert(version >= -4 && version <= kLastVersion);
    assert(eccLevel >= 0 && eccLevel <= 3);
    auto& segments = work.segments;

    // Version-independent cost of each segment: data bits and ECI header.
    work.finalBitLengths.clear();
    int previousEci = 0;
    for (const FinalSegment& segment : segments) {
        assert(segment.mode >= 0 && segment.mode <= 2);
        const std::int64_t eciBits = segment.eci != previousEci ? 12 : 0;
        const std::int64_t bits = dataBits(segment.mode, static_cast<std::int64_t>(segment.bytes.size())) + eciBits;
        assert(bits <= INT32_MAX);
        work.finalBitLengths.push_back(static_cast<int>(bits));
        previousEci = segment.eci;
    }
    std::int64_t fixedBits = 0;
    for (const int bits : work.finalBitLengths) fixedBits += bits;

    // Starting version. Micro: alphanumeric data never in M1, byte data never in
    // M1 or M2, level Q only in M4. Micro QR has no ECI mode (a decoder would read
    // the header as a mode indicator), so data with an ECI starts at QR version 1.
    int v = version <= 0 ? version + 1 : version;
    if (isMicro(v)) {
        assert(segmentMode >= 0);
        if (v == kM1 && segmentMode != 0) v = kM2;
        if (v == kM2 && segmentMode == 2) v = kM3;
        if (v < kM4 && eccLevel == 2) v = kM4;
        const auto hasEci = [](const FinalSegment& s) { return s.eci != 0; };
        if (std::any_of(segments.begin(), segments.end(), hasEci)) v = 1;
    }

    std::size_t inUse = segments.size();
    const auto streamBits = [&](int at) {
        std::int64_t bits = fixedBits;
        for (std::size_t k = 0; k < inUse; ++k) bits += versionBits(at, segments[k].mode);
        if (!isMicro(at)) bits += fnc1Mode == 1 ? 4 : fnc1Mode == 2 ? 12 : 0;
        return bits;
    };

    // Grow the version until the stream fits; at version 40 an automatic
    // segmentation drops trailing segments while more than one is left.
    std::int64_t cost = streamBits(v);
    while (cost > capacityBits(v, eccLevel)) {
        if (v < kLastVersion) {
            cost = streamBits(++v);
            continue;
        }
        if (segmentMode != -1 || inUse <= 1) {
            throw EncodingError("data of " + std::to_string(cost) + " bits does not fit version 40 at level " +
                                kLevelNames[eccLevel]);
        }
        --inUse;
        cost -= work.finalBitLengths[inUse] + versionBits(v, segments[inUse].mode);
    }
    segments.resize(inUse);
    work.finalBitLengths.resize(inUse);

    version = v;
    size = tables::sideOf(v);
    const int dataCodewords = tables::dataCodewordsOf(v, eccLevel);
    const int capacity = capacityBits(v, eccLevel);
    work.dataCodewords = dataCodewords;
    work.codewords.assign(static_cast<std::size_t>(tables::totalCodewords(v)) + 1, 0);

    BitWriter out(work.codewords);
    if (!isMicro(v)) {
        if (fnc1Mode == 1) out.put(0b0101, 4);
        if (fnc1Mode == 2) {
            out.put(0b1001, 4);
            out.put(static_cast<std::uint32_t>(applicationIndicator), 8);
        }
    }

    AlphanumericValues alphanumericValue(activeCulture());
    previousEci = 0;
    for (const FinalSegment& segment : segments) {
        segmentMode = segment.mode;
        if (segment.eci != previousEci) {
            out.put(0b0111, 4);
            out.put(static_cast<std::uint32_t>(segment.eci), 8);
            previousEci = segment.eci;
        }
        // Mode indicator: 0001, 0010, 0100 in QR; the mode number itself in Micro.
        out.put(isMicro(v) ? static_cast<std::uint32_t>(segment.mode) : 1u << segment.mode, modeIndicatorBits(v));
        assert(segment.bytes.size() < (std::size_t{1} << countBits(v, segment.mode)));
        out.put(static_cast<std::uint32_t>(segment.bytes.size()), countBits(v, segment.mode));
        switch (segment.mode) {
            case 0: writeNumeric(out, segment.bytes); break;
            case 1: writeAlphanumeric(out, segment.bytes, alphanumericValue); break;
            default:
                for (const std::uint8_t byte : segment.bytes) out.put(byte, 8);
                break;
        }
    }
    assert(out.position() == cost);

    // Terminator, cut to the capacity left, then zero bits to the codeword boundary.
    out.skip(std::min(terminatorBits(v), capacity - out.position()));
    out.skip((8 - out.position() % 8) % 8);
    out.finish();

    // Pad with 236 and 17 until the data capacity is reached; the 4-bit last
    // codeword of M1 and M3 pads as 0000.
    bool even = true;
    for (int k = out.position() / 8; k < dataCodewords; ++k, even = !even) {
        work.codewords[k] = even ? 236 : 17;
    }
    if ((v == kM1 || v == kM3) && out.position() / 8 < dataCodewords) work.codewords[dataCodewords - 1] = 0;
}

}  // namespace tessaline
