// Placeholder until this phase is built.
#include "encoder/qr_code.h"

namespace tessaline {
void QRCode::placeModules(std::span<const std::uint8_t>, int) { throw EncodingError("placement is not built yet"); }
}  // namespace tessaline
