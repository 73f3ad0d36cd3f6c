#pragma once

// The messages the host sends: the pipeline's response, the host's own
// refusals (no pipeline headers) and the failure answer.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/vector_body.hpp>

#include "service/host/http_context.h"

namespace tessaline::host {

using ResponseMessage = boost::beast::http::response<boost::beast::http::vector_body<std::uint8_t>>;

// The Server header: the name of this system, no version.
inline constexpr std::string_view kServerName = "tessaline-qrcode";

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::chrono::system_clock::time_point time);

// The Date header's text for now, formatted anew only when the second has
// changed. Not shared between threads.
class HttpDateCache {
public:
    std::string_view now();

private:
    static constexpr std::size_t kLength = 29;
    std::chrono::sys_seconds second_{std::chrono::sys_seconds::min()};
    char text_[kLength] = {};
};

// "<", ">", "&", "\"" and "'" as character references.
std::string htmlEscape(std::string_view text);

// The answers below carry the host's Date (date, or the time now when it is
// empty) and Server.

// The pipeline's status, headers and body.
ResponseMessage pipelineAnswer(HttpResponse&& response, unsigned version, std::string_view date = {});

// An empty answer with only Date and Server, such as 400, 408, 413, 414, 431,
// 501, 505 and the failure answer 500.
ResponseMessage hostAnswer(unsigned status, unsigned version, std::string_view date = {});

// 500 after a failed request: hostAnswer(500) outside Development; in
// Development a small HTML page with the error's message, escaped.
ResponseMessage failureAnswer(std::string_view errorMessage, bool development, unsigned version,
                              std::string_view date = {});

// The status line and the header fields of message with the blank line after
// them, as sent before the body; into out, which is cleared first and keeps
// its capacity.
void writeHeaderBlock(const ResponseMessage& message, std::string& out);

}  // namespace tessaline::host
