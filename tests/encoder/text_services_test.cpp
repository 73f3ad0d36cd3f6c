#include "encoder/text_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include <unicode/uloc.h>

#include "encoder/encoding_error.h"
#include "encoder/tables.h"

namespace tessaline {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Culture& invariant() {
    static const Culture culture("");
    return culture;
}
const Culture& english() {
    static const Culture culture("en_US.UTF-8");
    return culture;
}
const Culture& german() {
    static const Culture culture("de-DE");
    return culture;
}
const Culture& turkish() {
    static const Culture culture("tr_TR");
    return culture;
}

std::string show(std::u16string_view text) { return toUtf8(text); }

TEST(Culture, NamesGiveTheLocaleOrTheInvariantCulture) {
    struct Case {
        const char* given;
        bool invariant;
        const char* name;
    };
    const Case cases[] = {
        {"", true, ""},           {"C", true, ""},          {"POSIX", true, ""},
        {"C.UTF-8", true, ""},    {"en_US.UTF-8", false, "en_US"}, {"de-DE", false, "de_DE"},
        {"tr_TR@euro", false, "tr_TR"}, {"th_TH.TIS-620", false, "th_TH"},
    };
    for (const Case& c : cases) {
        const Culture culture(c.given);
        EXPECT_EQ(culture.isInvariant(), c.invariant) << c.given;
        EXPECT_EQ(culture.name(), c.name) << c.given;
    }
}

// The current culture is read from the environment once per process, so each
// case runs in a fresh process of its own.
TEST(Culture, CurrentCultureComesFromTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* name;  // "" for the invariant culture
    };
    const Case cases[] = {
        {"tr_TR.UTF-8", "de_DE", "fr_FR", "tr_TR"},
        {"", "de_DE.UTF-8", "fr_FR", "de_DE"},
        {nullptr, nullptr, "fr_FR.UTF-8", "fr_FR"},
        {"C", "de_DE", "fr_FR", ""},
        {nullptr, "POSIX", "fr_FR", ""},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        auto run = [&] {
            auto put = [](const char* variable, const char* value) {
                value == nullptr ? unsetenv(variable) : setenv(variable, value, 1);
            };
            put("LC_ALL", c.lcAll);
            put("LC_MESSAGES", c.lcMessages);
            put("LANG", c.lang);
            const Culture& current = Culture::current();
            const bool ok = current.name() == c.name && current.isInvariant() == (*c.name == '\0') &&
                            &current == &Culture::current();
            std::exit(ok ? 0 : 1);
        };
        EXPECT_EXIT(run(), testing::ExitedWithCode(0), "") << (c.lcAll ? c.lcAll : "-") << " "
                                                            << (c.lcMessages ? c.lcMessages : "-") << " "
                                                            << (c.lang ? c.lang : "-");
    }
}

TEST(Culture, UpperCasesEveryUnitOnItsOwnKeepingTheLength) {
    struct Case {
        const Culture& culture;
        std::u16string_view text;
        std::u16string_view expected;
    };
    const Case cases[] = {
        {turkish(), u"gif", u"G\u0130F"},
        {turkish(), u"\u0131i", u"I\u0130"},
        {english(), u"gif", u"GIF"},
        {invariant(), u"svg", u"SVG"},
        {german(), u"stra\u00DFe", u"STRA\u00DFE"},       // "ß" has no one-unit capital
        {invariant(), u"\u00FF\u00B5\u00E9", u"\u0178\u039C\u00C9"},
        {invariant(), u"\U00010428x", u"\U00010400X"},     // a supplementary letter as a pair
        {invariant(), u"a\xD800" "b", u"A\xD800" "B"},     // a lone surrogate stays
        {english(), u"~1 \u00BDq", u"~1 \u00BDQ"},
    };
    for (const Case& c : cases) {
        const std::u16string upper = c.culture.toUpper(c.text);
        EXPECT_EQ(upper, c.expected) << c.culture.name() << " " << show(c.text);
        for (std::size_t i = 0; i < c.text.size(); ++i) {
            if (!(c.text[i] >= 0xD800 && c.text[i] <= 0xDFFF)) {
                EXPECT_EQ(c.culture.toUpper(c.text[i]), c.expected[i]) << show(c.text) << " at " << i;
            }
        }
    }
}

TEST(Culture, LinguisticSearchIsCaseAccentAndWidthSensitive) {
    struct Case {
        std::u16string_view text;
        std::u16string_view sought;
        int expected;
    };
    const Case cases[] = {
        {u"abc", u"b", 1},
        {u"abc", u"B", -1},
        {u"abc", u"bc", 1},
        {u"resume r\u00E9sum\u00E9", u"r\u00E9", 7},
        {u"e\u0301t\u00E9", u"\u00E9", 0},       // canonically equivalent forms match
        {u"\u00E9", u"e", -1},
        {u"A", u"\uFF21", -1},                    // full-width A
        {u"abc", u"\u00AD", 0},                  // soft hyphen: ignored entirely
        {u"abc", u"\u200D\u00AD", 0},
        {u"", u"\u00AD", 0},
        {u"abc", u"", 0},
        {u"", u"a", -1},
        {u"abc", u"d", -1},
    };
    for (const Culture* culture : {&invariant(), &english(), &turkish()}) {
        for (const Case& c : cases) {
            EXPECT_EQ(culture->indexOf(c.text, c.sought), c.expected)
                << culture->name() << " " << show(c.text) << " / " << show(c.sought);
        }
    }
}

TEST(Culture, AlphanumericValueUpperCasesThenSearchesTheSet) {
    struct Case {
        const Culture& culture;
        char16_t c;
        int expected;
    };
    const Case cases[] = {
        {invariant(), u'0', 0},  {invariant(), u'9', 9},   {invariant(), u'A', 10}, {invariant(), u'a', 10},
        {invariant(), u'Z', 35}, {invariant(), u' ', 36},  {invariant(), u'$', 37}, {invariant(), u':', 44},
        {invariant(), u'#', -1}, {invariant(), u'\u00E9', -1}, {invariant(), u'\uFF21', -1},
        {english(), u'i', 18},   {turkish(), u'i', -1},    {turkish(), u'I', 18},   {turkish(), u'\u0131', 18},
        {invariant(), u'\u00AD', -1},  // ignorable: a match of no length is no match
        {invariant(), u'\u200D', -1}, {invariant(), u'\0', -1},      {invariant(), u'\xD800', -1},
        {invariant(), u'\uFFFF', -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.culture.alphanumericValue(c.c), c.expected) << c.culture.name() << " U+" << std::hex << int(c.c);
    }
    // The byte table agrees with the rule for every byte value: a character of
    // the set stands for itself, an ignorable one (found even in an empty text)
    // is not found, anything else is searched.
    for (const Culture* culture : {&invariant(), &english(), &turkish(), &german()}) {
        for (int code = 0; code < 256; ++code) {
            const char16_t upper = culture->toUpper(static_cast<char16_t>(code));
            const std::u16string_view sought(&upper, 1);
            const std::size_t literal = tables::alphanumericSet.find(upper);
            const int expected = literal != std::u16string_view::npos ? static_cast<int>(literal)
                                 : culture->indexOf(u"", sought) == 0 ? -1
                                                                       : culture->indexOf(tables::alphanumericSet, sought);
            ASSERT_EQ(culture->alphanumericValue(static_cast<char16_t>(code)), expected)
                << culture->name() << " byte " << code;
        }
    }
}

// Whatever a culture's collation ignores, contracts or shifts, each character
// of the set is found at its own position, and a character the collation
// ignores, or a symbol outside the set, is not found at all.
TEST(Culture, EveryLocaleFindsTheSetAtItsOwnPositions) {
    std::vector<std::string> names = {"", "th_TH.UTF-8", "ig_NG.UTF-8"};
    for (int32_t i = 0; i < uloc_countAvailable(); ++i) names.emplace_back(uloc_getAvailable(i));
    const std::u16string_view absent = u"#!_\u00AD\u200B\0\u0001";
    for (const std::string& name : names) {
        const Culture culture(name);
        for (std::size_t i = 0; i < tables::alphanumericSet.size(); ++i) {
            ASSERT_EQ(culture.alphanumericValue(tables::alphanumericSet[i]), static_cast<int>(i))
                << name << " " << show(tables::alphanumericSet.substr(i, 1));
        }
        for (const char16_t c : absent) {
            ASSERT_EQ(culture.alphanumericValue(c), -1) << name << " U+" << std::hex << int(c);
        }
    }
}

TEST(Culture, IntegersTakeSignsDigitsAndWhiteSpaceOnly) {
    struct Case {
        std::u16string_view text;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {u"3", 3},
        {u"  3 ", 3},
        {u"\t+3\n", 3},
        {u"-2", -2},
        {u"007", 7},
        {u"2147483647", 2147483647},
        {u"-2147483648", std::numeric_limits<int>::min()},
        {u"2147483648", std::nullopt},
        {u"-2147483649", std::nullopt},
        {u"99999999999999999999", std::nullopt},
        {u"3.0", std::nullopt},
        {u"1,000", std::nullopt},
        {u"1.000", std::nullopt},
        {u"1 000", std::nullopt},
        {u"- 3", std::nullopt},
        {u"+-3", std::nullopt},
        {u"+", std::nullopt},
        {u"", std::nullopt},
        {u"   ", std::nullopt},
        {u"12a", std::nullopt},
        {u"0x10", std::nullopt},
        {u"\uFF13", std::nullopt},  // full-width digit
    };
    for (const Culture* culture : {&invariant(), &english(), &german(), &turkish()}) {
        for (const Case& c : cases) {
            EXPECT_EQ(culture->tryParseInt(c.text), c.expected) << culture->name() << " \"" << show(c.text) << "\"";
            if (c.expected) {
                EXPECT_EQ(culture->parseIntStrict(c.text), *c.expected);
            } else {
                EXPECT_THROW(culture->parseIntStrict(c.text), EncodingError) << show(c.text);
            }
        }
    }
    try {
        invariant().parseIntStrict(u"1x3");
        FAIL() << "no error";
    } catch (const EncodingError& error) {
        EXPECT_NE(std::strstr(error.what(), "1x3"), nullptr) << error.what();
    }
}

TEST(Culture, IntegersTakeTheCulturesMinusSign) {
    // Swedish writes U+2212; its own sign and the typed hyphen-minus both read.
    const Culture swedish("sv_SE");
    EXPECT_EQ(swedish.tryParseInt(u"\u22125"), -5);
    EXPECT_EQ(swedish.tryParseInt(u"-5"), -5);
    EXPECT_EQ(swedish.tryParseFloat(u"\u22120,5"), -0.5f);
}

TEST(Culture, RealsFollowTheCulturesSeparators) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const Culture& culture;
        std::u16string_view text;
        std::optional<float> expected;
    };
    const Case cases[] = {
        // Group separator ",": 1,5 is fifteen.
        {english(), u"1,5", 15.0f},
        {english(), u"0.5", 0.5f},
        {english(), u"1,000.25", 1000.25f},
        {english(), u"1,,5", 15.0f},
        {english(), u",5", std::nullopt},
        {english(), u"1.5,0", std::nullopt},
        // Decimal separator ",", group ".": 0,5 is a half and 0.5 is five.
        {german(), u"0,5", 0.5f},
        {german(), u"0.5", 5.0f},
        {german(), u"1.000,5", 1000.5f},
        {german(), u"1,5e1", 15.0f},
        {german(), u"1,5,0", std::nullopt},
        // Forms common to every culture here.
        {invariant(), u" 2.5 ", 2.5f},
        {invariant(), u"-3", -3.0f},
        {invariant(), u"+0.0875", 0.0875f},
        {invariant(), u".5", 0.5f},
        {invariant(), u"5.", 5.0f},
        {invariant(), u"6e-2", 0.06f},
        {invariant(), u"6E-2", 0.06f},
        {invariant(), u"6e+2", 600.0f},
        {invariant(), u"0.06", 0.06f},
        {invariant(), u"1e", std::nullopt},
        {invariant(), u"e5", std::nullopt},
        {invariant(), u".", std::nullopt},
        {invariant(), u"", std::nullopt},
        {invariant(), u"abc", std::nullopt},
        {invariant(), u"1 5", std::nullopt},
        {invariant(), u"0x1p3", std::nullopt},
        // Nearest float, not the float nearest to the nearest double: just above
        // the midpoint between 1 and its successor.
        {invariant(), u"1.0000000596046447753906251", 1.00000012f},
        {invariant(), u"1.0000000596046447753906250", 1.0f},
        {invariant(), u"3.4028235e38", std::numeric_limits<float>::max()},
        {invariant(), u"3.4028236e38", inf},
        {invariant(), u"1e39", inf},
        {invariant(), u"-1e99999999999", -inf},
        {invariant(), u"1e-46", 0.0f},
        {invariant(), u"1.4e-45", std::numeric_limits<float>::denorm_min()},
        {invariant(), u"0.000000000000000000000000000000000000000000000000001e50", 0.1f},
        {invariant(), u"1000000000000000000000000000000000000000000000000000e-50", 10.0f},
        {invariant(), u"\u221E", inf},
        {invariant(), u"-\u221E", -inf},
    };
    for (const Case& c : cases) {
        const std::optional<float> value = c.culture.tryParseFloat(c.text);
        EXPECT_EQ(value, c.expected) << c.culture.name() << " \"" << show(c.text) << "\"";
    }
    EXPECT_TRUE(std::signbit(*invariant().tryParseFloat(u"-0")));
    for (std::u16string_view text : {u"NaN", u"nan", u"NAN", u" -nAn "}) {
        const std::optional<float> value = english().tryParseFloat(text);
        ASSERT_TRUE(value.has_value()) << show(text);
        EXPECT_TRUE(std::isnan(*value)) << show(text);
    }
}

class EpsDate : public testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        savedZone_ = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        savedZone_ ? setenv("TZ", savedZone_->c_str(), 1) : unsetenv("TZ");
        tzset();
    }
    static std::time_t at(int year, int month, int day, int hour, int minute, int second) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        return timegm(&tm);
    }

private:
    std::optional<std::string> savedZone_;
};

TEST_F(EpsDate, ReadsDayNameMinuteDayTwelveHourClockAndYear) {
    struct Case {
        const Culture& culture;
        std::time_t t;
        std::u16string_view expected;
    };
    const Culture thai("th_TH");
    const Culture finnish("fi_FI");
    const Case cases[] = {
        {english(), at(2026, 5, 5, 15, 7, 42), u"Tue 07 5 03:07:42 2026"},
        {invariant(), at(2026, 5, 5, 15, 7, 42), u"Tue 07 5 03:07:42 2026"},
        {english(), at(2026, 5, 5, 0, 30, 9), u"Tue 30 5 12:30:09 2026"},    // midnight reads 12
        {invariant(), at(2026, 12, 31, 12, 0, 0), u"Thu 00 31 12:00:00 2026"},  // noon reads 12
        {invariant(), at(2026, 1, 4, 23, 59, 59), u"Sun 59 4 11:59:59 2026"},
        {english(), at(1970, 1, 1, 1, 2, 3), u"Thu 02 1 01:02:03 1970"},
        {german(), at(2026, 5, 5, 15, 7, 42), u"Di. 07 5 03:07:42 2026"},
        {thai, at(2026, 5, 5, 15, 7, 42), u"\u0E2D. 07 5 03:07:42 2569"},  // Buddhist era
        {finnish, at(2026, 5, 5, 15, 7, 42), u"ti 07 5 03.07.42 2026"},     // "." between the fields
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(c.culture.formatEpsDate(c.t)), show(c.expected)) << c.culture.name();
    }
}

TEST_F(EpsDate, UsesTheLocalTime) {
    setenv("TZ", "EST5", 1);  // five hours behind UTC, no summer time
    tzset();
    EXPECT_EQ(show(english().formatEpsDate(at(2026, 5, 5, 3, 7, 42))), "Mon 07 4 10:07:42 2026");
}

TEST(Charsets, EveryNameConvertsASample) {
    const char* names[] = {"iso-8859-1", "IBM437", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5",
                           "iso-8859-6", "iso-8859-7", "iso-8859-8", "iso-8859-9", "iso-8859-11",
                           "iso-8859-13", "iso-8859-15", "windows-1250", "windows-1251", "windows-1252",
                           "windows-1256", "shift_jis", "big5", "gb2312", "ks_c_5601-1987", "GB18030",
                           "utf-8", "unicodeFFFE"};
    const Bytes ascii = {'Q', 'R', ' ', '0', '9', 'a', 'z', '~'};
    const Bytes wide = {0, 'Q', 0, 'R', 0, ' ', 0, '0', 0, '9', 0, 'a', 0, 'z', 0, '~'};
    for (const char* name : names) {
        EXPECT_TRUE(isCharsetAvailable(name)) << name;
        const bool utf16 = std::string_view(name) == "unicodeFFFE";
        EXPECT_EQ(convertToCharset(name, u"QR 09az~"), utf16 ? wide : ascii) << name;
        EXPECT_EQ(convertToCharset(name, u""), Bytes{}) << name;
    }
    EXPECT_NO_THROW(registerCodePages());
}

TEST(Charsets, KnownBytesFromTheCodeCharts) {
    struct Case {
        const char* name;
        std::u16string_view text;
        Bytes expected;
    };
    const Case cases[] = {
        {"iso-8859-1", u"\u00E9", {0xE9}},
        {"iso-8859-1", u"\u20AC\u0101\u4E2D", {'?', '?', '?'}},  // no best fit: "?" only
        {"ISO-8859-1", u"\u00FF", {0xFF}},
        {"IBM437", u"\u00E9\u2591", {0x82, 0xB0}},
        {"iso-8859-2", u"\u0142", {0xB3}},
        {"iso-8859-3", u"\u011D", {0xF8}},
        {"iso-8859-4", u"\u0101", {0xE0}},
        {"iso-8859-5", u"\u0416", {0xB6}},
        {"iso-8859-6", u"\u0639", {0xD9}},
        {"iso-8859-7", u"\u03A9", {0xD9}},
        {"iso-8859-8", u"\u05D0", {0xE0}},
        {"iso-8859-9", u"\u015F", {0xFE}},
        {"iso-8859-11", u"\u0E01\u20AC", {0xA1, 0x80}},  // code page 874 holds the euro
        {"iso-8859-13", u"\u0105", {0xE0}},
        {"iso-8859-15", u"\u20AC", {0xA4}},
        {"windows-1250", u"\u0142", {0xB3}},
        {"windows-1251", u"\u0416", {0xC6}},
        {"windows-1252", u"\u20AC", {0x80}},
        {"windows-1252", u"\u4E2D", {'?'}},
        {"windows-1256", u"\u0639", {0xDA}},
        {"shift_jis", u"\u65E5\uFF5E\\", {0x93, 0xFA, 0x81, 0x60, 0x5C}},
        {"SHIFT_JIS", u"\u20AC", {'?'}},
        {"big5", u"\u4E2D", {0xA4, 0xA4}},
        {"gb2312", u"\u4E2D\u20AC", {0xD6, 0xD0, 0x80}},  // code page 936, euro at 0x80
        {"ks_c_5601-1987", u"\uD55C", {0xC7, 0xD1}},
        {"GB18030", u"\u20AC\U0001F600", {0xA2, 0xE3, 0x94, 0x39, 0xFC, 0x36}},
        {"utf-8", u"\u00E9\u4E2D", {0xC3, 0xA9, 0xE4, 0xB8, 0xAD}},
        {"UTF-8", u"a\xD800", {'a', 0xEF, 0xBF, 0xBD}},  // a lone surrogate
        {"unicodeFFFE", u"A\u00E9\U0001F600", {0x00, 0x41, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00}},
        {"windows-1252", u"\xDC00", {'?'}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertToCharset(c.name, c.text), c.expected) << c.name << " " << show(c.text);
    }
}

const char* const kByteSets[] = {"iso-8859-1",  "IBM437",      "iso-8859-2",   "iso-8859-3",   "iso-8859-4",
                                  "iso-8859-5",  "iso-8859-6",  "iso-8859-7",   "iso-8859-8",   "iso-8859-9",
                                  "iso-8859-11", "iso-8859-13", "iso-8859-15",  "windows-1250", "windows-1251",
                                  "windows-1252", "windows-1256"};
const char* const kMultiByteSets[] = {"shift_jis", "big5", "gb2312", "ks_c_5601-1987"};

// Code points that none of these sets holds, the default-ignorable ones among
// them, each become exactly one "?".
TEST(Charsets, EveryCharacterASetLacksBecomesItsSubstitute) {
    const std::u16string_view lacking[] = {
        u"\u200B", u"\uFEFF", u"\u2060", u"\u2064", u"\u206F", u"\u180B", u"\u180E",
        u"\uFE00", u"\uFE0F", u"\U000E0001", u"\U000E0100", u"\U000E007F", u"\u034F", u"\U0001D173",
    };
    std::vector<const char*> sets(std::begin(kByteSets), std::end(kByteSets));
    sets.insert(sets.end(), std::begin(kMultiByteSets), std::end(kMultiByteSets));
    for (const char* name : sets) {
        for (const std::u16string_view c : lacking) {
            std::u16string text = u"A";
            text.append(c).push_back(u'B');
            EXPECT_EQ(convertToCharset(name, text), (Bytes{'A', '?', 'B'})) << name << " " << show(c);
        }
    }
    // The soft hyphen where a set lacks it, and where it has it or a best fit.
    const std::pair<const char*, Bytes> softHyphen[] = {
        {"IBM437", {'?'}}, {"iso-8859-11", {'?'}}, {"shift_jis", {'?'}}, {"iso-8859-1", {0xAD}},
        {"windows-1252", {0xAD}}, {"gb2312", {'-'}},
    };
    for (const auto& [name, bytes] : softHyphen) {
        EXPECT_EQ(convertToCharset(name, u"\u00AD"), bytes) << name;
    }
}

// In a single-byte set every code point gives one byte: its own, a best fit
// or "?".
TEST(Charsets, SingleByteSetsGiveOneBytePerCodePoint) {
    std::u16string text;
    std::size_t codePoints = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        const bool sampled = c < 0x10000 || (c >= 0x1D000 && c < 0x1E000) || (c >= 0xE0000 && c < 0xE1000);
        if (!sampled || (c >= 0xD800 && c <= 0xDFFF)) continue;
        if (c < 0x10000) {
            text.push_back(static_cast<char16_t>(c));
        } else {
            text.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
        }
        ++codePoints;
    }
    for (const char* name : kByteSets) {
        EXPECT_EQ(convertToCharset(name, text).size(), codePoints) << name;
    }
}

// The published code page 437 chart, bytes 0x80 to 0xFF; 0x00 to 0x7F are
// ASCII with the control characters as they are.
constexpr std::u16string_view kCodePage437Chart =
    u"\u00C7\u00FC\u00E9\u00E2\u00E4\u00E0\u00E5\u00E7\u00EA\u00EB\u00E8\u00EF\u00EE\u00EC\u00C4\u00C5"  // 80 ÇüéâäàåçêëèïîìÄÅ
    u"\u00C9\u00E6\u00C6\u00F4\u00F6\u00F2\u00FB\u00F9\u00FF\u00D6\u00DC\u00A2\u00A3\u00A5\u20A7\u0192"  // 90 ÉæÆôöòûùÿÖÜ¢£¥₧ƒ
    u"\u00E1\u00ED\u00F3\u00FA\u00F1\u00D1\u00AA\u00BA\u00BF\u2310\u00AC\u00BD\u00BC\u00A1\u00AB\u00BB"  // A0 áíóúñÑªº¿⌐¬½¼¡«»
    u"\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255D\u255C\u255B\u2510"  // B0 ░▒▓│┤╡╢╖╕╣║╗╝╜╛┐
    u"\u2514\u2534\u252C\u251C\u2500\u253C\u255E\u255F\u255A\u2554\u2569\u2566\u2560\u2550\u256C\u2567"  // C0 └┴┬├─┼╞╟╚╔╩╦╠═╬╧
    u"\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256B\u256A\u2518\u250C\u2588\u2584\u258C\u2590\u2580"  // D0 ╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀
    u"\u03B1\u00DF\u0393\u03C0\u03A3\u03C3\u00B5\u03C4\u03A6\u0398\u03A9\u03B4\u221E\u03C6\u03B5\u2229"  // E0 αßΓπΣσµτΦΘΩδ∞φε∩
    u"\u2261\u00B1\u2265\u2264\u2320\u2321\u00F7\u2248\u00B0\u2219\u00B7\u221A\u207F\u00B2\u25A0\u00A0";  // F0 ≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ NBSP

TEST(Charsets, Ibm437IsCodePage437ForEveryByte) {
    static_assert(kCodePage437Chart.size() == 128);
    for (int byte = 0; byte < 256; ++byte) {
        const char16_t c = byte < 0x80 ? static_cast<char16_t>(byte) : kCodePage437Chart[byte - 0x80];
        EXPECT_EQ(convertToCharset("IBM437", std::u16string_view(&c, 1)), Bytes{static_cast<std::uint8_t>(byte)})
            << "byte " << std::hex << byte;
    }
    std::u16string all;
    for (int byte = 0; byte < 0x80; ++byte) all.push_back(static_cast<char16_t>(byte));
    all += kCodePage437Chart;
    const Bytes bytes = convertToCharset("ibm437", all);
    ASSERT_EQ(bytes.size(), 256u);
    for (int byte = 0; byte < 256; ++byte) EXPECT_EQ(bytes[static_cast<std::size_t>(byte)], byte);
    // What the chart lacks keeps its best fit, or "?".
    EXPECT_EQ(convertToCharset("IBM437", u"\u00B55\u03BC\u20AC\xD800"), (Bytes{0xE6, '5', 0xE6, '?', '?'}));
}

TEST(Charsets, UnavailableNamesFailNamingTheSet) {
    for (const char* name : {"iso-8859-10", "iso-8859-14", "iso-8859-16", "latin1", "utf-16", "cp932", ""}) {
        EXPECT_FALSE(isCharsetAvailable(name)) << name;
        try {
            convertToCharset(name, u"abc");
            ADD_FAILURE() << name << " converted";
        } catch (const EncodingError& error) {
            EXPECT_NE(std::strstr(error.what(), (std::string("\"") + name + "\"").c_str()), nullptr) << error.what();
        }
    }
}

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
        {"\x01\x02" "ab\x02\x01" "c", u"AQJhYgIBYw=="},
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

TEST(Culture, OneCultureServesManyThreads) {
    const Culture& culture = turkish();
    const std::u16string text = u"\u0130STANBUL 34 \u00E7\u0131\u011F";
    auto work = [&] {
        std::u16string out = culture.toUpper(text);
        for (char16_t c : text) {
            out += static_cast<char16_t>(u'A' + culture.alphanumericValue(c) + 1);
        }
        out += static_cast<char16_t>(u'0' + culture.indexOf(text, u"34"));
        out += static_cast<char16_t>(u'0' + culture.tryParseInt(u" 7 ").value_or(0));
        out += culture.formatEpsDate(1'000'000'000);
        out += base64Encode(convertToCharset("iso-8859-9", text));
        return out;
    };
    const std::u16string expected = work();
    std::vector<std::thread> threads;
    std::vector<std::u16string> results(8);
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                results[t] = work();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::u16string& result : results) {
        EXPECT_EQ(result, expected);
    }
}

}  // namespace
}  // namespace tessaline
