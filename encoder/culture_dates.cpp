// The culture's dates: the day and month names, the time separator and the
// calendar, and the creation date of EPS documents.

#include <unicode/dtfmtsym.h>
#include <unicode/timezone.h>

#include <ctime>

#include "encoder/culture_impl.h"

namespace tessaline {

using culture_internal::check;
using culture_internal::toU16;

namespace {

// Gives the last two decimal digits, zero-padded: 7 becomes "07". The value must not be negative,
// or the remainders would select characters below '0'.
void appendTwoDigits(std::u16string& out, int value) {
    out.push_back(static_cast<char16_t>(u'0' + value / 10 % 10));
    out.push_back(static_cast<char16_t>(u'0' + value % 10));
}

}  // namespace

// Needs locale, name and invariant already set. The calendar is created first because its type
// selects which day and month names are loaded. Month names are appended, so a second call on the
// same object would duplicate them.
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
        // ICU numbers weekdays from UCAL_SUNDAY = 1 and leaves entry 0 unused, so day 0 here reads
        // days[1].
        dayNames[static_cast<std::size_t>(day)] = UCAL_SUNDAY + day < count ? toU16(days[UCAL_SUNDAY + day]) : u"";
    }
    // The root locale names its months "M01" to "M12"; the invariant culture
    // takes the English abbreviations, which its day names already match.
    const icu::DateFormatSymbols monthSymbols(invariant ? icu::Locale::getEnglish() : locale, calendar->getType(),
                                              status);
    check(status, "the month names", name);
    const icu::UnicodeString* months =
        monthSymbols.getMonths(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED);
    // The count depends on the calendar and can exceed 12, as with the Hebrew calendar's 13
    // entries.
    for (int month = 0; month < count; ++month) {
        monthNames.push_back(toU16(months[month]));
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
    // With the calendar on GMT, 23:30 local on 1 May is read as 23:30 GMT on 1 May, so the date
    // cannot shift. timegm may rewrite its argument, hence the copy.
    const std::time_t wallSeconds = timegm(&wall);
    // setTime changes the calendar, so the shared one is left untouched.
    std::unique_ptr<icu::Calendar> calendar(c.calendar->clone());
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(static_cast<UDate>(wallSeconds) * 1000.0, status);
    const int weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
    const int month = calendar->get(UCAL_MONTH, status);
    const int day = calendar->get(UCAL_DATE, status);
    const int year = calendar->get(UCAL_YEAR, status);
    // ICU calls do nothing once status holds a failure, so one check covers all the calls above.
    check(status, "the date", c.name);

    std::u16string out = c.dayNames[static_cast<std::size_t>(weekday - UCAL_SUNDAY) % 7];
    out += u' ';
    // Months count from 0; one outside the list is left out, but both spaces around it stay.
    if (month >= 0 && static_cast<std::size_t>(month) < c.monthNames.size()) {
        out += c.monthNames[static_cast<std::size_t>(month)];
    }
    out += u' ';
    for (char digit : std::to_string(day)) {
        out += static_cast<char16_t>(digit);
    }
    out += u' ';
    appendTwoDigits(out, local.tm_hour);
    out += c.timeSeparator;
    appendTwoDigits(out, local.tm_min);
    out += c.timeSeparator;
    appendTwoDigits(out, local.tm_sec);
    out += u' ';
    // This is the calendar's year within its era, padded to four digits: 6 becomes "0006".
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
