// Placeholder until the text services are built over ICU.
#include "encoder/text_services.h"

#include "encoder/encoding_error.h"

namespace tessaline {

struct Culture::Impl {
    std::string name;
};

Culture::Culture(std::string_view localeName) : impl_(std::make_unique<Impl>(Impl{std::string(localeName)})) {}
Culture::~Culture() = default;
const Culture& Culture::current() {
    static const Culture culture("");
    return culture;
}
bool Culture::isInvariant() const { return true; }
const std::string& Culture::name() const { return impl_->name; }
std::u16string Culture::toUpper(std::u16string_view text) const { return std::u16string(text); }
char16_t Culture::toUpper(char16_t c) const { return c; }
int Culture::indexOf(std::u16string_view, std::u16string_view) const { return -1; }
int Culture::alphanumericValue(char16_t) const { return -1; }
int Culture::parseIntStrict(std::u16string_view) const { throw EncodingError("not built yet"); }
std::optional<int> Culture::tryParseInt(std::u16string_view) const { return std::nullopt; }
std::optional<float> Culture::tryParseFloat(std::u16string_view) const { return std::nullopt; }
std::u16string Culture::formatEpsDate(std::time_t) const { return {}; }

std::vector<std::uint8_t> convertToCharset(std::string_view, std::u16string_view) {
    throw EncodingError("character sets are not built yet");
}
bool isCharsetAvailable(std::string_view) { return false; }
void registerCodePages() {}
std::u16string base64Encode(std::span<const std::uint8_t>) { return {}; }
std::u16string fromUtf8(std::string_view) { return {}; }
std::string toUtf8(std::u16string_view) { return {}; }

}  // namespace tessaline
