// The culture's dates: the day names, the time separator and the calendar,
// and the creation date of EPS documents.

#include <unicode/dtfmtsym.h>
#include <unicode/timezone.h>

#include <ctime>

#include "encoder/culture_impl.h"

namespace tessaline {

using culture_internal::check;
using culture_internal::toU16;

namespace {

void appendTwoDigits(std::u16string& out, int value) {
    out.push_back(static_cast<char16_t>(u'0' + value / 10 % 10));
    out.push_back(static_cast<char16_t>(u'0' + value % 10));
}

}  // namespace

void Culture::Impl::loadDateSymbols() {
    UErrorCode status = U_ZERO_ERROR;
    calendar.reset(icu::Calendar::createInstance(*icu::TimeZone::getGMT(), locale, status));
    check(status, "the calendar", name);
    const icu::DateFormatSymbols dates(locale, calendar->getType(), status);
    check(status, "the day names", name);
    int32_t count = 0;
    const icu::UnicodeString* days =
        dates.getWeekdays(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED);
    for (int day = 0; day < 7; ++day) {
        dayNames[static_cast<std::size_t>(day)] = UCAL_SUNDAY + day < count ? toU16(days[UCAL_SUNDAY + day]) : u"";
    }
    icu::UnicodeString separator;
    timeSeparator = toU16(dates.getTimeSeparatorString(separator));
    if (timeSeparator.empty()) {
        timeSeparator.push_back(u':');
    }
}

std::u16string Culture::formatEpsDate(std::time_t t) const {
    const Impl& c = *impl_;
    std::tm local{};
    localtime_r(&t, &local);
    // The culture's calendar read at the local wall-clock time, taken as UTC.
    std::tm wall = local;
    const std::time_t wallSeconds = timegm(&wall);
    std::unique_ptr<icu::Calendar> calendar(c.calendar->clone());
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(static_cast<UDate>(wallSeconds) * 1000.0, status);
    const int weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
    const int day = calendar->get(UCAL_DATE, status);
    const int year = calendar->get(UCAL_YEAR, status);
    check(status, "the date", c.name);

    const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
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
    std::string yearDigits = std::to_string(year);
    if (yearDigits.size() < 4) {
        yearDigits.insert(0, 4 - yearDigits.size(), '0');
    }
    for (char digit : yearDigits) {
        out += static_cast<char16_t>(digit);
    }
    return out;
}

}  // namespace tessaline
