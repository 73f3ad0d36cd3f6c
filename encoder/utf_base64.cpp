// Base64 and the conversions between UTF-8 and UTF-16.

#include <unicode/ustring.h>

#include <cassert>

#include "encoder/utf_base64.h"

namespace tessaline {

// Base64 packs three bytes at a time into a 24-bit group and looks up four 6-bit slices of it. The
// two UTF conversions allocate for the worst case, let ICU fill the buffer and then trim it to the
// length ICU reports.
std::u16string base64Encode(std::span<const std::uint8_t> bytes) {
    static constexpr char16_t alphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::u16string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        out += alphabet[group & 63];
    }
    // One leftover byte gives two characters and two pads, two give three and one pad: the single
    // byte 0x4D becomes TQ==.
    if (const std::size_t rest = bytes.size() - i; rest != 0) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += rest == 2 ? alphabet[group >> 6 & 63] : u'=';
        out += u'=';
    }
    return out;
}

std::u16string fromUtf8(std::string_view utf8) {
    std::u16string out(utf8.size(), u'\0');  // never more units than bytes
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    // ASCII input fills the buffer exactly, leaving no room for a terminator; ICU reports that as
    // a warning, which U_SUCCESS accepts.
    assert(U_SUCCESS(status));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string toUtf8(std::u16string_view text) {
    // A surrogate pair needs four bytes for its two units, so the densest case is a single unit
    // from U+0800 up.
    std::string out(text.size() * 3, '\0');  // at most three bytes per unit
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    assert(U_SUCCESS(status));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace tessaline
