/*
 * Stores the single body of a response, turning text into UTF-8 bytes first.
 */
#include "service/host/http_context.h"

#include <cassert>

#include "encoder/utf_base64.h"

namespace tessaline::host {

void HttpResponse::writeBody(std::vector<std::uint8_t> bytes) {
    assert(!bodyWritten_ && "one body per response");
    body_ = std::move(bytes);
    // Set apart from body_, since an empty body counts as written too.
    bodyWritten_ = true;
}

void HttpResponse::writeText(std::u16string_view text) {
    const std::string utf8 = toUtf8(text);
    writeBody(std::vector<std::uint8_t>(utf8.begin(), utf8.end()));
}

}  // namespace tessaline::host
