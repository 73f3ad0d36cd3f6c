#include "service/query_options.h"

#include <cmath>
#include <limits>

#include "encoder/symbol_codes.h"
#include "encoder/text_services.h"

namespace tessaline {
namespace {

constexpr int kDefaultModuleSize = 2;
constexpr float kDefaultX = 0.06f;
constexpr float kScaleBelowOne = 40.0f;  // an "X" below 1 is scaled by 40 to pixels

// An empty value gives the default text; any other is taken as it is.
std::u16string readText(const host::Query& query, std::string_view key, std::u16string_view defaultText) {
    std::u16string value = query.value(key);
    return value.empty() ? std::u16string(defaultText) : value;
}

// Upper-cased in the culture; the default is used as written.
std::u16string readWord(const host::Query& query, std::string_view key, std::u16string_view defaultWord,
                        const Culture& culture) {
    const std::u16string value = query.value(key);
    return value.empty() ? std::u16string(defaultWord) : culture.toUpper(value);
}

// Off only for exactly one value "F".
bool readFlag(const host::Query& query, std::string_view key) { return !query.isExactly(key, u"F"); }

int readInteger(const host::Query& query, std::string_view key, int defaultValue, const Culture& culture) {
    const std::u16string value = query.value(key);
    if (value.empty()) return defaultValue;
    return culture.tryParseInt(value).value_or(defaultValue);
}

}  // namespace

int moduleSizeFromX(float x) {
    const float pixels = x >= 1.0f ? x : x * kScaleBelowOne;  // the product rounded to single precision
    if (std::isnan(pixels)) return kDefaultModuleSize;
    const float rounded = std::nearbyint(pixels);  // halves to even in the default rounding mode
    if (x < 1.0f) return rounded < 1.0f ? 1 : static_cast<int>(rounded);
    // 2^31 is the first float beyond 32 bits; +infinity is beyond it too.
    if (rounded >= 2147483648.0f) return kDefaultModuleSize;
    return static_cast<int>(rounded);
}

QRRequestOptions readQRRequestOptions(const host::Query& query, const Culture& culture) {
    QRRequestOptions options;
    options.data = readText(query, "D", QRRequestOptions::kDefaultData);
    options.processTilde = readFlag(query, "PT");

    const std::u16string level = readWord(query, "ECL", u"M", culture);
    options.errorCorrectionLevel = level == u"L"   ? codes::kLevelL
                                   : level == u"Q" ? codes::kLevelQ
                                   : level == u"H" ? codes::kLevelH
                                                   : codes::kLevelM;

    const std::u16string mode = readWord(query, "MODE", u"Auto", culture);
    options.encodingMode = mode == u"A"   ? codes::kModeAlphanumeric
                           : mode == u"N" ? codes::kModeNumeric
                           : mode == u"B" ? codes::kModeByte
                                          : codes::kModeAutomatic;

    options.findBestMask = readFlag(query, "BM");
    options.quietZone = readInteger(query, "Q", 1, culture);

    const int version = readInteger(query, "V", codes::kVersionAutomatic, culture);
    options.version = isVersionCode(version) ? version : codes::kVersionAutomatic;

    const std::u16string x = query.value("X");
    options.moduleSize = moduleSizeFromX(x.empty() ? kDefaultX : culture.tryParseFloat(x).value_or(kDefaultX));

    options.outputForm = readWord(query, "I", u"PNG", culture);
    return options;
}

}  // namespace tessaline
