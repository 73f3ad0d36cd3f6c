#pragma once

// The decoded query string of one request: "&" between pairs, "=" after the
// key, "+" as a space, percent escapes as UTF-8 (invalid sequences become
// U+FFFD). Keys match ignoring ASCII case.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaline::host {

class Query {
public:
    Query() = default;
    // rawQuery is the text after "?", as received.
    explicit Query(std::string_view rawQuery);

    // Every value under key, in order; empty when the key is missing.
    std::vector<std::u16string> values(std::string_view key) const;
    // One value unchanged; several give their non-empty values joined by ",";
    // a missing key gives "".
    std::u16string value(std::string_view key) const;
    // True only for exactly one value under key, equal to text.
    bool isExactly(std::string_view key, std::u16string_view text) const;

private:
    std::vector<std::pair<std::u16string, std::u16string>> pairs_;
};

// Percent escapes to bytes, "+" to a space when plusIsSpace; a "%" not followed
// by two hexadecimal digits stays as it is.
std::string percentDecode(std::string_view text, bool plusIsSpace);

}  // namespace tessaline::host
