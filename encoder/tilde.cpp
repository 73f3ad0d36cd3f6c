// The tilde pass: check characters, literal tildes, ECI switches, FNC1, characters
// by code and the centre overlay escape, in one left-to-right scan of the text.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "encoder/qr_code.h"
#include "encoder/tables.h"
#include "encoder/text_services.h"

namespace tessaline {
namespace {

using tables::base36Digits;
using tables::mod43Chars;

constexpr char16_t kGroupSeparator = u'\x1D';

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isCapital(char16_t c) { return c >= u'A' && c <= u'Z'; }

// Position of c in set by exact code-unit comparison, or -1.
int valueIn(std::u16string_view set, char16_t c) {
    const std::size_t at = set.find(c);
    return at == std::u16string_view::npos ? -1 : static_cast<int>(at);
}

// Hex characters in one overlay row: 2 for a width of 0 to 8, 4 for 9 to 16,
// 6 for 17 to 24, 8 for 25 to 35.
int overlayCharsPerRow(int width) {
    if (width <= 8) return 2;
    if (width <= 16) return 4;
    if (width <= 24) return 6;
    return 8;
}

// Collects up to count qualifying characters of source, walking left from its
// end; with count 0, every qualifying one unless the last character fails.
template <typename Qualifies>
std::u16string collectBackwards(std::u16string_view source, int count, Qualifies qualifies) {
    std::u16string collected;
    for (std::size_t k = source.size(); k-- > 0;) {
        if (qualifies(source[k])) collected.push_back(source[k]);
        if (static_cast<int>(collected.size()) == count) break;
    }
    std::reverse(collected.begin(), collected.end());
    return collected;
}

// Modulo 10 check digit, weights 3, 1, 3, ... from the rightmost digit.
char16_t modulo10Check(std::u16string_view digits) {
    int sum = 0;
    int weight = 3;
    for (std::size_t k = digits.size(); k-- > 0;) {
        sum += weight * (digits[k] - u'0');
        weight = 4 - weight;
    }
    return static_cast<char16_t>(u'0' + (10 - sum % 10) % 10);
}

// Modulo 43 check character: the sum of the values, modulo 43.
char16_t modulo43Check(std::u16string_view chars) {
    int sum = 0;
    for (const char16_t c : chars) sum += valueIn(mod43Chars, c);
    return mod43Chars[static_cast<std::size_t>(sum % 43)];
}

// ISO/IEC 7064 MOD 37-2 check character: "0"-"9", "A"-"Z" or "*".
char16_t mod37Check(std::u16string_view chars) {
    int p = 0;
    for (const char16_t c : chars) p = ((p + valueIn(base36Digits, c)) * 2) % 37;
    const int check = (38 - p) % 37;
    return check == 36 ? u'*' : base36Digits[static_cast<std::size_t>(check)];
}

// "~2(" opens the text: digits up to the next ")" give the application
// indicator, modulo 256; everything else inside is skipped. Returns the
// position after the ")".
int readApplicationIndicator(std::u16string_view data, QRCode& qr) {
    constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
    const std::size_t close = data.find(u')', 3);
    if (close == std::u16string_view::npos) {
        throw EncodingError("the application indicator in ~2(...) has no closing parenthesis");
    }
    bool anyDigit = false;
    std::int64_t value = 0;
    for (std::size_t k = 3; k < close; ++k) {
        if (!isDigit(data[k])) continue;
        anyDigit = true;
        value = value * 10 + (data[k] - u'0');
        if (value > kLimit) {
            throw EncodingError("the application indicator in ~2(...) is above the limit of 2147483647");
        }
    }
    if (!anyDigit) {
        throw EncodingError("the application indicator in ~2(...) holds no digit");
    }
    qr.applicationIndicator = static_cast<int>(value % 256);
    return static_cast<int>(close) + 1;
}

// "~CO" w h "," at position i, then charsPerRow x h characters of overlay data
// and one more character, all consumed. With n - 2 or fewer characters left the
// earlier data stays and only the character after the "," is consumed; with
// exactly n - 1 left the encoding fails. Returns where scanning goes on.
int readOverlay(std::u16string_view data, int i, QRCode& qr) {
    const int width = valueIn(base36Digits, data[static_cast<std::size_t>(i + 3)]);
    const int height = valueIn(base36Digits, data[static_cast<std::size_t>(i + 4)]);
    qr.overlayWidth = width;
    qr.overlayHeight = height;
    const int needed = overlayCharsPerRow(width) * height;
    const int start = i + 6;
    const int available = static_cast<int>(data.size()) - start;
    if (available >= needed) {
        qr.overlayHex.assign(data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(needed)));
        return start + needed + 1;
    }
    if (available == needed - 1) {
        throw EncodingError("the overlay data of a " + std::to_string(width) + " x " + std::to_string(height) +
                            " overlay is one character short: " + std::to_string(available) + " of " +
                            std::to_string(needed) + " hex characters");
    }
    return available > 0 ? start + 1 : start;
}

}  // namespace

std::u16string QRCode::applyTilde(std::u16string_view data, int encodingMode, EncodeWork& work) {
    const int length = static_cast<int>(data.size());
    std::u16string out;
    out.reserve(data.size());
    const auto at = [&](int k) { return data[static_cast<std::size_t>(k)]; };

    int i = 0;
    while (i < length) {
        const char16_t c = at(i);
        if (c != u'~') {
            out.push_back(c);
            ++i;
            continue;
        }
        // A tilde in the last three positions is dropped.
        if (i >= length - 3) {
            ++i;
            continue;
        }
        // From here at least three characters follow the tilde.
        const char16_t kind = at(i + 1);

        if (kind == u'm' || kind == u'f' || kind == u'i') {
            const std::u16string nn = SafeSubstring(data, i + 2, 2);
            if (nn.size() == 2 && isDigit(nn[0]) && isDigit(nn[1])) {
                const int count = (nn[0] - u'0') * 10 + (nn[1] - u'0');
                const std::u16string_view before = data.substr(0, static_cast<std::size_t>(i));
                if (kind == u'm') {
                    out.push_back(modulo10Check(collectBackwards(before, count, isDigit)));
                } else if (kind == u'i') {
                    out.push_back(mod37Check(collectBackwards(
                        before, count, [](char16_t x) { return isDigit(x) || isCapital(x); })));
                } else {
                    // Reads the output so far, so earlier check characters count.
                    out.push_back(modulo43Check(collectBackwards(
                        out, count, [](char16_t x) { return valueIn(mod43Chars, x) >= 0; })));
                }
                i += 4;
                continue;
            }
        } else if (kind == u'~') {
            out.push_back(u'~');
            i += 2;
            continue;
        } else if (kind == u'E') {
            if (i <= length - 5 && isDigit(at(i + 2)) && isDigit(at(i + 3)) && isDigit(at(i + 4))) {
                int eci = (at(i + 2) - u'0') * 100 + (at(i + 3) - u'0') * 10 + (at(i + 4) - u'0');
                if (eci <= 899) {
                    // Shift JIS (20) is written as UTF-8 (26).
                    if (eci == 20) eci = 26;
                    work.eciStartPositions.push_back(static_cast<int>(out.size()));
                    work.eciValues.push_back(eci);
                    i += 5;
                    continue;
                }
            }
        } else if (kind == u'1' || kind == u'2') {
            if (i == 0) {
                fnc1Mode = kind == u'1' ? 1 : 2;
                i += 2;
                if (kind == u'2' && at(2) == u'(') {
                    i = readApplicationIndicator(data, *this);
                }
                continue;
            }
            if (i >= 2) {
                // The field separator as the chosen mode writes it.
                if (encodingMode == 2) {
                    out.push_back(u'%');
                } else if (encodingMode != 0) {
                    out.push_back(kGroupSeparator);
                }
                i += 2;
                continue;
            }
        } else if (kind == u'd') {
            if (i <= length - 5) {
                const std::optional<int> value =
                    activeCulture().tryParseInt(data.substr(static_cast<std::size_t>(i + 2), 3));
                if (value) {
                    // 0 to 255 as given, larger values 255, negative ones + 65536.
                    const int code = *value < 0 ? *value + 65536 : (*value > 255 ? 255 : *value);
                    out.push_back(static_cast<char16_t>(code));
                    i += 5;
                    continue;
                }
            }
        } else if (kind == u'C') {
            if (i <= length - 6 && at(i + 2) == u'O' && at(i + 5) == u',') {
                if (valueIn(base36Digits, at(i + 3)) >= 0 && valueIn(base36Digits, at(i + 4)) >= 0) {
                    i = readOverlay(data, i, *this);
                    continue;
                }
            }
        }
        // No escape matches: the tilde is ordinary text.
        out.push_back(u'~');
        ++i;
    }

    if (out.empty()) {
        throw EncodingError("the text is empty after the tilde escapes (input of " + std::to_string(length) +
                            " characters)");
    }
    return out;
}

}  // namespace tessaline
