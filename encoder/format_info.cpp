// Placeholder until this phase is built.
#include "encoder/qr_code.h"

namespace tessaline {
std::vector<std::uint8_t> QRCode::finishMatrix(int, int) { throw EncodingError("format information is not built yet"); }
}  // namespace tessaline
