#pragma once

// Comparison ignoring ASCII case, for the protocol words, keys and paths that
// the host matches that way: only A-Z fold, every other unit stays as it is.

#include <algorithm>
#include <string_view>

#include <boost/beast/core/string.hpp>

namespace tessaline::host {

constexpr char32_t foldAscii(char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) { return boost::beast::iequals(a, b); }

inline bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// A query key as decoded text against a key the program names.
inline bool equalsIgnoringAsciiCase(std::u16string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char16_t x, unsigned char y) { return foldAscii(x) == foldAscii(y); });
}

}  // namespace tessaline::host
