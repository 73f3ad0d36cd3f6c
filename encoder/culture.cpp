// The culture: casing, linguistic search and number parsing over ICU.

#include <unicode/dcfmtsym.h>
#include <unicode/uchar.h>
#include <unicode/usearch.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "encoder/culture_impl.h"
#include "encoder/tables.h"
#include "encoder/utf_base64.h"

namespace tessaline {

using culture_internal::check;
using culture_internal::Mantissa;
using culture_internal::toIcu;
using culture_internal::toU16;

namespace {

// "en_US.UTF-8" -> "en_US", "de_DE@euro" -> "de_DE"; ICU keywords ("@collation=x") stay.
std::string stripPosixParts(std::string_view name) {
    std::string base(name.substr(0, name.find_first_of(".@")));
    const std::size_t at = name.find('@');
    if (at != std::string_view::npos && name.find('=', at) != std::string_view::npos) {
        base.append(name.substr(at));
    }
    return base;
}

bool isInvariantName(std::string_view base) { return base.empty() || base == "C" || base == "POSIX"; }

bool isBidiMark(char16_t c) { return c == 0x200E || c == 0x200F || c == 0x061C; }

// The forms of a sign that a reader accepts: the culture's own, the same
// without its direction marks, and "-" where the culture writes a minus sign
// that is not the hyphen-minus (U+2212 and the like).
std::vector<std::u16string> signForms(const std::u16string& sign, bool minus) {
    std::vector<std::u16string> forms;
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
    if (minus && bare.size() == 1 &&
        (bare[0] == 0x2212 || bare[0] == 0x2012 || bare[0] == 0x2013 || bare[0] == 0xFE63 || bare[0] == 0xFF0D)) {
        forms.push_back(u"-");
    }
    return forms;
}

bool isWhiteSpace(char16_t c) { return u_isUWhiteSpace(c) != 0; }

std::size_t skipWhiteSpace(std::u16string_view text, std::size_t i) {
    while (i < text.size() && isWhiteSpace(text[i])) {
        ++i;
    }
    return i;
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Length of a separator at text[i], or 0. A no-break space in the culture's
// symbol also matches the ordinary space that people type for it.
std::size_t matchSymbol(std::u16string_view text, std::size_t i, std::u16string_view symbol) {
    if (symbol.empty() || text.size() - i < symbol.size()) {
        return 0;
    }
    for (std::size_t k = 0; k < symbol.size(); ++k) {
        const char16_t t = text[i + k];
        const char16_t s = symbol[k];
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
    const icu::UnicodeString candidate = toIcu(text.substr(i, word.size()));
    return candidate.caseCompare(toIcu(word), U_FOLD_CASE_DEFAULT) == 0 ? word.size() : 0;
}

std::size_t matchAny(std::u16string_view text, std::size_t i, const std::vector<std::u16string>& forms) {
    for (const std::u16string& form : forms) {
        if (std::size_t n = matchSymbol(text, i, form); n != 0) {
            return n;
        }
    }
    return 0;
}

// The float nearest to 0.<significant digits> x 10^scale; far beyond the
// float range the result is known without converting.
float nearestFloat(const Mantissa& mantissa, std::int64_t exponent, bool negative) {
    const std::string& digits = mantissa.digits;
    const float zero = negative ? -0.0f : 0.0f;
    const float infinite = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    const std::size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) {
        return zero;
    }
    const std::int64_t scale = mantissa.point - static_cast<std::int64_t>(lead) + exponent;
    if (scale > 40) {
        return infinite;
    }
    if (scale < -50) {
        return zero;
    }
    std::string normal = "0.";
    normal.append(digits, lead, digits.find_last_not_of('0') - lead + 1);
    normal += 'e';
    normal += std::to_string(scale);
    float value = 0.0f;
    const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    assert(end == normal.data() + normal.size());
    if (error == std::errc::result_out_of_range) {
        return scale > 0 ? infinite : zero;
    }
    return negative ? -value : value;
}

}  // namespace

// --- Construction.

Culture::Culture(std::string_view localeName) : impl_(std::make_unique<Impl>()) {
    Impl& c = *impl_;
    const std::string base = stripPosixParts(localeName);
    c.invariant = isInvariantName(base);
    c.locale = c.invariant ? icu::Locale::getRoot() : icu::Locale::createCanonical(base.c_str());
    if (c.locale.isBogus()) {
        c.invariant = true;
        c.locale = icu::Locale::getRoot();
    }
    c.name = c.invariant ? std::string() : std::string(c.locale.getName());
    c.caseLocale = c.invariant ? "root" : c.name;

    c.loadCollator();
    c.loadNumberSymbols();
    c.loadDateSymbols();
    c.fillByteTables();
}

void Culture::Impl::loadCollator() {
    UErrorCode status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(locale, status));
    check(status, "the collator", name);
    if (collator->getAttribute(UCOL_NUMERIC_COLLATION, status) == UCOL_ON) {
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_OFF, status);  // searches refuse it
    }
    // A comparison without options: symbols and spaces count (the Thai
    // collation shifts them away by default), and case, accents and width differ.
    collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
    if (collator->getAttribute(UCOL_STRENGTH, status) < UCOL_TERTIARY) {
        collator->setAttribute(UCOL_STRENGTH, UCOL_TERTIARY, status);
    }
    check(status, "the collator", name);
}

void Culture::Impl::loadNumberSymbols() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols numbers(locale, status);
    check(status, "the number symbols", name);
    using Symbol = icu::DecimalFormatSymbols;
    plusForms = signForms(toU16(numbers.getSymbol(Symbol::kPlusSignSymbol)), false);
    minusForms = signForms(toU16(numbers.getSymbol(Symbol::kMinusSignSymbol)), true);
    decimalSeparator = toU16(numbers.getSymbol(Symbol::kDecimalSeparatorSymbol));
    groupSeparator = toU16(numbers.getSymbol(Symbol::kGroupingSeparatorSymbol));
    exponent = toU16(numbers.getSymbol(Symbol::kExponentialSymbol));
    infinity = toU16(numbers.getSymbol(Symbol::kInfinitySymbol));
    notANumber = toU16(numbers.getSymbol(Symbol::kNaNSymbol));
}

// Every byte value is looked up in the encoding loops: keep them off ICU.
void Culture::Impl::fillByteTables() {
    for (int code = 0; code < 256; ++code) {
        const char16_t upperCode = upperUnit(static_cast<char16_t>(code));
        upper[static_cast<std::size_t>(code)] = upperCode;
        alphanumeric[static_cast<std::size_t>(code)] = static_cast<std::int8_t>(alphanumericValue(upperCode));
    }
}

Culture::~Culture() = default;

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

// --- Casing and search.

char16_t Culture::Impl::upperUnit(char16_t c) const {
    if (U16_IS_SURROGATE(c)) {
        return c;
    }
    // Full mapping in the culture where it keeps one unit ("i" -> "İ" in
    // Turkish), the simple mapping where it would not ("ß" stays).
    char16_t out[4];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToUpper(out, 4, &c, 1, caseLocale.c_str(), &status);
    if (U_SUCCESS(status) && n == 1) {
        return out[0];
    }
    const UChar32 simple = u_toupper(c);
    return simple <= 0xFFFF ? static_cast<char16_t>(simple) : c;
}

std::optional<std::pair<int, int>> Culture::Impl::search(std::u16string_view text, std::u16string_view sought) const {
    if (text.empty() || sought.empty()) {
        return std::nullopt;
    }
    // A search of its own per call over the shared collator, which it only
    // reads: searches over one collator may run in parallel.
    UErrorCode status = U_ZERO_ERROR;
    UStringSearch* search =
        usearch_openFromCollator(sought.data(), static_cast<int32_t>(sought.size()), text.data(),
                                 static_cast<int32_t>(text.size()), collator->toUCollator(), nullptr, &status);
    std::optional<std::pair<int, int>> match;
    if (U_SUCCESS(status)) {
        const int32_t found = usearch_first(search, &status);
        if (U_SUCCESS(status) && found != USEARCH_DONE) {
            match.emplace(found, usearch_getMatchedLength(search));
        }
    }
    usearch_close(search);
    return match;
}

int Culture::Impl::indexOf(std::u16string_view text, std::u16string_view sought) const {
    UErrorCode status = U_ZERO_ERROR;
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

std::u16string Culture::toUpper(std::u16string_view text) const {
    std::u16string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char16_t c = out[i];
        if (c < 256) {
            out[i] = impl_->upper[c];
        } else if (U16_IS_LEAD(c) && i + 1 < out.size() && U16_IS_TRAIL(out[i + 1])) {
            // A supplementary letter maps to one of the same length or stays.
            const UChar32 upper = u_toupper(U16_GET_SUPPLEMENTARY(c, out[i + 1]));
            if (U_IS_SUPPLEMENTARY(upper)) {
                out[i] = U16_LEAD(upper);
                out[i + 1] = U16_TRAIL(upper);
            }
            ++i;
        } else {
            out[i] = impl_->upperUnit(c);
        }
    }
    return out;
}

char16_t Culture::toUpper(char16_t c) const { return c < 256 ? impl_->upper[c] : impl_->upperUnit(c); }

int Culture::indexOf(std::u16string_view text, std::u16string_view sought) const {
    return impl_->indexOf(text, sought);
}

int Culture::alphanumericValue(char16_t c) const {
    if (c < 256) {
        return impl_->alphanumeric[c];
    }
    return impl_->alphanumericValue(impl_->upperUnit(c));
}

// --- Numbers.

bool Culture::Impl::readSign(std::u16string_view text, std::size_t& i) const {
    if (const std::size_t n = matchAny(text, i, minusForms); n != 0) {
        i += n;
        return true;
    }
    i += matchAny(text, i, plusForms);
    return false;
}

std::optional<int> Culture::Impl::parseInt(std::u16string_view text) const {
    std::size_t i = skipWhiteSpace(text, 0);
    const bool negative = readSign(text, i);
    const std::size_t first = i;
    std::int64_t value = 0;
    constexpr std::int64_t cap = std::int64_t{1} << 32;  // beyond every 32-bit value
    while (i < text.size() && isDigit(text[i])) {
        value = std::min(cap, value * 10 + (text[i] - u'0'));
        ++i;
    }
    if (i == first || skipWhiteSpace(text, i) != text.size()) {
        return std::nullopt;
    }
    if (negative) {
        value = -value;
    }
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// The culture's word for infinity or not-a-number, in any letter case, and
// nothing after it but white space.
std::optional<float> Culture::Impl::readSpecialValue(std::u16string_view text, std::size_t i, bool negative) const {
    const auto endsAfter = [&](std::size_t at) { return skipWhiteSpace(text, at) == text.size(); };
    if (const std::size_t n = matchWordIgnoringCase(text, i, infinity); n != 0 && endsAfter(i + n)) {
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    if (const std::size_t n = matchWordIgnoringCase(text, i, notANumber); n != 0 && endsAfter(i + n)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return std::nullopt;
}

// Digits, with group separators once a digit has come, then the decimal
// separator and more digits. Nothing when no digit came at all.
std::optional<Mantissa> Culture::Impl::readMantissa(std::u16string_view text, std::size_t& i) const {
    Mantissa mantissa;
    bool seenDigit = false;
    while (i < text.size()) {
        if (isDigit(text[i])) {
            mantissa.digits.push_back(static_cast<char>(text[i]));
            ++mantissa.point;
            ++i;
            seenDigit = true;
        } else if (std::size_t g = seenDigit ? matchSymbol(text, i, groupSeparator) : 0;
                   g != 0 && matchSymbol(text, i, decimalSeparator) == 0) {
            i += g;
        } else {
            break;
        }
    }
    if (const std::size_t d = matchSymbol(text, i, decimalSeparator); d != 0) {
        i += d;
        while (i < text.size() && isDigit(text[i])) {
            mantissa.digits.push_back(static_cast<char>(text[i]));
            ++i;
            seenDigit = true;
        }
    }
    if (!seenDigit) {
        return std::nullopt;
    }
    return mantissa;
}

// The culture's exponent symbol or "e", in any letter case, a sign and digits;
// 0, reading nothing, when no digit follows.
std::int64_t Culture::Impl::readExponent(std::u16string_view text, std::size_t& i) const {
    std::size_t e = matchWordIgnoringCase(text, i, exponent);
    if (e == 0 && i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        e = 1;
    }
    if (e == 0) {
        return 0;
    }
    std::size_t j = i + e;
    const bool negative = readSign(text, j);
    const std::size_t first = j;
    std::int64_t value = 0;
    while (j < text.size() && isDigit(text[j])) {
        value = std::min<std::int64_t>(value * 10 + (text[j] - u'0'), 1'000'000'000);
        ++j;
    }
    if (j == first) {
        return 0;
    }
    i = j;
    return negative ? -value : value;
}

int Culture::parseIntStrict(std::u16string_view text) const {
    if (std::optional<int> value = impl_->parseInt(text)) {
        return *value;
    }
    throw EncodingError("\"" + toUtf8(text) + "\" is not a decimal integer within 32 bits");
}

std::optional<int> Culture::tryParseInt(std::u16string_view text) const { return impl_->parseInt(text); }

std::optional<float> Culture::tryParseFloat(std::u16string_view text) const {
    const Impl& c = *impl_;
    std::size_t i = skipWhiteSpace(text, 0);
    const bool negative = c.readSign(text, i);
    if (const std::optional<float> special = c.readSpecialValue(text, i, negative)) {
        return special;
    }
    const std::optional<Mantissa> mantissa = c.readMantissa(text, i);
    if (!mantissa) {
        return std::nullopt;
    }
    const std::int64_t exponent = c.readExponent(text, i);
    if (skipWhiteSpace(text, i) != text.size()) {
        return std::nullopt;
    }
    return nearestFloat(*mantissa, exponent, negative);
}

}  // namespace tessaline
