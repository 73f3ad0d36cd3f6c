// Every renderer on any encodable input: a result or EncodingError.

#include <optional>

#include "encoder/qr_code.h"
#include "fuzz/fuzz_input.h"

// Takes one byte per parameter, then the rest as text, and runs one of three EncodeQR overloads,
// discarding its result. Parameters are drawn whichever renderer is chosen, so reordering the
// draws changes what a saved input means.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tessaline::fuzz::FuzzInput in(data, size);
    const int renderer = in.range(0, 2);
    const int outputType = in.range(-1, 3);
    const int mode = in.range(-1, 2);
    const int version = in.range(-4, 40);
    const int level = in.range(0, 3);
    const int quietZone = in.range(-1, 6);
    const int moduleSize = in.range(-1, 12);
    const int separator = in.range(0, 3);
    const bool processTilde = in.flag();
    const std::u16string text = in.rest8();

    // nullopt and the empty string are separate cases: no separator given, and lines joined with
    // nothing between them.
    static const std::optional<std::u16string_view> separators[] = {std::nullopt, u"", u"\n", u"<BR>"};
    tessaline::QRCode qr;
    try {
        switch (renderer) {
            case 0: qr.EncodeQR(text, processTilde, mode, version, level, true, quietZone, moduleSize); break;
            case 1:
                qr.EncodeQR(text, processTilde, mode, version, level, true, outputType, separators[separator],
                            quietZone, moduleSize);
                break;
            default:
                // Here outputType comes before the mask flag, in case 1 after it; int and bool
                // convert silently, so a swap could still compile.
                qr.EncodeQR(text, processTilde, mode, version, level, outputType, true, separators[separator],
                            (moduleSize & 1) != 0);
                break;
        }
    } catch (const tessaline::EncodingError&) {}
    return 0;
}
