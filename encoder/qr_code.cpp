/*
 * Runs the encoding pipeline: text becomes segments, segments become codewords, and codewords
 * become a masked module matrix. Intermediate lists travel in a local EncodeWork, while settings
 * and results live in the object's fields. Only after Encode returns do matrix and size describe
 * the finished symbol.
 */
#include "encoder/qr_code.h"

#include <string>

#include "encoder/text_services.h"

namespace tessaline {

void QRCode::Encode(std::u16string_view data, bool processTilde, int encodingMode, int version,
                    int errorCorrectionLevel, bool findBestMask, int quietZone) {
    // Checked before the reset, so a bad code throws with the fields of the previous symbol
    // untouched.
    if (!isVersionCode(version)) {
        throw EncodingError("version " + std::to_string(version) + " is outside -4 to 40");
    }
    resetForEncode();
    EncodeWork work;
    Mode requestedMode = modeFromCode(encodingMode);

    std::u16string text;
    if (processTilde) {
        text = applyTilde(data, requestedMode, work);
        // Takes requestedMode by reference, so a mode changed here is the one the later phases
        // receive.
        text = applyPrefix(text, requestedMode);
    } else {
        text.assign(data);
    }

    chooseSegmentMode(text, requestedMode, smallestVersionFromCode(version));
    splitAndConvert(text, requestedMode, work);
    eccLevel = levelFromCode(errorCorrectionLevel);
    truncateForcedSegment(requestedMode, work);
    buildFinalSegments(work);
    encodeSegments(work, findBestMask, quietZone);
}

void QRCode::encodeSegments(EncodeWork& work, bool findBestMask, int quietZone) {
    writeBitStream(work);
    addErrorCorrection(work);
    placeModules(work.sequence, work.dataCodewords);
    const int mask = chooseMask(findBestMask);
    std::vector<std::uint8_t> finalMatrix = finishMatrix(mask, quietZone);
    if (overlayWidth != 0 && overlayHeight != 0 && !overlayHex.empty()) {
        centerOverlay(finalMatrix, quietZone);
    }
    // Grows only after centerOverlay, which runs while size still excludes the margin: 21 modules
    // with a quiet zone of 4 become 29.
    size += 2 * quietZone;
    matrix = std::move(finalMatrix);
}

void QRCode::resetForEncode() {
    overlayWidth = 0;
    overlayHeight = 0;
    overlayHex.clear();
    overlayRows.clear();
    nibbleBits.clear();
    fnc1Mode = 0;
    applicationIndicator = 0;
    rawBytes = false;
    segmentMode = Mode::automatic;
}

const Culture& QRCode::activeCulture() const { return culture != nullptr ? *culture : Culture::current(); }

// A negative start moves to 0 without shortening length: start -2 and length 3 on "abcdef" give
// "abc".
std::u16string QRCode::SafeSubstring(std::u16string_view text, int start, int length) {
    const std::size_t first = start < 0 ? 0 : static_cast<std::size_t>(start);
    if (length <= 0 || first >= text.size()) {
        return {};
    }
    return std::u16string(text.substr(first, static_cast<std::size_t>(length)));
}

IntGrid QRCode::ReturnRectangularIntArray(int columns, int rows) {
    if (columns < 0) {
        throw EncodingError("cannot allocate a matrix with " + std::to_string(columns) + " columns");
    }
    // Rows matter only when a column exists, so 0 columns with -5 rows give an empty grid.
    if (columns > 0 && rows < 0) {
        throw EncodingError("cannot allocate a matrix with " + std::to_string(rows) + " rows");
    }
    return IntGrid(static_cast<std::size_t>(columns),
                   std::vector<std::int32_t>(static_cast<std::size_t>(columns > 0 ? rows : 0), 0));
}

}  // namespace tessaline
