// Placeholder until this phase is built.
#include "encoder/qr_code.h"

namespace tessaline {
std::u16string QRCode::applyTilde(std::u16string_view data, int, EncodeWork&) {
    if (data.empty()) throw EncodingError("the text is empty");
    return std::u16string(data);
}
}  // namespace tessaline
