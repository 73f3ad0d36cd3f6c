// Placeholder until this phase is built.
#include "encoder/qr_code.h"

namespace tessaline {
void QRCode::segmentAutomatically(std::span<const std::uint8_t>, int, std::vector<FinalSegment>&) {
    throw EncodingError("automatic segmentation is not built yet");
}
}  // namespace tessaline
