#pragma once

// Conversion of text to bytes in the character sets that ECI numbers name.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessaline {

// The bytes of text in the named character set (names compared ignoring case),
// no byte-order mark. Every code point the set cannot hold becomes its best fit
// or "?"; none is left out. An unknown name throws EncodingError.
std::vector<std::uint8_t> convertToCharset(std::string_view charsetName, std::u16string_view text);

// True when convertToCharset knows the name.
bool isCharsetAvailable(std::string_view charsetName);

// Checks once, before the host runs, that every code page of the table opens.
void registerCodePages();

}  // namespace tessaline
