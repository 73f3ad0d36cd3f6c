// Placeholder until this phase is built.
#include "encoder/qr_code.h"

namespace tessaline {
std::vector<std::uint8_t> QRCode::EncodeQR(std::u16string_view, bool, int, int, int, bool, int, int) {
    throw EncodingError("BMP output is not built yet");
}
}  // namespace tessaline
