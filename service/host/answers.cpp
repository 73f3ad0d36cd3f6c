/*
 * Builds the three kinds of message the host sends, all carrying its own Date and Server headers.
 * A pipeline response is copied over header by header and its body moved; a refusal has no body; a
 * failure starts as a refusal with status 500 and gains an HTML page only in Development. Each
 * path computes the payload headers after the body is final.
 */
#include "service/host/answers.h"

#include <ctime>

namespace tessaline::host {
namespace http = boost::beast::http;

std::string httpDate(std::chrono::system_clock::time_point time) {
    // Fixed English names keep the date independent of the process locale. Both arrays are indexed
    // directly, since tm_wday counts from Sunday as 0 and tm_mon from January as 0.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string htmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // Looks at each input character once, so the ampersands it adds are not escaped again.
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

void addHostHeaders(ResponseMessage& message) {
    // Uses set, not insert, so a Date or Server value copied from the pipeline is replaced rather
    // than sent twice.
    message.set(http::field::date, httpDate(std::chrono::system_clock::now()));
    message.set(http::field::server, kServerName);
}

}  // namespace

ResponseMessage pipelineAnswer(HttpResponse&& response, unsigned version) {
    ResponseMessage message{static_cast<http::status>(response.status()), version};
    // insert keeps repeated fields of one name, where set would leave only the last.
    for (const auto& field : response.headers()) message.insert(field.name_string(), field.value());
    addHostHeaders(message);
    message.body() = response.takeBody();
    message.prepare_payload();
    return message;
}

ResponseMessage hostAnswer(unsigned status, unsigned version) {
    ResponseMessage message{static_cast<http::status>(status), version};
    addHostHeaders(message);
    message.prepare_payload();
    return message;
}

ResponseMessage failureAnswer(std::string_view errorMessage, bool development, unsigned version) {
    ResponseMessage message = hostAnswer(500, version);
    if (!development) return message;
    const std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>500 Internal Server Error</title></head>\n"
        "<body>\n<h1>500 Internal Server Error</h1>\n<p>The request failed with this error:</p>\n<pre>" +
        htmlEscape(errorMessage) +
        "</pre>\n<p>This page is shown only in the Development environment.</p>\n</body>\n</html>\n";
    message.set(http::field::content_type, "text/html; charset=utf-8");
    message.body().assign(page.begin(), page.end());
    // Needed a second time: hostAnswer computed Content-Length for an empty body, and the page has
    // been added since.
    message.prepare_payload();
    return message;
}

}  // namespace tessaline::host
