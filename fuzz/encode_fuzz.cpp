// Encode with any text and parameters in their real ranges: it either yields a
// well-formed matrix or throws EncodingError, never anything else.

#include <cstdlib>

#include "encoder/qr_code.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tessaline::fuzz::FuzzInput in(data, size);
    const bool processTilde = in.flag();
    const int mode = in.range(-1, 2);
    const int version = in.range(-4, 40);
    const int level = in.range(0, 3);
    const bool bestMask = in.flag();
    const int quietZone = in.range(-1, 8);
    const bool wide = in.flag();
    const std::u16string text = wide ? in.rest16() : in.rest8();

    tessaline::QRCode qr;
    try {
        qr.Encode(text, processTilde, mode, version, level, bestMask, quietZone);
    } catch (const tessaline::EncodingError&) {
        return 0;
    }
    const std::size_t side = static_cast<std::size_t>(qr.size);
    if (qr.matrix.size() != side * side) std::abort();
    for (const std::uint8_t m : qr.matrix) {
        if (m > 1) std::abort();
    }
    return 0;
}
