#pragma once

// The QR Code and Micro QR Code encoder. One object holds the state of one
// encoding; Encode runs the pipeline and leaves the final module matrix.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/encoding_error.h"
#include "encoder/symbol_codes.h"

namespace tessaline {

class Culture;

// One segment of the final segment list.
struct FinalSegment {
    Mode mode = Mode::byte;  // never automatic
    int eci = 0;             // 0 = none
    std::vector<std::uint8_t> bytes;

    bool operator==(const FinalSegment&) const = default;
};

// The work lists of one Encode call, handed from phase to phase.
struct EncodeWork {
    std::vector<int> eciStartPositions;  // tilde pass; end marker appended by the split
    std::vector<int> eciValues;
    std::vector<std::vector<std::uint8_t>> segmentBytes;  // one per non-empty ECI piece
    std::vector<int> segmentEci;
    std::vector<FinalSegment> segments;  // the final segment list, in stream order
    std::vector<int> finalBitLengths;
    std::vector<std::uint8_t> codewords;  // data, then error correction block by block, + 1 spare
    int dataCodewords = 0;
    std::vector<std::uint8_t> sequence;  // final codeword sequence, interleaved
};

// Columns of rows of 32-bit integers, indexed [column][row].
using IntGrid = std::vector<std::vector<std::int32_t>>;

class QRCode {
public:
    // Upper bounds that keep one encoding within the memory of one request.
    static constexpr int kMaxQuietZone = 1000;                    // modules
    static constexpr int kMaxRasterSide = 16384;                  // pixels, size x moduleSize
    static constexpr std::int64_t kMaxDocumentSide = 2147483647;  // 4 x moduleSize x size

    QRCode() = default;

    // Encodes data into matrix and size. Codes: encodingMode 0 numeric, 1 byte,
    // 2 alphanumeric, -1 automatic (anything else automatic); version -4..-1
    // M1..M4, 0 automatic, 1..40 (anything else fails);
    // errorCorrectionLevel 0 M, 1 H, 2 L, 3 Q (anything else M).
    void Encode(std::u16string_view data, bool processTilde, int encodingMode, int version, int errorCorrectionLevel,
                bool findBestMask, int quietZone);

    // 1-bit BMP file of the symbol, moduleSize pixels per module.
    std::vector<std::uint8_t> EncodeQR(std::u16string_view data, bool processTilde, int encodingMode, int version,
                                       int errorCorrectionLevel, bool findBestMask, int quietZone, int moduleSize);

    // SVG (outputType 0), EPS (1) or HTML (2) document; any other type gives "".
    // An absent lineSeparator means CR LF.
    std::u16string EncodeQR(std::u16string_view data, bool processTilde, int encodingMode, int version,
                            int errorCorrectionLevel, bool findBestMask, int outputType,
                            std::optional<std::u16string_view> lineSeparator, int quietZone, int moduleSize);
    // The same document of the symbol that Encode finished, each line ended by
    // the lineSeparator field: for a caller that renders apart from encoding.
    std::u16string renderDocument(int outputType, int moduleSize) const;

    // Font text (outputType other than 1, 2) or block text (1 spaces, 2 light
    // shade for light modules), always without quiet zone.
    std::u16string EncodeQR(std::u16string_view data, bool processTilde, int encodingMode, int version,
                            int errorCorrectionLevel, int outputType, bool findBestMask,
                            std::optional<std::u16string_view> lineSeparator, bool appendFinalSeparator);

    // Block text from font text; each "*"-replaced lineSeparator ends a font line.
    std::u16string GenerateNative(std::u16string_view fontText, bool lightIsSpace, std::u16string_view lineSeparator);

    // Colour (1 dark, 0 light) of module (x, y) of the working matrix under mask k.
    int GetPattern(int x, int y, int k) const;
    int maskPenalty(int k) const;     // QR mask 0..7, lower is better
    int microMaskScore(int k) const;  // Micro mask 0..3, lower is better

    // Up to length code units from max(start, 0); never fails.
    static std::u16string SafeSubstring(std::u16string_view text, int start, int length);
    // columns arrays of rows zeros; negative sizes throw EncodingError.
    static IntGrid ReturnRectangularIntArray(int columns, int rows);

    // Module (x, y) of matrix: 0..3 while encoding, 0 or 1 after Encode.
    int module(int x, int y) const { return matrix[static_cast<std::size_t>(x) * size + y]; }

    // --- Pipeline phases, in the order Encode runs them. Public so that tests
    // can drive a phase on its own; each phase lives in its own file. The
    // requested mode travels as a parameter; the other codes of Encode are
    // mapped to the fields once, where they enter.

    void resetForEncode();                                                                      // qr_code.cpp
    std::u16string applyTilde(std::u16string_view data, Mode requestedMode, EncodeWork& work);  // tilde.cpp
    std::u16string applyPrefix(std::u16string_view text, Mode& requestedMode);                  // charsets.cpp
    void chooseSegmentMode(std::u16string_view text, Mode requestedMode, Version smallest);     // charsets.cpp
    void splitAndConvert(std::u16string_view text, Mode requestedMode, EncodeWork& work);       // charsets.cpp
    void truncateForcedSegment(Mode requestedMode, EncodeWork& work) const;                     // charsets.cpp
    void buildFinalSegments(EncodeWork& work) const;                                            // charsets.cpp
    static void segmentAutomatically(std::span<const std::uint8_t> bytes, int eci,
                                     std::vector<FinalSegment>& out);  // segmentation.cpp
    // From the final segment list in work.segments to the finished matrix: the
    // seam between the text phases and the symbol phases. Reads segmentMode,
    // version (the smallest allowed), eccLevel, fnc1Mode, applicationIndicator
    // and the overlay fields.
    void encodeSegments(EncodeWork& work, bool findBestMask, int quietZone);       // qr_code.cpp
    void writeBitStream(EncodeWork& work);                                         // bit_stream.cpp
    void addErrorCorrection(EncodeWork& work) const;                               // reed_solomon.cpp
    void placeModules(std::span<const std::uint8_t> sequence, int dataCodewords);  // placement.cpp
    int chooseMask(bool findBestMask) const;                                       // masking.cpp
    std::vector<std::uint8_t> finishMatrix(int mask, int quietZone);               // format_info.cpp
    void centerOverlay(std::vector<std::uint8_t>& finalMatrix, int quietZone);     // overlay.cpp

    // --- Fields: the state of the encoding in progress, then of the finished
    // symbol. matrix is flat, index x * size + y.
    std::vector<std::uint8_t> matrix;
    std::u16string lineSeparator;
    std::vector<std::u16string> overlayRows;
    std::u16string overlayHex;
    std::vector<std::u16string> nibbleBits;
    Mode segmentMode = Mode::numeric;  // automatic while segments are chosen by content
    Level eccLevel = Level::L;
    Version version;  // the smallest version allowed until the bit stream, then the symbol's
    int fnc1Mode = 0;
    int applicationIndicator = 0;
    int size = 0;
    int overlayWidth = 0;
    int overlayHeight = 0;
    bool rawBytes = false;

    // The culture for upper-casing, searches, number parsing and dates; null
    // means the host's current culture. Tests set it to a fixed culture.
    const Culture* culture = nullptr;
    const Culture& activeCulture() const;
};

}  // namespace tessaline
