/*
 * Exercises the culture-dependent text services: locale names, upper-casing, linguistic search,
 * number parsing, dates, and their use from several threads. Most tests run one table of cases,
 * each with its input and exact result, often under several cultures, so that differences between
 * locales stand next to what they share. A few cultures are built once on first use and then only
 * read. Two groups touch process-wide state: the test of the current culture sets the locale
 * variables in child processes, and the date tests change the time zone and put it back
 * afterwards.
 */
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

// A static inside a function is built on the first call and lives until the process ends. Case
// tables can therefore hold plain references to the culture.
const Culture& invariant() {
    static const Culture culture("");
    return culture;
}
const Culture& english() {
    // The shared cultures are deliberately given in different spellings here, with an encoding,
    // with a hyphen and plain, so every test that uses them depends on the names being normalised.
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

// Failure messages need UTF-8, as the strings under test are UTF-16.
std::string show(std::u16string_view text) { return toUtf8(text); }

TEST(Culture, NamesGiveTheLocaleOrTheInvariantCulture) {
    struct Case {
        const char* given;
        bool invariant;
        const char* name;
    };
    // The encoding after '.' and the modifier after '@' are dropped and a hyphen becomes an
    // underscore. "C" and "POSIX", with or without an encoding in the case of "C", give the
    // invariant culture with an empty name.
    const Case cases[] = {
        {"", true, ""},
        {"C", true, ""},
        {"POSIX", true, ""},
        {"C.UTF-8", true, ""},
        {"en_US.UTF-8", false, "en_US"},
        {"de-DE", false, "de_DE"},
        {"tr_TR@euro", false, "tr_TR"},
        {"th_TH.TIS-620", false, "th_TH"},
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
    // This style starts the test program anew for the child and does not merely fork it, so the
    // child cannot inherit a current culture that the parent has already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* name;  // "" for the invariant culture
    };
    // LC_ALL goes before LC_MESSAGES and that before LANG. An empty variable counts as unset and
    // the next one is asked, but "C" is an answer: it gives the invariant culture although
    // LC_MESSAGES names German.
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
                // Null removes the variable while "" sets it to nothing. The two are different
                // states of the environment, and both have to lead on to the next variable.
                value == nullptr ? unsetenv(variable) : setenv(variable, value, 1);
            };
            put("LC_ALL", c.lcAll);
            put("LC_MESSAGES", c.lcMessages);
            put("LANG", c.lang);
            const Culture& current = Culture::current();
            // Besides the name, this demands that a second call return the very same object.
            const bool ok = current.name() == c.name && current.isInvariant() == (*c.name == '\0') &&
                            &current == &Culture::current();
            // Only the exit status reaches the parent, so the result is packed into it.
            std::exit(ok ? 0 : 1);
        };
        EXPECT_EXIT(run(), testing::ExitedWithCode(0), "")
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

TEST(Culture, UpperCasesEveryUnitOnItsOwnKeepingTheLength) {
    struct Case {
        const Culture& culture;
        std::u16string_view text;
        std::u16string_view expected;
    };
    // The length never changes, so a letter whose capital needs two units stays as it is. Turkish
    // keeps its two pairs apart: "i" becomes U+0130, and the dotless U+0131 becomes "I".
    const Case cases[] = {
        {turkish(), u"gif", u"G\u0130F"},
        {turkish(), u"\u0131i", u"I\u0130"},
        {english(), u"gif", u"GIF"},
        {invariant(), u"svg", u"SVG"},
        {german(), u"stra\u00DFe", u"STRA\u00DFE"},  // "ß" has no one-unit capital
        {invariant(), u"\u00FF\u00B5\u00E9", u"\u0178\u039C\u00C9"},
        {invariant(), u"\U00010428x", u"\U00010400X"},  // a supplementary letter as a pair
        {invariant(),
         u"a\xD800"
         "b",
         u"A\xD800"
         "B"},  // a lone surrogate stays
        {english(), u"~1 \u00BDq", u"~1 \u00BDQ"},
    };
    for (const Case& c : cases) {
        const std::u16string upper = c.culture.toUpper(c.text);
        EXPECT_EQ(upper, c.expected) << c.culture.name() << " " << show(c.text);
        for (std::size_t i = 0; i < c.text.size(); ++i) {
            // Half of a pair has no capital of its own: U+10428 becomes U+10400 only when the
            // string version sees both units. All other units must give the same result alone as
            // within the text, which works by index because both texts of a row are equally long.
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
    // Results are positions in UTF-16 units. In the fourth row the plain "re" at 0 is passed over
    // and the accented one at 7 found. A sought text made up only of ignorable characters matches
    // at 0, even in an empty text, which alphanumericValue has to allow for.
    const Case cases[] = {
        {u"abc", u"b", 1},
        {u"abc", u"B", -1},
        {u"abc", u"bc", 1},
        {u"resume r\u00E9sum\u00E9", u"r\u00E9", 7},
        {u"e\u0301t\u00E9", u"\u00E9", 0},  // canonically equivalent forms match
        {u"\u00E9", u"e", -1},
        {u"A", u"\uFF21", -1},   // full-width A
        {u"abc", u"\u00AD", 0},  // soft hyphen: ignored entirely
        {u"abc", u"\u200D\u00AD", 0},
        {u"", u"\u00AD", 0},
        {u"abc", u"", 0},
        {u"", u"a", -1},
        {u"abc", u"d", -1},
    };
    // No row depends on the locale, so the three cultures must agree.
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
    // Upper-casing comes first, so the culture decides about "i". In English it becomes "I" with
    // value 18; in Turkish it becomes U+0130, which is not in the set, while the dotless U+0131
    // does reach 18.
    const Case cases[] = {
        {invariant(), u'0', 0},       {invariant(), u'9', 9},       {invariant(), u'A', 10},
        {invariant(), u'a', 10},      {invariant(), u'Z', 35},      {invariant(), u' ', 36},
        {invariant(), u'$', 37},      {invariant(), u':', 44},      {invariant(), u'#', -1},
        {invariant(), u'\u00E9', -1}, {invariant(), u'\uFF21', -1}, {english(), u'i', 18},
        {turkish(), u'i', -1},        {turkish(), u'I', 18},        {turkish(), u'\u0131', 18},
        {invariant(), u'\u00AD', -1},  // ignorable: a match of no length is no match
        {invariant(), u'\u200D', -1}, {invariant(), u'\0', -1},     {invariant(), u'\xD800', -1},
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
            // Only a character without any weight in the collation can be found in an empty text.
            const bool ignorable = culture->indexOf(u"", sought) == 0;
            int expected = culture->indexOf(tables::alphanumericSet, sought);
            if (literal != std::u16string_view::npos) {
                // The literal position takes precedence over whatever the linguistic search
                // returned.
                expected = static_cast<int>(literal);
            } else if (ignorable) {
                // Without this branch a soft hyphen would be expected at 0, where the search
                // reports it, and would pass for the digit 0.
                expected = -1;
            }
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
    // Adds every locale that the installed ICU library offers, so the number of cases depends on
    // that library.
    for (int32_t i = 0; i < uloc_countAvailable(); ++i) names.emplace_back(uloc_getAvailable(i));
    const std::u16string_view absent = u"#!_\u00AD\u200B\0\u0001";
    for (const std::string& name : names) {
        const Culture culture(name);
        for (std::size_t i = 0; i < tables::alphanumericSet.size(); ++i) {
            // Fatal, so the test stops at the first locale that fails and its message names the
            // locale and the character.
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
    // White space may surround the number but not separate the sign from the digits. Both ends of
    // the int range are read, and one step beyond gives no value instead of wrapping round. Group
    // separators are refused in every culture, "1.000" in German too, although tryParseFloat
    // accepts them.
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
            // The two parsers have to agree: where tryParseInt returns nothing, parseIntStrict
            // throws.
            if (c.expected) {
                EXPECT_EQ(culture->parseIntStrict(c.text), *c.expected);
            } else {
                EXPECT_THROW(culture->parseIntStrict(c.text), EncodingError) << show(c.text);
            }
        }
    }
    try {
        invariant().parseIntStrict(u"1x3");
        // Reached only if nothing was thrown.
        FAIL() << "no error";
    } catch (const EncodingError& error) {
        // The message must quote the rejected text, so that a user can find it in the input.
        EXPECT_NE(std::strstr(error.what(), "1x3"), nullptr) << error.what();
    }
}

TEST(Culture, IntegersTakeTheCulturesMinusSign) {
    // Swedish writes U+2212; its own sign and the typed hyphen-minus both read.
    const Culture swedish("sv_SE");
    EXPECT_EQ(swedish.tryParseInt(u"\u22125"), -5);
    EXPECT_EQ(swedish.tryParseInt(u"-5"), -5);
    // Reals accept the same sign, here with the Swedish decimal comma.
    EXPECT_EQ(swedish.tryParseFloat(u"\u22120,5"), -0.5f);
}

TEST(Culture, RealsFollowTheCulturesSeparators) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const Culture& culture;
        std::u16string_view text;
        std::optional<float> expected;
    };
    // Group separators are skipped without counting digits, so "1,,5" is fifteen, but they may
    // neither come first nor follow the decimal separator. Numbers too large give infinity and
    // those too small give zero; neither counts as a failure. Digits and exponent have to be
    // weighed together: the two rows with long runs of zeros look out of range by one part alone,
    // yet give 0.1 and 10.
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
        // An exact comparison without tolerance, so a result that is off by the last bit fails.
        EXPECT_EQ(value, c.expected) << c.culture.name() << " \"" << show(c.text) << "\"";
    }
    // Negative zero equals zero in a comparison, so a table row could not tell them apart; the
    // sign bit can.
    EXPECT_TRUE(std::signbit(*invariant().tryParseFloat(u"-0")));
    // NaN is unequal to itself and so cannot be an expected value in the table. The word is read
    // in any letter case and with white space around it.
    for (std::u16string_view text : {u"NaN", u"nan", u"NAN", u" -nAn "}) {
        const std::optional<float> value = english().tryParseFloat(text);
        ASSERT_TRUE(value.has_value()) << show(text);
        EXPECT_TRUE(std::isnan(*value)) << show(text);
    }
}

// Runs each date test in a known time zone and restores the previous one.
class EpsDate : public testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        // Copied into a string, because the pointer from getenv may no longer be valid after
        // setenv. An empty optional records that TZ was not set.
        savedZone_ = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "UTC0", 1);
        // The C library may go on using the old zone until tzset reads the variable again, so each
        // change of TZ is followed by this call.
        tzset();
    }
    void TearDown() override {
        // A zone that was unset before is removed again, not set to an empty text.
        savedZone_ ? setenv("TZ", savedZone_->c_str(), 1) : unsetenv("TZ");
        tzset();
    }
    // Turns a UTC date into a time stamp. timegm ignores TZ, so the result is the same whichever
    // zone a test has chosen.
    static std::time_t at(int year, int month, int day, int hour, int minute, int second) {
        std::tm tm{};
        // The structure counts years from 1900 and months from 0, so May 2026 is stored as 126 and
        // 4.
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

TEST_F(EpsDate, ReadsDayNameMonthNameDayTwentyFourHourClockAndYear) {
    struct Case {
        const Culture& culture;
        std::time_t t;
        std::u16string_view expected;
    };
    // These three must be declared before the table and outlive it, since its rows keep references
    // to them.
    const Culture thai("th_TH");
    const Culture finnish("fi_FI");
    const Culture persian("fa_IR");
    // Day, month and year follow the culture's calendar: 2026 is 2569 in the Thai one, and 5 May
    // is the 15th of a month of 1405 in the Persian one. The day has no leading zero, whereas
    // hours, minutes and seconds have two digits. Names and the separator within the time come
    // from the locale, but the order of the fields stays the same.
    const Case cases[] = {
        {invariant(), at(2026, 12, 29, 22, 34, 21), u"Tue Dec 29 22:34:21 2026"},
        {english(), at(2026, 5, 5, 15, 7, 42), u"Tue May 5 15:07:42 2026"},
        {invariant(), at(2026, 5, 5, 15, 7, 42), u"Tue May 5 15:07:42 2026"},
        {english(), at(2026, 5, 5, 0, 30, 9), u"Tue May 5 00:30:09 2026"},       // midnight reads 00
        {invariant(), at(2026, 12, 31, 12, 0, 0), u"Thu Dec 31 12:00:00 2026"},  // noon reads 12
        {invariant(), at(2026, 1, 4, 23, 59, 59), u"Sun Jan 4 23:59:59 2026"},
        {english(), at(1970, 1, 1, 1, 2, 3), u"Thu Jan 1 01:02:03 1970"},
        {german(), at(2026, 5, 5, 15, 7, 42), u"Di. Mai 5 15:07:42 2026"},
        {german(), at(2026, 3, 3, 9, 0, 0), u"Di. M\u00E4rz 3 09:00:00 2026"},
        {thai, at(2026, 5, 5, 15, 7, 42), u"\u0E2D. \u0E1E.\u0E04. 5 15:07:42 2569"},  // Buddhist era
        {finnish, at(2026, 5, 5, 15, 7, 42), u"ti toukok. 5 15.07.42 2026"},           // "." between the fields
        // The month, like the day and the year, of the culture's own calendar.
        {persian, at(2026, 5, 5, 15, 7, 42),
         u"\u0633\u0647\u200C\u0634\u0646\u0628\u0647 \u0627\u0631\u062F\u06CC\u0628\u0647\u0634\u062A 15 15:07:42 "
         u"1405"},
    };
    for (const Case& c : cases) {
        // Both sides are converted to UTF-8, so that a mismatch prints as readable text.
        EXPECT_EQ(show(c.culture.formatEpsDate(c.t)), show(c.expected)) << c.culture.name();
    }
}

TEST_F(EpsDate, UsesTheLocalTime) {
    // TearDown also undoes this second change, because SetUp saved the zone that was set before
    // either.
    setenv("TZ", "EST5", 1);  // five hours behind UTC, no summer time
    tzset();
    // 03:07 in UTC is 22:07 on the day before, so the weekday and the date have to move along with
    // the hour.
    EXPECT_EQ(show(english().formatEpsDate(at(2026, 5, 5, 3, 7, 42))), "Mon May 4 22:07:42 2026");
}

TEST(Culture, OneCultureServesManyThreads) {
    const Culture& culture = turkish();
    const std::u16string text = u"\u0130STANBUL 34 \u00E7\u0131\u011F";
    // Calls many of the services on one shared culture and joins their results into one string. A
    // disturbance in any of them then shows as a difference in the text.
    auto work = [&] {
        std::u16string out = culture.toUpper(text);
        for (char16_t c : text) {
            // Shifts the value by one so that "not found" has a letter too: -1 gives 'A' and 0
            // gives 'B'.
            out += static_cast<char16_t>(u'A' + culture.alphanumericValue(c) + 1);
        }
        // "34" begins at index 9, after eight letters and a space, so this adds the digit 9.
        out += static_cast<char16_t>(u'0' + culture.indexOf(text, u"34"));
        out += static_cast<char16_t>(u'0' + culture.tryParseInt(u" 7 ").value_or(0));
        out += culture.formatEpsDate(1'000'000'000);
        out += base64Encode(convertToCharset("iso-8859-9", text));
        return out;
    };
    // The reference result is made on this thread before the others start.
    const std::u16string expected = work();
    std::vector<std::thread> threads;
    // Sized in advance, so that no element moves while threads write. Each thread has a slot of
    // its own and needs no lock.
    std::vector<std::u16string> results(8);
    for (std::size_t t = 0; t < results.size(); ++t) {
        // The index is captured by value because the loop goes on changing it. The other captures
        // are references to locals, which stay alive until the threads are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                results[t] = work();
            }
        });
    }
    for (std::thread& thread : threads) {
        // All threads must have ended before the results are read; joining also makes their writes
        // visible here.
        thread.join();
    }
    for (const std::u16string& result : results) {
        EXPECT_EQ(result, expected);
    }
}

}  // namespace
}  // namespace tessaline
