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

// "<", ">", "&", "\"" and "'" as character references.
std::string htmlEscape(std::string_view text);

// The pipeline's status, headers and body, with the host's Date and Server.
ResponseMessage pipelineAnswer(HttpResponse&& response, unsigned version);

// An empty answer with only Date and Server, such as 400, 408, 413, 414, 431,
// 501, 505 and the failure answer 500.
ResponseMessage hostAnswer(unsigned status, unsigned version);

// 500 after a failed request: hostAnswer(500) outside Development; in
// Development a small HTML page with the error's message, escaped.
ResponseMessage failureAnswer(std::string_view errorMessage, bool development, unsigned version);

}  // namespace tessaline::host
