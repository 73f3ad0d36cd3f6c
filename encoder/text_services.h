#pragma once

// Text and culture services over ICU: the culture (casing, linguistic search,
// number parsing and dates), declared here; conversion of text to bytes by
// character-set name (charset_conversion.h); UTF-8 and Base64 (utf_base64.h).

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "encoder/charset_conversion.h"
#include "encoder/utf_base64.h"

namespace tessaline {

// One culture: an ICU locale with the objects built from it once (collator,
// number symbols, day names). Immutable after construction, so one instance
// serves concurrent requests.
class Culture {
public:
    // "" , "C" and "POSIX" give the invariant culture; otherwise an ICU or POSIX
    // locale name such as "tr_TR", "en_US.UTF-8" or "de-DE".
    explicit Culture(std::string_view localeName);
    ~Culture();
    Culture(const Culture&) = delete;
    Culture& operator=(const Culture&) = delete;

    // The host's current culture, from LC_ALL, LC_MESSAGES or LANG (the first
    // that is set); built on first use and never changed.
    static const Culture& current();

    bool isInvariant() const;
    const std::string& name() const;

    // Upper-cases every code unit on its own; the length is unchanged.
    std::u16string toUpper(std::u16string_view text) const;
    char16_t toUpper(char16_t c) const;

    // Position of the first occurrence of sought in text under the culture's
    // linguistic comparison, or -1. An ignorable sought text is found at 0.
    int indexOf(std::u16string_view text, std::u16string_view sought) const;

    // Value 0..44 of c in the alphanumeric set after upper-casing it in this
    // culture: a character of the set takes its own position; any other is
    // searched linguistically and counts only when the match covers part of the
    // set (an ignorable character is not found). -1 when it is not found.
    int alphanumericValue(char16_t c) const;

    // Integer: optional white space, an optional sign in the culture's signs,
    // decimal digits, optional white space; within 32 bits.
    int parseIntStrict(std::u16string_view text) const;  // throws EncodingError
    std::optional<int> tryParseInt(std::u16string_view text) const;

    // Real number in the culture's symbols, to the nearest float; infinities and
    // not-a-number by the culture's words in any letter case.
    std::optional<float> tryParseFloat(std::u16string_view text) const;

    // The local time t as "ddd MMM d HH:mm:ss yyyy" in this culture: the
    // abbreviated day and month names of the culture's calendar, the day of
    // the month without a leading zero, the hour on a 24-hour clock, minute
    // and second joined by the culture's time separator, and the year in at
    // least four digits. 22:34:21 on Tuesday 29 December 2026 in the invariant
    // culture reads "Tue Dec 29 22:34:21 2026".
    std::u16string formatEpsDate(std::time_t t) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessaline
