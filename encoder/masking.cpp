// Placeholder until this phase is built.
#include "encoder/qr_code.h"

namespace tessaline {
int QRCode::GetPattern(int, int, int) const { return 0; }
int QRCode::maskPenalty(int) const { return 0; }
int QRCode::microMaskScore(int) const { return 0; }
int QRCode::chooseMask(bool) const { return 2; }
}  // namespace tessaline
