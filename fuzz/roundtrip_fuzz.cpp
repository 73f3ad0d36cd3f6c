// Encode-then-decode property: without tilde processing, byte or automatic mode,
// the symbol decodes back to the text's UTF-8 bytes, or Encode throws
// EncodingError. A wrong symbol aborts.

#include <cstdlib>
#include <cstdio>

#include "encoder/qr_code.h"
#include "encoder/text_services.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tessaline::fuzz::FuzzInput in(data, size);
    const int mode = in.flag() ? 1 : -1;
    const int version = in.range(0, 40);
    const int level = in.range(0, 3);
    const bool bestMask = in.flag();
    const std::u16string text = in.rest8();

    tessaline::QRCode qr;
    try {
        qr.Encode(text, false, mode, version, level, bestMask, 0);
    } catch (const tessaline::EncodingError&) {
        return 0;
    }
    const std::string utf8 = tessaline::toUtf8(text);
    const auto decoded = tessaline::testing::decodeMatrix(qr.matrix, qr.size, 4, 4);
    if (!decoded.ok || std::string(decoded.bytes.begin(), decoded.bytes.end()) != utf8) {
        std::fprintf(stderr, "round trip failed: %s (%zu bytes in, %zu out)\n", decoded.error.c_str(), utf8.size(),
                     decoded.bytes.size());
        std::abort();
    }
    return 0;
}
