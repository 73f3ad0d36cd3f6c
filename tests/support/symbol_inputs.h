#pragma once

// The inputs of the symbol phases (bit stream to final matrix) set on an object
// in one call: what the text phases of Encode leave before the bit stream.

#include "encoder/qr_code.h"

namespace tessaline::testing {

struct SymbolInputs {
    Mode segmentMode = Mode::automatic;  // automatic: segments chosen by content
    Version smallest;                    // the smallest version allowed
    Level level = Level::M;
    int fnc1Mode = 0;
    int applicationIndicator = 0;
};

inline void setSymbolInputs(QRCode& qr, const SymbolInputs& in) {
    qr.segmentMode = in.segmentMode;
    qr.version = in.smallest;
    qr.eccLevel = in.level;
    qr.fnc1Mode = in.fnc1Mode;
    qr.applicationIndicator = in.applicationIndicator;
}

}  // namespace tessaline::testing
