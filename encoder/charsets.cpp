// Placeholder until this phase is built.
#include "encoder/qr_code.h"

namespace tessaline {
std::u16string QRCode::applyPrefix(std::u16string_view text, int&) { return std::u16string(text); }
void QRCode::chooseSegmentMode(std::u16string_view, int, int) { throw EncodingError("text conversion is not built yet"); }
void QRCode::splitAndConvert(std::u16string_view, int, EncodeWork&) { throw EncodingError("text conversion is not built yet"); }
void QRCode::truncateForcedSegment(int, EncodeWork&) const {}
void QRCode::buildFinalSegments(EncodeWork&) const {}
}  // namespace tessaline
