// Placeholder until this phase is built.
#include "encoder/qr_code.h"

namespace tessaline {
std::u16string QRCode::EncodeQR(std::u16string_view, bool, int, int, int, int, bool,
                                std::optional<std::u16string_view>, bool) {
    throw EncodingError("text output is not built yet");
}
std::u16string QRCode::GenerateNative(std::u16string_view, bool, std::u16string_view) { return {}; }
}  // namespace tessaline
