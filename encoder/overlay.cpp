// Placeholder until this phase is built.
#include "encoder/qr_code.h"

namespace tessaline {
void QRCode::centerOverlay(std::vector<std::uint8_t>&, int) {}
}  // namespace tessaline
