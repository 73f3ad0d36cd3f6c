/*
 * Copies unreserved characters through and expands each other byte to three, so "a b" becomes
 * "a%20b".
 */
#include "tests/service/support/percent_encoding.h"

#include <cctype>

namespace tessaline::testing {

std::string percentEncode(std::string_view bytes) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up non-negative, as isalnum requires.
    for (const unsigned char c : bytes) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace tessaline::testing
