/*
 * Builds the messages that leave the host and turns their status line and fields into wire text.
 * The three answer builders share one path: fill in status and version, stamp the host's date and
 * server fields over whatever is there, then let Beast derive the length from the body. The body
 * must therefore be in place before prepare_payload runs. Both the one-off and the cached date go
 * through one formatter, which writes into a caller's buffer of fixed length.
 */
#include "service/host/answers.h"

#include <algorithm>

namespace tessaline::host {
namespace http = boost::beast::http;

namespace {

constexpr std::size_t kHttpDateLength = 29;

// Writes the last two decimal digits, zero-padded; higher digits drop out through the remainder.
// For 1994 it writes "94", and for 1994 / 100 it writes "19", which is how the year is put
// together below.
void putTwoDigits(char* out, unsigned value) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// The calendar arithmetic of <chrono>: gmtime_r would take the time zone lock.
void formatHttpDate(std::chrono::sys_seconds time, char* out) {
    // Names are three letters each, so an index times three finds one. c_encoding counts from
    // Sunday as 0, and November, month 11, has index 10 and offset 30.
    static constexpr char kDays[] = "SunMonTueWedThuFriSat";
    static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    using namespace std::chrono;
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    const unsigned weekdayIndex = weekday{day}.c_encoding();
    const unsigned monthIndex = static_cast<unsigned>(date.month()) - 1;
    const auto year = static_cast<unsigned>(static_cast<int>(date.year()));
    std::copy_n(kDays + 3 * weekdayIndex, 3, out);
    out[3] = ',';
    out[4] = ' ';
    putTwoDigits(out + 5, static_cast<unsigned>(date.day()));
    out[7] = ' ';
    std::copy_n(kMonths + 3 * monthIndex, 3, out + 8);
    out[11] = ' ';
    putTwoDigits(out + 12, year / 100);
    putTwoDigits(out + 14, year);
    out[16] = ' ';
    putTwoDigits(out + 17, static_cast<unsigned>(clock.hours().count()));
    out[19] = ':';
    putTwoDigits(out + 20, static_cast<unsigned>(clock.minutes().count()));
    out[22] = ':';
    putTwoDigits(out + 23, static_cast<unsigned>(clock.seconds().count()));
    // Fills positions 25 to 28, the last of the 29 characters. No terminator is written, so the
    // buffer needs exactly kHttpDateLength characters.
    std::copy_n(" GMT", 4, out + 25);
}

}  // namespace

std::string httpDate(std::chrono::system_clock::time_point time) {
    std::string text(kHttpDateLength, ' ');
    formatHttpDate(std::chrono::floor<std::chrono::seconds>(time), text.data());
    return text;
}

// The returned view points into this object: a later call in another second overwrites its text,
// and it must not outlive the cache. second_ starts at the minimum time, so the first call
// formats.
std::string_view HttpDateCache::now() {
    static_assert(kLength == kHttpDateLength);
    const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (second != second_) {
        formatHttpDate(second, text_);
        second_ = second;
    }
    return {text_, kLength};
}

// Each input character is looked at once, so the "&" of a reference just written is not escaped
// again: "<b>" becomes "&lt;b&gt;", while "&lt;" in the input becomes "&amp;lt;".
std::string htmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '&': escaped += "&amp;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

namespace {

void addHostHeaders(ResponseMessage& message, std::string_view date) {
    if (date.empty()) {
        message.set(http::field::date, httpDate(std::chrono::system_clock::now()));
    } else {
        message.set(http::field::date, date);
    }
    message.set(http::field::server, kServerName);
}

}  // namespace

ResponseMessage pipelineAnswer(HttpResponse&& response, unsigned version, std::string_view date) {
    ResponseMessage message{static_cast<http::status>(response.status()), version};
    // insert, unlike set, keeps repeated fields, so a name that occurs twice in the pipeline's
    // response is sent twice.
    for (const auto& field : response.headers()) message.insert(field.name_string(), field.value());
    // Runs after the copy because set replaces: a Date or Server field from the pipeline gives way
    // to the host's.
    addHostHeaders(message, date);
    message.body() = response.takeBody();
    message.prepare_payload();
    return message;
}

ResponseMessage hostAnswer(unsigned status, unsigned version, std::string_view date) {
    ResponseMessage message{static_cast<http::status>(status), version};
    addHostHeaders(message, date);
    // With an empty body this sets Content-Length to 0, so the client does not wait for more.
    message.prepare_payload();
    return message;
}

ResponseMessage failureAnswer(std::string_view errorMessage, bool development, unsigned version,
                              std::string_view date) {
    ResponseMessage message = hostAnswer(500, version, date);
    if (!development) return message;
    const std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>500 Internal Server "
        "Error</title></head>\n"
        "<body>\n<h1>500 Internal Server Error</h1>\n<p>The request failed with this error:</p>\n<pre>" +
        htmlEscape(errorMessage) +
        "</pre>\n<p>This page is shown only in the Development environment.</p>\n</body>\n</html>\n";
    message.set(http::field::content_type, "text/html; charset=utf-8");
    message.body().assign(page.begin(), page.end());
    // hostAnswer already set a length of 0 for the empty body; it has to be computed again for the
    // page.
    message.prepare_payload();
    return message;
}

void writeHeaderBlock(const ResponseMessage& message, std::string& out) {
    out.clear();
    const unsigned version = message.version();
    const unsigned status = message.result_int();
    const std::string_view reason =
        message.reason().empty() ? http::obsolete_reason(message.result()) : message.reason();
    // A template whose digits are overwritten in place. Beast holds the version as major times ten
    // plus minor, so 11 gives "1.1" and 10 gives "1.0".
    char statusLine[] = "HTTP/1.1 200 ";
    statusLine[5] = static_cast<char>('0' + version / 10);
    statusLine[7] = static_cast<char>('0' + version % 10);
    statusLine[9] = static_cast<char>('0' + status / 100 % 10);
    statusLine[10] = static_cast<char>('0' + status / 10 % 10);
    statusLine[11] = static_cast<char>('0' + status % 10);
    // sizeof counts the terminating null, which must not be sent.
    out.append(statusLine, sizeof statusLine - 1);
    out.append(reason);
    out.append("\r\n");
    for (const auto& field : message) {
        out.append(field.name_string());
        out.append(": ");
        out.append(field.value());
        out.append("\r\n");
    }
    out.append("\r\n");
}

}  // namespace tessaline::host
