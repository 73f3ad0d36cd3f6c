// Placeholder until this phase is built.
#include "encoder/qr_code.h"

namespace tessaline {
void QRCode::writeBitStream(EncodeWork&) { throw EncodingError("the bit stream is not built yet"); }
}  // namespace tessaline
