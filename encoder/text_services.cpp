/*
 * Provides culture-dependent text handling and character-set conversion on top of ICU. A Culture
 * collects its collator, number symbols, day names, calendar and two tables for the first 256 code
 * units in its constructor; its const methods then only read that state and create a search or a
 * calendar copy of their own where ICU needs something to modify. Conversion does not involve a
 * culture: a name is looked up in a fixed table, a converter is opened for that one call, and the
 * text goes through it whole or, for code page 437, one code point at a time. Set-up that ICU
 * reports as failed ends in an EncodingError.
 */
#include "encoder/text_services.h"

#include <unicode/calendar.h>
#include <unicode/coll.h>
#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>
#include <unicode/usearch.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <utility>

#include "encoder/encoding_error.h"
#include "encoder/tables.h"

namespace tessaline {

namespace {

std::u16string toU16(const icu::UnicodeString& s) {
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

// The result borrows the characters of s and must not outlive them; the first argument says that
// they need not end in a NUL.
icu::UnicodeString toIcu(std::u16string_view s) {
    return icu::UnicodeString(false, s.data(), static_cast<int32_t>(s.size()));  // read-only alias
}

// ICU functions do nothing when the status they receive already holds a failure, so one call of
// this after several ICU calls covers them all. Warnings, such as a fall back to default data,
// pass.
void check(UErrorCode status, std::string_view what, std::string_view locale) {
    if (U_FAILURE(status)) {
        throw EncodingError(std::string(what) + " for the culture \"" + std::string(locale) +
                            "\" cannot be built: " + u_errorName(status));
    }
}

// "en_US.UTF-8" -> "en_US", "de_DE@euro" -> "de_DE"; ICU keywords ("@collation=x") stay.
std::string stripPosixParts(std::string_view name) {
    std::string base(name.substr(0, name.find_first_of(".@")));
    // The "@" is sought in the full name, because base has already lost it:
    // "de_DE.UTF-8@collation=phonebook" becomes "de_DE@collation=phonebook".
    const std::size_t at = name.find('@');
    if (at != std::string_view::npos && name.find('=', at) != std::string_view::npos) {
        base.append(name.substr(at));
    }
    return base;
}

// Expects a name already stripped, so that "C.UTF-8" arrives here as "C".
bool isInvariantName(std::string_view base) {
    return base.empty() || base == "C" || base == "POSIX";
}

// The left-to-right mark, the right-to-left mark and the Arabic letter mark, which some cultures
// put beside a sign.
bool isBidiMark(char16_t c) {
    return c == 0x200E || c == 0x200F || c == 0x061C;
}

// The forms of a sign that a reader accepts: the culture's own, the same
// without its direction marks, and "-" where the culture writes a minus sign
// that is not the hyphen-minus (U+2212 and the like).
std::vector<std::u16string> signForms(const std::u16string& sign, bool minus) {
    std::vector<std::u16string> forms;
    // A culture without a sign gets no forms, and matchAny then finds nothing.
    if (sign.empty()) {
        return forms;
    }
    forms.push_back(sign);
    std::u16string bare;
    for (char16_t c : sign) {
        if (!isBidiMark(c)) {
            bare.push_back(c);
        }
    }
    if (!bare.empty() && bare != sign) {
        forms.push_back(bare);
    }
    // A culture whose bare sign is "-" needs no entry here, since that form is already in the
    // list.
    if (minus && bare.size() == 1 &&
        (bare[0] == 0x2212 || bare[0] == 0x2012 || bare[0] == 0x2013 || bare[0] == 0xFE63 || bare[0] == 0xFF0D)) {
        forms.push_back(u"-");
    }
    return forms;
}

// Goes by the Unicode White_Space property, so no-break spaces count as well.
bool isWhiteSpace(char16_t c) {
    return u_isUWhiteSpace(c) != 0;
}

// Returns text.size() when nothing but white space is left, which the parsers use as their test
// for the end of a number.
std::size_t skipWhiteSpace(std::u16string_view text, std::size_t i) {
    while (i < text.size() && isWhiteSpace(text[i])) {
        ++i;
    }
    return i;
}

// ASCII digits only: a digit of another script ends the number, even in a culture that writes with
// that script.
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Length of a separator at text[i], or 0. A no-break space in the culture's
// symbol also matches the ordinary space that people type for it.
std::size_t matchSymbol(std::u16string_view text, std::size_t i, std::u16string_view symbol) {
    // The subtraction is unsigned, so callers must keep i at or below text.size().
    if (symbol.empty() || text.size() - i < symbol.size()) {
        return 0;
    }
    for (std::size_t k = 0; k < symbol.size(); ++k) {
        const char16_t t = text[i + k];
        const char16_t s = symbol[k];
        // The exchange works one way only: a symbol that is an ordinary space does not accept a
        // no-break space in the text.
        if (t != s && !((s == 0x00A0 || s == 0x202F) && t == u' ')) {
            return 0;
        }
    }
    return symbol.size();
}

// Length of a word at text[i] compared ignoring letter case, or 0.
std::size_t matchWordIgnoringCase(std::u16string_view text, std::size_t i, std::u16string_view word) {
    if (word.empty() || text.size() - i < word.size()) {
        return 0;
    }
    // The candidate takes exactly as many units as the word has, so a spelling that folds to the
    // same letters from a different length is not recognised.
    const icu::UnicodeString candidate = toIcu(text.substr(i, word.size()));
    return candidate.caseCompare(toIcu(word), U_FOLD_CASE_DEFAULT) == 0 ? word.size() : 0;
}

// The forms are tried in the order signForms gave them, and the first match decides the length; 0
// means that no sign stands here.
std::size_t matchAny(std::u16string_view text, std::size_t i, const std::vector<std::u16string>& forms) {
    for (const std::u16string& form : forms) {
        if (std::size_t n = matchSymbol(text, i, form); n != 0) {
            return n;
        }
    }
    return 0;
}

// Writes the last two decimal digits of a value that is not negative: 7 gives "07", 123 gives
// "23".
void appendTwoDigits(std::u16string& out, int value) {
    out.push_back(static_cast<char16_t>(u'0' + value / 10 % 10));
    out.push_back(static_cast<char16_t>(u'0' + value % 10));
}

}  // namespace

// Filled in by the constructor of Culture; the methods declared here are const and leave it
// unchanged.
struct Culture::Impl {
    std::string name;
    bool invariant = false;
    icu::Locale locale;
    std::string caseLocale;                   // locale id for case mapping; "root" when invariant
    std::unique_ptr<icu::Collator> collator;  // only its const, thread-safe operations are used
    std::vector<std::u16string> plusForms, minusForms;
    // An empty symbol is harmless to the parsers, because matchSymbol and matchWordIgnoringCase
    // return 0 for it.
    std::u16string decimalSeparator, groupSeparator, exponent, infinity, notANumber;
    std::array<std::u16string, 7> dayNames;   // Sunday first
    std::u16string timeSeparator;
    std::unique_ptr<icu::Calendar> calendar;  // over UTC; cloned for every date
    // upperUnit of each code unit below 256.
    std::array<char16_t, 256> upper{};
    // alphanumericValue of the upper-cased unit: -1, or a position from 0 to 44, which fits the 8
    // bits.
    std::array<std::int8_t, 256> alphanumeric{};

    char16_t upperUnit(char16_t c) const;
    // Position and length of the first linguistic match of sought in text.
    std::optional<std::pair<int, int>> search(std::u16string_view text, std::u16string_view sought) const;
    int indexOf(std::u16string_view text, std::u16string_view sought) const;
    // Expects a unit that has already been upper-cased.
    int alphanumericValue(char16_t upper) const;
    std::optional<int> parseInt(std::u16string_view text) const;
};

char16_t Culture::Impl::upperUnit(char16_t c) const {
    // Half of a surrogate pair has no case mapping of its own; toUpper of a whole text handles the
    // pairs.
    if (U16_IS_SURROGATE(c)) {
        return c;
    }
    // Full mapping in the culture where it keeps one unit ("i" -> "İ" in
    // Turkish), the simple mapping where it would not ("ß" stays).
    char16_t out[4];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToUpper(out, 4, &c, 1, caseLocale.c_str(), &status);
    // "ß" maps to the two units "SS", so n is 2 and the simple mapping below decides.
    if (U_SUCCESS(status) && n == 1) {
        return out[0];
    }
    const UChar32 simple = u_toupper(c);
    // One unit always yields one unit; a mapping that would need two gives c back, so that the
    // length of a text never changes.
    return simple <= 0xFFFF ? static_cast<char16_t>(simple) : c;
}

std::optional<std::pair<int, int>> Culture::Impl::search(std::u16string_view text,
                                                         std::u16string_view sought) const {
    // ICU's string search accepts neither an empty pattern nor an empty text.
    if (text.empty() || sought.empty()) {
        return std::nullopt;
    }
    // A search of its own per call over the shared collator, which it only
    // reads: searches over one collator may run in parallel.
    UErrorCode status = U_ZERO_ERROR;
    // The search object refers to both strings without copying them, so it must be closed before
    // the views can go away.
    UStringSearch* search =
        usearch_openFromCollator(sought.data(), static_cast<int32_t>(sought.size()), text.data(),
                                 static_cast<int32_t>(text.size()), collator->toUCollator(), nullptr, &status);
    std::optional<std::pair<int, int>> match;
    // An ICU failure here counts as no match instead of raising an error.
    if (U_SUCCESS(status)) {
        const int32_t found = usearch_first(search, &status);
        if (U_SUCCESS(status) && found != USEARCH_DONE) {
            // The matched length is that of the piece of text, in UTF-16 units, and may differ
            // from the length of sought.
            match.emplace(found, usearch_getMatchedLength(search));
        }
    }
    usearch_close(search);
    return match;
}

int Culture::Impl::indexOf(std::u16string_view text, std::u16string_view sought) const {
    UErrorCode status = U_ZERO_ERROR;
    // This must come before the search, which turns down empty strings: an empty sought gives 0,
    // even in an empty text.
    if (collator->compare(toIcu(sought), icu::UnicodeString(), status) == UCOL_EQUAL) {
        return 0;  // nothing but characters the culture ignores
    }
    const auto match = search(text, sought);
    return match ? match->first : -1;
}

int Culture::Impl::alphanumericValue(char16_t upper) const {
    // A character of the set stands for itself, whatever the culture's
    // collation makes of it (contractions such as Igbo "GH" hide "G" and "H"
    // from a search).
    if (const std::size_t at = tables::alphanumericSet.find(upper); at != std::u16string_view::npos) {
        // The position is the value: "A" gives 10, a space 36 and ":" 44.
        return static_cast<int>(at);
    }
    // Anything else only by a match that covers some of the set: a character
    // the collation ignores matches nothing and must not become "0".
    UErrorCode status = U_ZERO_ERROR;
    const std::u16string_view sought(&upper, 1);
    if (collator->compare(toIcu(sought), icu::UnicodeString(), status) == UCOL_EQUAL) {
        return -1;
    }
    const auto match = search(tables::alphanumericSet, sought);
    return match && match->second > 0 ? match->first : -1;
}

// Reads optional white space, at most one sign, ASCII digits and optional white space: " -42 "
// gives -42. White space between sign and digits, a group separator or any other trailing
// character makes the result empty.
std::optional<int> Culture::Impl::parseInt(std::u16string_view text) const {
    std::size_t i = skipWhiteSpace(text, 0);
    bool negative = false;
    if (std::size_t n = matchAny(text, i, minusForms); n != 0) {
        negative = true;
        i += n;
    } else if (std::size_t p = matchAny(text, i, plusForms); p != 0) {
        i += p;
    }
    const std::size_t first = i;
    std::int64_t value = 0;
    constexpr std::int64_t cap = std::int64_t{1} << 32;  // beyond every 32-bit value
    while (i < text.size() && isDigit(text[i])) {
        // The value sticks at 2^32, so the multiplication by 10 cannot overflow however many
        // digits follow, and the range test below still rejects it with either sign.
        value = std::min(cap, value * 10 + (text[i] - u'0'));
        ++i;
    }
    // The first condition catches text without a digit, such as "" or "-".
    if (i == first || skipWhiteSpace(text, i) != text.size()) {
        return std::nullopt;
    }
    if (negative) {
        value = -value;
    }
    // The sign is applied before this test, so that -2147483648 is accepted while 2147483648 is
    // not.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// The order matters: everything below is built from the locale, the day names need the calendar's
// type, and the tables at the end call upperUnit and alphanumericValue, which read caseLocale and
// the collator.
Culture::Culture(std::string_view localeName) : impl_(std::make_unique<Impl>()) {
    Impl& c = *impl_;
    const std::string base = stripPosixParts(localeName);
    c.invariant = isInvariantName(base);
    c.locale = c.invariant ? icu::Locale::getRoot() : icu::Locale::createCanonical(base.c_str());
    // A name ICU cannot make a locale of gives the invariant culture, not an error.
    if (c.locale.isBogus()) {
        c.invariant = true;
        c.locale = icu::Locale::getRoot();
    }
    // The name is ICU's canonical spelling, so "de-de" becomes "de_DE"; the invariant culture has
    // an empty one.
    c.name = c.invariant ? std::string() : std::string(c.locale.getName());
    c.caseLocale = c.invariant ? "root" : c.name;

    UErrorCode status = U_ZERO_ERROR;
    c.collator.reset(icu::Collator::createInstance(c.locale, status));
    check(status, "the collator", c.name);
    // A refused search would go unnoticed, because search turns ICU failures into an empty result
    // and each lookup would then find nothing.
    if (c.collator->getAttribute(UCOL_NUMERIC_COLLATION, status) == UCOL_ON) {
        c.collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_OFF, status);  // searches refuse it
    }
    // A comparison without options: symbols and spaces count (the Thai
    // collation shifts them away by default), and case, accents and width differ.
    c.collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
    // The strength is only ever raised: a locale that asks for more than tertiary keeps it.
    if (c.collator->getAttribute(UCOL_STRENGTH, status) < UCOL_TERTIARY) {
        c.collator->setAttribute(UCOL_STRENGTH, UCOL_TERTIARY, status);
    }
    check(status, "the collator", c.name);

    const icu::DecimalFormatSymbols numbers(c.locale, status);
    check(status, "the number symbols", c.name);
    using Symbol = icu::DecimalFormatSymbols;
    c.plusForms = signForms(toU16(numbers.getSymbol(Symbol::kPlusSignSymbol)), false);
    c.minusForms = signForms(toU16(numbers.getSymbol(Symbol::kMinusSignSymbol)), true);
    c.decimalSeparator = toU16(numbers.getSymbol(Symbol::kDecimalSeparatorSymbol));
    c.groupSeparator = toU16(numbers.getSymbol(Symbol::kGroupingSeparatorSymbol));
    c.exponent = toU16(numbers.getSymbol(Symbol::kExponentialSymbol));
    c.infinity = toU16(numbers.getSymbol(Symbol::kInfinitySymbol));
    c.notANumber = toU16(numbers.getSymbol(Symbol::kNaNSymbol));

    // The zone is GMT because formatEpsDate passes in the local wall-clock time as if it were UTC;
    // another zone would shift the date a second time.
    c.calendar.reset(icu::Calendar::createInstance(*icu::TimeZone::getGMT(), c.locale, status));
    check(status, "the calendar", c.name);
    // Day names are asked for by the type of the calendar that later supplies the weekday, so that
    // both belong together.
    const icu::DateFormatSymbols dates(c.locale, c.calendar->getType(), status);
    check(status, "the day names", c.name);
    int32_t count = 0;
    const icu::UnicodeString* days =
        dates.getWeekdays(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED);
    for (int day = 0; day < 7; ++day) {
        // ICU's array starts at UCAL_SUNDAY, which is 1, and leaves entry 0 unused; here Sunday
        // moves to index 0. A day beyond ICU's count gets an empty name.
        c.dayNames[static_cast<std::size_t>(day)] = UCAL_SUNDAY + day < count ? toU16(days[UCAL_SUNDAY + day]) : u"";
    }
    icu::UnicodeString separator;
    c.timeSeparator = toU16(dates.getTimeSeparatorString(separator));
    // The hours, minutes and seconds of formatEpsDate must not run together when ICU has no
    // separator to offer.
    if (c.timeSeparator.empty()) {
        c.timeSeparator.push_back(u':');
    }

    // Every byte value is looked up in the encoding loops: keep them off ICU.
    for (int code = 0; code < 256; ++code) {
        // Upper-casing comes first because alphanumericValue expects it; the entry for "a" thus
        // holds 10, the same as for "A".
        const char16_t upper = c.upperUnit(static_cast<char16_t>(code));
        c.upper[static_cast<std::size_t>(code)] = upper;
        c.alphanumeric[static_cast<std::size_t>(code)] = static_cast<std::int8_t>(c.alphanumericValue(upper));
    }
}

// Defined here, where Impl is complete, because destroying the unique_ptr needs its full
// definition.
Culture::~Culture() = default;

// The environment is read once, on the first call; later changes to it have no effect. The first
// variable that is set and not empty wins, and with none of them the culture is the invariant one.
const Culture& Culture::current() {
    static const Culture culture([] {
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(variable);
            if (value != nullptr && *value != '\0') {
                return std::string(value);
            }
        }
        return std::string();
    }());
    return culture;
}

bool Culture::isInvariant() const { return impl_->invariant; }

const std::string& Culture::name() const { return impl_->name; }

// The result has as many units as the text, so a position in one is valid in the other.
std::u16string Culture::toUpper(std::u16string_view text) const {
    std::u16string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char16_t c = out[i];
        if (c < 256) {
            // The table spares the ICU call of upperUnit for each unit below 256.
            out[i] = impl_->upper[c];
        } else if (U16_IS_LEAD(c) && i + 1 < out.size() && U16_IS_TRAIL(out[i + 1])) {
            // A supplementary letter maps to one of the same length or stays.
            const UChar32 upper = u_toupper(U16_GET_SUPPLEMENTARY(c, out[i + 1]));
            // Both halves are replaced together; a mapping that left the supplementary range would
            // need only one unit, and the pair then stays as it is.
            if (U_IS_SUPPLEMENTARY(upper)) {
                out[i] = U16_LEAD(upper);
                out[i + 1] = U16_TRAIL(upper);
            }
            // Steps over the trail unit, since the loop itself advances by only one.
            ++i;
        } else {
            out[i] = impl_->upperUnit(c);
        }
    }
    return out;
}

// A single unit can be only half of a pair, so a surrogate comes back unchanged.
char16_t Culture::toUpper(char16_t c) const {
    return c < 256 ? impl_->upper[c] : impl_->upperUnit(c);
}

int Culture::indexOf(std::u16string_view text, std::u16string_view sought) const {
    return impl_->indexOf(text, sought);
}

// Upper-cases c itself on both paths, so lower-case letters may be passed in. The result is -1 for
// a character without a value.
int Culture::alphanumericValue(char16_t c) const {
    if (c < 256) {
        return impl_->alphanumeric[c];
    }
    return impl_->alphanumericValue(impl_->upperUnit(c));
}

// Raises an error where tryParseInt returns an empty result; both accept exactly the same texts.
int Culture::parseIntStrict(std::u16string_view text) const {
    if (std::optional<int> value = impl_->parseInt(text)) {
        return *value;
    }
    throw EncodingError("\"" + toUtf8(text) + "\" is not a decimal integer within 32 bits");
}

std::optional<int> Culture::tryParseInt(std::u16string_view text) const {
    return impl_->parseInt(text);
}

// Reads a number in the culture's notation and rewrites it as plain digits and an exponent, so
// that std::from_chars can convert it without regard to any locale. With "." for groups and ","
// for decimals, "1.234,5" becomes "0.12345e4". Malformed text gives an empty result, whereas a
// value too large or too small for a float gives an infinity or a zero of the right sign.
std::optional<float> Culture::tryParseFloat(std::u16string_view text) const {
    const Impl& c = *impl_;
    std::size_t i = skipWhiteSpace(text, 0);
    bool negative = false;
    if (std::size_t n = matchAny(text, i, c.minusForms); n != 0) {
        negative = true;
        i += n;
    } else if (std::size_t p = matchAny(text, i, c.plusForms); p != 0) {
        i += p;
    }
    // Tells whether only white space is left from a position on, as it must be after any accepted
    // number.
    auto endsAfter = [&](std::size_t at) { return skipWhiteSpace(text, at) == text.size(); };
    // The word counts only if it ends the text; otherwise reading goes on with the digits.
    if (std::size_t n = matchWordIgnoringCase(text, i, c.infinity); n != 0 && endsAfter(i + n)) {
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    if (std::size_t n = matchWordIgnoringCase(text, i, c.notANumber); n != 0 && endsAfter(i + n)) {
        // A sign before the word is accepted but does not change the result.
        return std::numeric_limits<float>::quiet_NaN();
    }

    // Mantissa digits with the position of the decimal point among them.
    std::string digits;
    // Counts the digits before the decimal separator only, whereas digits also collects those
    // after it.
    std::int64_t point = 0;
    bool seenDigit = false;
    while (i < text.size()) {
        if (isDigit(text[i])) {
            digits.push_back(static_cast<char>(text[i]));
            ++point;
            ++i;
            seenDigit = true;
        } else if (std::size_t g = seenDigit ? matchSymbol(text, i, c.groupSeparator) : 0;
                   g != 0 && matchSymbol(text, i, c.decimalSeparator) == 0) {
            i += g;
        } else {
            break;
        }
    }
    if (std::size_t d = matchSymbol(text, i, c.decimalSeparator); d != 0) {
        i += d;
        while (i < text.size() && isDigit(text[i])) {
            digits.push_back(static_cast<char>(text[i]));
            ++i;
            seenDigit = true;
        }
    }
    // Digits on one side of the decimal separator are enough, so "5." and ".5" both pass where "."
    // is the separator, but a lone "." does not.
    if (!seenDigit) {
        return std::nullopt;
    }

    // Exponent: the culture's symbol or "e", in any letter case, with digits.
    std::int64_t exponent = 0;
    std::size_t e = matchWordIgnoringCase(text, i, c.exponent);
    if (e == 0 && i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        e = 1;
    }
    if (e != 0) {
        // A trial position: i moves on only when digits follow. In "5e" it stays before the "e",
        // and the end test below rejects the text.
        std::size_t j = i + e;
        bool negativeExponent = false;
        if (std::size_t n = matchAny(text, j, c.minusForms); n != 0) {
            negativeExponent = true;
            j += n;
        } else if (std::size_t p = matchAny(text, j, c.plusForms); p != 0) {
            j += p;
        }
        const std::size_t first = j;
        while (j < text.size() && isDigit(text[j])) {
            // The cap keeps a long row of digits from overflowing.
            exponent = std::min<std::int64_t>(exponent * 10 + (text[j] - u'0'), 1'000'000'000);
            ++j;
        }
        if (j != first) {
            i = j;
            exponent = negativeExponent ? -exponent : exponent;
        } else {
            exponent = 0;
        }
    }
    if (!endsAfter(i)) {
        return std::nullopt;
    }

    // Value = 0.<significant digits> x 10^scale; far beyond the float range the
    // result is known without converting.
    const float zero = negative ? -0.0f : 0.0f;
    const float infinite = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    const std::size_t lead = digits.find_first_not_of('0');
    // With zeros only there is no significant digit to scale from, so the result is zero whatever
    // the exponent says.
    if (lead == std::string::npos) {
        return zero;
    }
    // Moves the point to just before the first non-zero digit. For 0.0012 the digits are "00012",
    // point is 1 and lead is 3, so scale is -2 and the text below becomes "0.12e-2".
    const std::int64_t scale = point - static_cast<std::int64_t>(lead) + exponent;
    // Above 40 the value is at least 1e40, past the largest float of about 3.4e38; below -50 it is
    // under 1e-51, far less than the smallest one of about 1.4e-45.
    if (scale > 40) {
        return infinite;
    }
    if (scale < -50) {
        return zero;
    }
    std::string normal = "0.";
    // Trailing zeros are left out, since after "0." they do not change the value.
    normal.append(digits, lead, digits.find_last_not_of('0') - lead + 1);
    normal += 'e';
    normal += std::to_string(scale);
    float value = 0.0f;
    const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    assert(end == normal.data() + normal.size());
    // from_chars reports the same error for too large and too small and leaves value untouched, so
    // the sign of scale has to tell the two apart.
    if (error == std::errc::result_out_of_range) {
        return scale > 0 ? infinite : zero;
    }
    // The sign is put back here, because the converted text never carries one.
    return negative ? -value : value;
}

// The date fields come from the culture's calendar, the time of day from the local time zone of
// the process.
std::u16string Culture::formatEpsDate(std::time_t t) const {
    const Impl& c = *impl_;
    std::tm local{};
    localtime_r(&t, &local);
    // The culture's calendar read at the local wall-clock time, taken as UTC.
    std::tm wall = local;
    // timegm may rewrite its argument, so it works on a copy and local keeps the fields used
    // below.
    const std::time_t wallSeconds = timegm(&wall);
    // Setting a time changes a calendar, so each call does it on a clone and the shared one stays
    // as built.
    std::unique_ptr<icu::Calendar> calendar(c.calendar->clone());
    UErrorCode status = U_ZERO_ERROR;
    // ICU counts in milliseconds, time_t here in seconds.
    calendar->setTime(static_cast<UDate>(wallSeconds) * 1000.0, status);
    const int weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
    const int day = calendar->get(UCAL_DATE, status);
    const int year = calendar->get(UCAL_YEAR, status);
    check(status, "the date", c.name);

    // A 12-hour clock without a marker for the half of the day: 0 and 12 both give 12, and 14
    // gives 2.
    const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    // UCAL_SUNDAY maps to index 0, the order in which the constructor stored the names.
    std::u16string out = c.dayNames[static_cast<std::size_t>(weekday - UCAL_SUNDAY) % 7];
    out += u' ';
    appendTwoDigits(out, local.tm_min);
    out += u' ';
    for (char digit : std::to_string(day)) {
        out += static_cast<char16_t>(digit);
    }
    out += u' ';
    appendTwoDigits(out, hour);
    out += c.timeSeparator;
    appendTwoDigits(out, local.tm_min);
    out += c.timeSeparator;
    appendTwoDigits(out, local.tm_sec);
    out += u' ';
    // The year is that of the culture's calendar: for Thai, whose default calendar is the Buddhist
    // one, 2024 is written as 2567. Shorter years are padded with zeros to four digits.
    std::string yearDigits = std::to_string(year);
    if (yearDigits.size() < 4) {
        yearDigits.insert(0, 4 - yearDigits.size(), '0');
    }
    for (char digit : yearDigits) {
        out += static_cast<char16_t>(digit);
    }
    return out;
}

namespace {

// How a character set converts: by an ICU converter alone, or first by the
// table of code page 437 and by ICU's best fit only for what the table lacks.
enum class Method { icu, unicode, codePage437 };

// Character-set name -> ICU converter; "unicode" sets keep ICU's U+FFFD for a
// lone surrogate, the others write "?" for what they cannot hold.
struct Charset {
    std::string_view name;
    // Passed to ucnv_open, so it has to end in a NUL; name is only compared.
    const char* converter;
    Method method;
};

// The one list of accepted names: convertToCharset, isCharsetAvailable and registerCodePages all
// work from it, so a new entry takes effect in all three.
constexpr Charset charsets[] = {
    {"iso-8859-1", "ISO-8859-1", Method::icu},
    {"IBM437", "ibm-437_P100-1995", Method::codePage437},
    {"iso-8859-2", "ibm-912_P100-1995", Method::icu},
    {"iso-8859-3", "ibm-913_P100-2000", Method::icu},
    {"iso-8859-4", "ibm-914_P100-1995", Method::icu},
    {"iso-8859-5", "ibm-915_P100-1995", Method::icu},
    {"iso-8859-6", "ibm-1089_P100-1995", Method::icu},
    {"iso-8859-7", "ibm-9005_X110-2007", Method::icu},
    {"iso-8859-8", "ibm-5012_P100-1999", Method::icu},
    {"iso-8859-9", "ibm-920_P100-1995", Method::icu},
    {"iso-8859-11", "windows-874-2000", Method::icu},
    {"iso-8859-13", "ibm-921_P100-1995", Method::icu},
    {"iso-8859-15", "ibm-923_P100-1998", Method::icu},
    {"windows-1250", "ibm-5346_P100-1998", Method::icu},
    {"windows-1251", "ibm-5347_P100-1998", Method::icu},
    {"windows-1252", "ibm-5348_P100-1997", Method::icu},
    {"windows-1256", "ibm-9448_X100-2005", Method::icu},
    {"shift_jis", "ibm-943_P15A-2003", Method::icu},
    {"big5", "windows-950-2000", Method::icu},
    {"gb2312", "windows-936-2000", Method::icu},
    {"ks_c_5601-1987", "windows-949-2000", Method::icu},
    {"GB18030", "gb18030", Method::icu},
    {"utf-8", "UTF-8", Method::unicode},
    {"unicodeFFFE", "UTF-16BE", Method::unicode},
};

// Code page 437, bytes 0x80 to 0xFF; 0x00 to 0x7F are U+0000 to U+007F. (ICU's
// IBM table swaps 1A, 1C and 7F and puts U+03BC rather than U+00B5 at E6.)
constexpr std::array<char16_t, 128> codePage437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Finds the byte that stands for a code point, or nothing if the code page lacks it: U+00E9 sits
// at index 2 of the table and gives 0x82.
std::optional<std::uint8_t> codePage437Byte(UChar32 c) {
    if (c < 0x80) {
        return static_cast<std::uint8_t>(c);
    }
    // Must come before the cast to 16 bits, which would cut U+100C7 down to U+00C7 and find a
    // wrong match.
    if (c > 0xFFFF) {
        return std::nullopt;
    }
    const auto* at = std::find(codePage437High.begin(), codePage437High.end(), static_cast<char16_t>(c));
    if (at == codePage437High.end()) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(0x80 + (at - codePage437High.begin()));
}

// Folds only A to Z by hand, so the result does not depend on the C locale or on a culture.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The pointer leads into the static table and stays valid; it is null for an unknown name.
const Charset* findCharset(std::string_view name) {
    for (const Charset& charset : charsets) {
        if (equalsIgnoringAsciiCase(charset.name, name)) {
            return &charset;
        }
    }
    return nullptr;
}

// Closes the converter on every way out, including the exceptions thrown while it is being set up
// or used.
struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// The substitute for every code point the set cannot hold. ICU's own
// substitution skips the default-ignorable ones (U+200B, U+FEFF, variation
// selectors...), which would then vanish from the data.
void substituteEveryCodePoint(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t, UChar32,
                              UConverterCallbackReason reason, UErrorCode* status) {
    // ICU also calls back on reset, close and clone, where there is no character to replace. For a
    // real one the status has to be cleared first: it arrives holding the error, which would make
    // the write do nothing and end the conversion.
    if (reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR) {
        *status = U_ZERO_ERROR;
        ucnv_cbFromUWriteSub(args, 0, status);
    }
}

ConverterPtr openConverter(const Charset& charset) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(charset.converter, &status));
    // The Unicode sets need none of this, as they can hold every code point. After a failed open
    // the converter is null and must not reach the setters.
    if (U_SUCCESS(status) && charset.method != Method::unicode) {
        // Allows the one-way best-fit mappings of ICU's table, which give a similar character
        // before "?" is resorted to.
        ucnv_setFallback(converter.get(), true);
        ucnv_setSubstChars(converter.get(), "?", 1, &status);
        ucnv_setFromUCallBack(converter.get(), substituteEveryCodePoint, nullptr, nullptr, nullptr, &status);
    }
    if (U_FAILURE(status)) {
        throw EncodingError("the character set \"" + std::string(charset.name) + "\" cannot be opened: " +
                            u_errorName(status));
    }
    return converter;
}

// Adds the converted text after what bytes already holds. The name serves only the error message.
void appendConverted(UConverter* converter, std::u16string_view text, std::string_view name,
                     std::vector<std::uint8_t>& bytes) {
    const auto length = static_cast<int32_t>(text.size());
    const std::size_t start = bytes.size();
    // Room for the worst case the converter can produce, so that one call is enough; the surplus
    // is cut off at the end.
    bytes.resize(start +
                 static_cast<std::size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(length, ucnv_getMaxCharSize(converter))));
    UErrorCode status = U_ZERO_ERROR;
    // ucnv_fromUChars resets the converter before it starts, so repeated calls with one converter
    // do not influence each other.
    const int32_t written = ucnv_fromUChars(converter, reinterpret_cast<char*>(bytes.data() + start),
                                            static_cast<int32_t>(bytes.size() - start), text.data(), length, &status);
    if (U_FAILURE(status)) {
        throw EncodingError("the text cannot be converted to \"" + std::string(name) + "\": " + u_errorName(status));
    }
    bytes.resize(start + static_cast<std::size_t>(written));
}

// Code page 437 from its table; what the table lacks goes through ICU's best fit.
std::vector<std::uint8_t> convertToCodePage437(UConverter* converter, std::u16string_view text,
                                               std::string_view name) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Remembers where the code point begins, because U16_NEXT moves i past it by one or two
        // units. The pair of a supplementary character thus reaches ICU whole and gives one
        // substitute, not two.
        const std::size_t start = i;
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        if (const std::optional<std::uint8_t> byte = codePage437Byte(c)) {
            bytes.push_back(*byte);
        } else {
            appendConverted(converter, text.substr(start, i - start), name, bytes);
        }
    }
    return bytes;
}

}  // namespace

// Opens a converter for this call alone and closes it on return. An unknown name raises an error;
// a character the set cannot hold does not, as it is substituted.
std::vector<std::uint8_t> convertToCharset(std::string_view charsetName, std::u16string_view text) {
    const Charset* charset = findCharset(charsetName);
    if (charset == nullptr) {
        throw EncodingError("the character set \"" + std::string(charsetName) + "\" is not available");
    }
    ConverterPtr converter = openConverter(*charset);
    if (charset->method == Method::codePage437) {
        return convertToCodePage437(converter.get(), text, charset->name);
    }
    std::vector<std::uint8_t> bytes;
    appendConverted(converter.get(), text, charset->name, bytes);
    return bytes;
}

// Looks only for the name in the table and does not try to open the converter.
bool isCharsetAvailable(std::string_view charsetName) {
    return findCharset(charsetName) != nullptr;
}

// Opens each converter once and closes it at once, so that one ICU cannot supply raises its error
// here and not at the first conversion. Nothing is kept, and convertToCharset does not depend on
// this having run.
void registerCodePages() {
    for (const Charset& charset : charsets) {
        openConverter(charset);
    }
}

std::u16string base64Encode(std::span<const std::uint8_t> bytes) {
    static constexpr char16_t alphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::u16string out;
    // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit number that is read out six bits at a time from the top: the
        // bytes of "Man" give "TWFu".
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        out += alphabet[group & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest != 0) {
        // One or two bytes are left over. The absent ones count as zero bits, and "=" fills the
        // group up to four characters: "M" gives "TQ==", "Ma" gives "TWE=".
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += rest == 2 ? alphabet[group >> 6 & 63] : u'=';
        out += u'=';
    }
    return out;
}

// Ill-formed bytes do not raise an error but become U+FFFD.
std::u16string fromUtf8(std::string_view utf8) {
    std::u16string out(utf8.size(), u'\0');  // never more units than bytes
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    // Plain ASCII fills the buffer completely and leaves no place for a NUL; ICU reports that as a
    // warning, which counts as success.
    assert(U_SUCCESS(status));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// A lone surrogate becomes U+FFFD, which takes three bytes; a pair takes four for its two units,
// so the buffer is large enough in both cases.
std::string toUtf8(std::u16string_view text) {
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
