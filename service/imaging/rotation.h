#pragma once

#include "service/imaging/bitmap.h"

namespace tessaline {

// The image turned clockwise by 90, 180 or 270 degrees. With x the column and
// y the row from the top of a W x H image, a quarter turn moves (x, y) to
// (H-1-y, x), a half turn to (W-1-x, H-1-y), three quarters to (y, W-1-x).
Bitmap rotateClockwise(const Bitmap& image, int degrees);

}  // namespace tessaline
