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
    const int needed = tables::overlayCharsPerRow(width) * height;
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

constexpr int kNoEscape = -1;  // an escape reader's answer when the text matches none

// "~m", "~f" or "~i" and two digits nn at i: the check character over the nn
// characters before the escape. Returns the position after it.
int readCheckCharacter(std::u16string_view data, int i, std::u16string& out) {
    const char16_t kind = data[static_cast<std::size_t>(i + 1)];
    const std::u16string nn = QRCode::SafeSubstring(data, i + 2, 2);
    if (nn.size() != 2 || !isDigit(nn[0]) || !isDigit(nn[1])) return kNoEscape;
    const int count = (nn[0] - u'0') * 10 + (nn[1] - u'0');
    const std::u16string_view before = data.substr(0, static_cast<std::size_t>(i));
    if (kind == u'm') {
        out.push_back(modulo10Check(collectBackwards(before, count, isDigit)));
    } else if (kind == u'i') {
        out.push_back(
            mod37Check(collectBackwards(before, count, [](char16_t x) { return isDigit(x) || isCapital(x); })));
    } else {
        // Reads the output so far, so earlier check characters count.
        out.push_back(
            modulo43Check(collectBackwards(out, count, [](char16_t x) { return valueIn(mod43Chars, x) >= 0; })));
    }
    return i + 4;
}

// "~E" and three digits at i: an ECI switch at the current end of out.
int readEci(std::u16string_view data, int i, const std::u16string& out, EncodeWork& work) {
    constexpr int kMaxEci = 899;   // the numbers of the three-digit escape that are taken
    constexpr int kShiftJis = 20;  // written as UTF-8 (26)
    constexpr int kUtf8 = 26;
    const auto at = [&](int k) { return data[static_cast<std::size_t>(k)]; };
    if (i > static_cast<int>(data.size()) - 5 || !isDigit(at(i + 2)) || !isDigit(at(i + 3)) || !isDigit(at(i + 4))) {
        return kNoEscape;
    }
    int eci = (at(i + 2) - u'0') * 100 + (at(i + 3) - u'0') * 10 + (at(i + 4) - u'0');
    if (eci > kMaxEci) return kNoEscape;
    if (eci == kShiftJis) eci = kUtf8;
    work.eciStartPositions.push_back(static_cast<int>(out.size()));
    work.eciValues.push_back(eci);
    return i + 5;
}

// "~1" or "~2" at i: FNC1 in first or second position when it opens the text,
// a field separator further on.
int readFnc1(std::u16string_view data, int i, std::u16string& out, Mode requestedMode, QRCode& qr) {
    const char16_t kind = data[static_cast<std::size_t>(i + 1)];
    if (i == 0) {
        qr.fnc1Mode = kind == u'1' ? 1 : 2;
        if (kind == u'2' && data[2] == u'(') return readApplicationIndicator(data, qr);
        return i + 2;
    }
    if (i < 2) return kNoEscape;
    // The field separator as the chosen mode writes it.
    if (requestedMode == Mode::alphanumeric) {
        out.push_back(u'%');
    } else if (requestedMode != Mode::numeric) {
        out.push_back(kGroupSeparator);
    }
    return i + 2;
}

// "~d" and three characters at i that the culture reads as a number: the
// character of that code.
int readCharacterCode(std::u16string_view data, int i, std::u16string& out, const Culture& culture) {
    if (i > static_cast<int>(data.size()) - 5) return kNoEscape;
    const std::optional<int> value = culture.tryParseInt(data.substr(static_cast<std::size_t>(i + 2), 3));
    if (!value) return kNoEscape;
    // 0 to 255 as given, larger values 255, negative ones + 65536.
    const int code = *value < 0 ? *value + 65536 : (*value > 255 ? 255 : *value);
    out.push_back(static_cast<char16_t>(code));
    return i + 5;
}

// "~CO" w h "," at i, w and h base-36 digits: the centre overlay.
int readOverlayEscape(std::u16string_view data, int i, QRCode& qr) {
    const auto at = [&](int k) { return data[static_cast<std::size_t>(k)]; };
    if (i > static_cast<int>(data.size()) - 6 || at(i + 2) != u'O' || at(i + 5) != u',') return kNoEscape;
    if (valueIn(base36Digits, at(i + 3)) < 0 || valueIn(base36Digits, at(i + 4)) < 0) return kNoEscape;
    return readOverlay(data, i, qr);
}

}  // namespace

std::u16string QRCode::applyTilde(std::u16string_view data, Mode requestedMode, EncodeWork& work) {
    const int length = static_cast<int>(data.size());
    std::u16string out;
    out.reserve(data.size());

    int i = 0;
    while (i < length) {
        const char16_t c = data[static_cast<std::size_t>(i)];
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
        int next = kNoEscape;
        switch (data[static_cast<std::size_t>(i + 1)]) {
            case u'm':
            case u'f':
            case u'i': next = readCheckCharacter(data, i, out); break;
            case u'~':
                out.push_back(u'~');
                next = i + 2;
                break;
            case u'E': next = readEci(data, i, out, work); break;
            case u'1':
            case u'2': next = readFnc1(data, i, out, requestedMode, *this); break;
            case u'd': next = readCharacterCode(data, i, out, activeCulture()); break;
            case u'C': next = readOverlayEscape(data, i, *this); break;
            default: break;
        }
        if (next != kNoEscape) {
            i = next;
            continue;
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
