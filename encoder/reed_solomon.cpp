// Placeholder until this phase is built.
#include "encoder/qr_code.h"

namespace tessaline {
void QRCode::addErrorCorrection(EncodeWork&) const { throw EncodingError("error correction is not built yet"); }
}  // namespace tessaline
