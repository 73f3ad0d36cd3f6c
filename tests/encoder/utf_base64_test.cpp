// Base64 and the conversions between UTF-8 and UTF-16.

#include "encoder/utf_base64.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tessaline {
namespace {

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        std::string_view bytes;
        std::u16string_view expected;
    };
    const Case cases[] = {
        {"", u""},
        {"f", u"Zg=="},
        {"fo", u"Zm8="},
        {"foo", u"Zm9v"},
        {"foob", u"Zm9vYg=="},
        {"fooba", u"Zm9vYmE="},
        {"foobar", u"Zm9vYmFy"},
        {"\x01\x02"
         "ab\x02\x01"
         "c",
         u"AQJhYgIBYw=="},
        {"\xFB\xFF\xBF", u"+/+/"},
        {std::string_view("\0\0", 2), u"AAA="},
    };
    for (const Case& c : cases) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        EXPECT_EQ(base64Encode(std::span(data, c.bytes.size())), c.expected) << c.bytes;
    }
}

TEST(Utf8, ConvertsBothWaysAndReplacesInvalidSequences) {
    struct Case {
        std::string_view utf8;
        std::u16string_view text;
    };
    const Case valid[] = {{"", u""}, {"a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", u"a\u00E9\u4E2D\U0001F600"}};
    for (const Case& c : valid) {
        EXPECT_EQ(fromUtf8(c.utf8), c.text);
        EXPECT_EQ(toUtf8(c.text), c.utf8);
    }
    const Case invalid[] = {
        {"\xFF", u"\uFFFD"},
        {"a\xC3", u"a\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
        {"\xED\xA0\x80z", u"\uFFFD\uFFFD\uFFFDz"},  // an encoded surrogate
    };
    for (const Case& c : invalid) {
        EXPECT_EQ(fromUtf8(c.utf8), c.text) << c.utf8;
    }
    EXPECT_EQ(toUtf8(u"x\xDC00"), "x\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tessaline
