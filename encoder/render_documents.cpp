// Placeholder until this phase is built.
#include "encoder/qr_code.h"

namespace tessaline {
std::u16string QRCode::EncodeQR(std::u16string_view, bool, int, int, int, bool, int,
                                std::optional<std::u16string_view>, int, int) {
    throw EncodingError("document output is not built yet");
}
}  // namespace tessaline
