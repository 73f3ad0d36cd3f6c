#pragma once

// UTF-8 and UTF-16 both ways, and Base64: plain conversions with no culture,
// for the encoder and the host alike.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessaline {

// RFC 4648 Base64 with padding, no line breaks.
std::u16string base64Encode(std::span<const std::uint8_t> bytes);

// UTF-8 <-> UTF-16; invalid UTF-8 and lone surrogates become U+FFFD.
std::u16string fromUtf8(std::string_view utf8);
std::string toUtf8(std::u16string_view text);

}  // namespace tessaline
