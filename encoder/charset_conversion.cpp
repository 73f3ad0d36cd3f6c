// Conversion of text to bytes by character-set name, over ICU's converters
// and the table of code page 437.

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "encoder/charset_conversion.h"
#include "encoder/encoding_error.h"

namespace tessaline {

namespace {

// How a character set converts: by an ICU converter alone, or first by the
// table of code page 437 and by ICU's best fit only for what the table lacks.
enum class Method { icu, unicode, codePage437 };

// Character-set name -> ICU converter; "unicode" sets keep ICU's U+FFFD for a
// lone surrogate, the others write "?" for what they cannot hold.
struct Charset {
    std::string_view name;
    const char* converter;
    Method method;
};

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

std::optional<std::uint8_t> codePage437Byte(UChar32 c) {
    if (c < 0x80) {
        return static_cast<std::uint8_t>(c);
    }
    if (c > 0xFFFF) {
        return std::nullopt;
    }
    const auto* at = std::find(codePage437High.begin(), codePage437High.end(), static_cast<char16_t>(c));
    if (at == codePage437High.end()) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(0x80 + (at - codePage437High.begin()));
}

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

const Charset* findCharset(std::string_view name) {
    for (const Charset& charset : charsets) {
        if (equalsIgnoringAsciiCase(charset.name, name)) {
            return &charset;
        }
    }
    return nullptr;
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// The substitute for every code point the set cannot hold. ICU's own
// substitution skips the default-ignorable ones (U+200B, U+FEFF, variation
// selectors...), which would then vanish from the data.
void substituteEveryCodePoint(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t, UChar32,
                              UConverterCallbackReason reason, UErrorCode* status) {
    if (reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR) {
        *status = U_ZERO_ERROR;
        ucnv_cbFromUWriteSub(args, 0, status);
    }
}

ConverterPtr openConverter(const Charset& charset) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(charset.converter, &status));
    if (U_SUCCESS(status) && charset.method != Method::unicode) {
        ucnv_setFallback(converter.get(), true);
        ucnv_setSubstChars(converter.get(), "?", 1, &status);
        ucnv_setFromUCallBack(converter.get(), substituteEveryCodePoint, nullptr, nullptr, nullptr, &status);
    }
    if (U_FAILURE(status)) {
        throw EncodingError("the character set \"" + std::string(charset.name) +
                            "\" cannot be opened: " + u_errorName(status));
    }
    return converter;
}

void appendConverted(UConverter* converter, std::u16string_view text, std::string_view name,
                     std::vector<std::uint8_t>& bytes) {
    const auto length = static_cast<int32_t>(text.size());
    const std::size_t start = bytes.size();
    bytes.resize(start +
                 static_cast<std::size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(length, ucnv_getMaxCharSize(converter))));
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = ucnv_fromUChars(converter, reinterpret_cast<char*>(bytes.data() + start),
                                            static_cast<int32_t>(bytes.size() - start), text.data(), length, &status);
    if (U_FAILURE(status)) {
        throw EncodingError("the text cannot be converted to \"" + std::string(name) + "\": " + u_errorName(status));
    }
    bytes.resize(start + static_cast<std::size_t>(written));
}

// Code page 437 from its table; what the table lacks goes through ICU's best fit.
std::vector<std::uint8_t> convertToCodePage437(UConverter* converter, std::u16string_view text, std::string_view name) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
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

bool isCharsetAvailable(std::string_view charsetName) { return findCharset(charsetName) != nullptr; }

void registerCodePages() {
    for (const Charset& charset : charsets) {
        openConverter(charset);
    }
}

}  // namespace tessaline
