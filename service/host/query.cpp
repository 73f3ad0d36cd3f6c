#include "service/host/query.h"

#include <algorithm>

#include "encoder/utf_base64.h"
#include "service/host/ascii.h"

namespace tessaline::host {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsSpace) {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            // For "%41" this is 4 * 16 + 1 = 65, the letter "A".
            bytes.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            // The loop's own increment passes the "%". Decoded bytes are not looked at again, so
            // "%2541" gives "%41", not "A".
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    return bytes;
}

Query::Query(std::string_view rawQuery) {
    while (!rawQuery.empty()) {
        const auto ampersand = rawQuery.find('&');
        const std::string_view pair = rawQuery.substr(0, ampersand);
        rawQuery = ampersand == std::string_view::npos ? std::string_view() : rawQuery.substr(ampersand + 1);
        if (pair.empty()) continue;
        const auto equals = pair.find('=');
        const std::string_view key = pair.substr(0, equals);
        // Only the first "=" separates: "a=b=c" has the value "b=c". "a" and "a=" both give an
        // empty value.
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (key.empty()) continue;
        pairs_.emplace_back(fromUtf8(percentDecode(key, true)), fromUtf8(percentDecode(value, true)));
    }
}

std::vector<std::u16string> Query::values(std::string_view key) const {
    std::vector<std::u16string> found;
    for (const auto& [name, value] : pairs_) {
        if (equalsIgnoringAsciiCase(name, key)) found.push_back(value);
    }
    return found;
}

std::u16string Query::value(std::string_view key) const {
    const std::u16string* single = nullptr;
    int count = 0;
    for (const auto& [name, value] : pairs_) {
        if (equalsIgnoringAsciiCase(name, key) && count++ == 0) single = &value;
    }
    if (count <= 1) return single != nullptr ? *single : std::u16string();
    std::u16string joined;
    for (const auto& [name, value] : pairs_) {
        if (!equalsIgnoringAsciiCase(name, key) || value.empty()) continue;
        if (!joined.empty()) joined += u',';
        joined += value;
    }
    return joined;
}

bool Query::isExactly(std::string_view key, std::u16string_view text) const {
    const std::vector<std::u16string> found = values(key);
    return found.size() == 1 && found.front() == text;
}

}  // namespace tessaline::host
