// The request reader alone: whatever the bytes, reading them in pieces gives
// the same requests and the same refusal as reading them in one piece, and
// nothing the client sends escapes as an exception or a crash.

#include <cstdlib>
#include <string>

#include "fuzz/request_bytes.h"
#include "tests/service/support/reader_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the pieces: a first piece of 1 to 256
    // bytes, then pieces of 1 byte or up to 32 KiB.
    const std::size_t first = std::size_t{data[0]} + 1;
    const std::size_t then = data[1] == 0 ? 1 : std::size_t{data[1]} * 131 % (32 * 1024) + 1;
    const std::string bytes = tessaline::fuzz::expandRequestBytes(data + 2, size - 2);

    const auto whole = tessaline::testing::readInPieces(bytes, {bytes.size()});
    const auto pieces = tessaline::testing::readInPieces(bytes, {first, then});
    if (!(whole == pieces)) std::abort();
    for (const int outcome : whole.outcomes) {
        switch (outcome) {
            case tessaline::testing::kRequestComplete:
            case tessaline::testing::kRequestUnfinished:
            case 400:
            case 413:
            case 414:
            case 431:
            case 501:
            case 505: break;
            default: std::abort();
        }
    }
    return 0;
}
