// Encode-then-decode property: without tilde processing, in byte or automatic
// mode, at any version request (Micro ones included), a text without lone
// surrogates decodes back to its UTF-8 bytes, or to the part of them that
// version 40 holds, or Encode throws EncodingError. A wrong symbol aborts.

#include <cstdio>
#include <cstdlib>

#include "encoder/qr_code.h"
#include "encoder/text_services.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tessaline::fuzz::FuzzInput in(data, size);
    const int mode = in.flag() ? 1 : -1;
    const int version = in.range(-4, 40);  // M1 to M4, automatic, 1 to 40
    const int level = in.range(0, 3);
    const bool bestMask = in.flag();
    const bool wide = in.flag();
    const std::u16string text = wide ? in.rest16() : in.rest8();
    // A lone surrogate has no UTF-8 form to compare with.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return 0;
        }
    }

    tessaline::QRCode qr;
    try {
        qr.Encode(text, false, mode, version, level, bestMask, 0);
    } catch (const tessaline::EncodingError&) {
        return 0;
    }
    // Forced byte mode keeps the bytes that version 40 holds at the level
    // (codes 0 M, 1 H, 2 L, 3 Q); automatic mode drops whole segments from the
    // end until the rest fits version 40.
    static constexpr std::size_t kVersion40Bytes[] = {2331, 1273, 2953, 1663};
    std::string utf8 = tessaline::toUtf8(text);
    if (mode == 1 && utf8.size() > kVersion40Bytes[level]) utf8.resize(kVersion40Bytes[level]);
    const auto decoded = tessaline::testing::decodeMatrix(qr.matrix, qr.size, 4, 4);
    const std::string got(decoded.bytes.begin(), decoded.bytes.end());
    const bool right =
        mode == 1 ? got == utf8 : utf8.starts_with(got) && (got == utf8 || qr.version == tessaline::Version::qr(40));
    if (!decoded.ok || !right) {
        std::fprintf(stderr, "round trip failed: %s (%zu bytes in, %zu out, version %d)\n", decoded.error.c_str(),
                     utf8.size(), got.size(), qr.version.number());
        std::abort();
    }
    return 0;
}
