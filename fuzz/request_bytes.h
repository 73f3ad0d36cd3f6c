#pragma once

// Request bytes from a fuzzer's input, with shorthands so that short inputs
// reach the size limits anywhere in a request, chunk lines and trailers among
// them (0xF5 to 0xF7 never occur in UTF-8):
//   0xF5 k c        k * 256 bytes c
//   0xF6 k c        k * 4096 bytes c, beyond the largest field a field store takes
//   0xF7 k n s...   the n (at most 32) bytes s, k * 32 times: many fields or chunks
// At most 2 MiB, beyond every limit of the host.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaline::fuzz {

inline std::string expandRequestBytes(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kMaxBytes = 2 * 1024 * 1024;
    constexpr std::size_t kMaxPattern = 32;
    std::string bytes;
    for (std::size_t i = 0; i < size && bytes.size() < kMaxBytes; ++i) {
        const std::size_t left = size - i - 1;
        if ((data[i] == 0xF5 || data[i] == 0xF6) && left >= 2) {
            const std::size_t unit = data[i] == 0xF5 ? 256 : 4096;
            bytes.append(std::min<std::size_t>(data[i + 1] * unit, kMaxBytes - bytes.size()),
                         static_cast<char>(data[i + 2]));
            i += 2;
        } else if (data[i] == 0xF7 && left >= 2) {
            const std::size_t n = std::min<std::size_t>({data[i + 2], kMaxPattern, left - 2});
            const std::string pattern(reinterpret_cast<const char*>(data + i + 3), n);
            for (std::size_t k = 0; k < data[i + 1] * std::size_t{32} && bytes.size() < kMaxBytes; ++k)
                bytes += pattern;
            i += 2 + n;
        } else {
            bytes.push_back(static_cast<char>(data[i]));
        }
    }
    return bytes;
}

}  // namespace tessaline::fuzz
