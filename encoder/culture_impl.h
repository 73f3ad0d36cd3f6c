#pragma once

// The inside of Culture, shared by its two files: culture.cpp (casing, search
// and numbers) and culture_dates.cpp (dates). Only those files include it.

#include <unicode/calendar.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoder/encoding_error.h"
#include "encoder/text_services.h"

namespace tessaline {

namespace culture_internal {

inline std::u16string toU16(const icu::UnicodeString& s) {
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

inline icu::UnicodeString toIcu(std::u16string_view s) {
    return icu::UnicodeString(false, s.data(), static_cast<int32_t>(s.size()));  // read-only alias
}

// Throws when the ICU object named by what could not be built for the culture.
inline void check(UErrorCode status, std::string_view what, std::string_view locale) {
    if (U_FAILURE(status)) {
        throw EncodingError(std::string(what) + " for the culture \"" + std::string(locale) +
                            "\" cannot be built: " + u_errorName(status));
    }
}

// The digits of a decimal mantissa and how many of them stand before the point.
struct Mantissa {
    std::string digits;
    std::int64_t point = 0;
};

}  // namespace culture_internal

struct Culture::Impl {
    std::string name;
    bool invariant = false;
    icu::Locale locale;
    std::string caseLocale;                   // locale id for case mapping; "root" when invariant
    std::unique_ptr<icu::Collator> collator;  // only its const, thread-safe operations are used
    std::vector<std::u16string> plusForms, minusForms;
    std::u16string decimalSeparator, groupSeparator, exponent, infinity, notANumber;
    std::array<std::u16string, 7> dayNames;  // Sunday first
    std::vector<std::u16string> monthNames;  // of the calendar, first month first
    std::u16string timeSeparator;
    std::unique_ptr<icu::Calendar> calendar;  // over UTC; cloned for every date
    std::array<char16_t, 256> upper{};
    std::array<std::int8_t, 256> alphanumeric{};

    // Casing and search (culture.cpp).
    void loadCollator();
    void fillByteTables();
    char16_t upperUnit(char16_t c) const;
    // Position and length of the first linguistic match of sought in text.
    std::optional<std::pair<int, int>> search(std::u16string_view text, std::u16string_view sought) const;
    int indexOf(std::u16string_view text, std::u16string_view sought) const;
    int alphanumericValue(char16_t upper) const;

    // Numbers (culture.cpp). The read steps start at text[i] and move i past
    // what they read.
    void loadNumberSymbols();
    bool readSign(std::u16string_view text, std::size_t& i) const;  // true for a minus
    std::optional<int> parseInt(std::u16string_view text) const;
    std::optional<float> readSpecialValue(std::u16string_view text, std::size_t i, bool negative) const;
    std::optional<culture_internal::Mantissa> readMantissa(std::u16string_view text, std::size_t& i) const;
    std::int64_t readExponent(std::u16string_view text, std::size_t& i) const;

    // Dates (culture_dates.cpp).
    void loadDateSymbols();
};

}  // namespace tessaline
