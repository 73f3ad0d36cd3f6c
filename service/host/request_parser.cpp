#include "service/host/request_parser.h"

#include <boost/beast/http/error.hpp>

namespace tessaline::host {
namespace http = boost::beast::http;

void RequestParser::on_request_impl(http::verb method, string_view methodText, string_view target, int version,
                                    error_code&) {
    if (method != http::verb::unknown) {
        request_.method(method);
    } else {
        request_.method_string(methodText);
    }
    request_.target(target);
    request_.version(static_cast<unsigned>(version));
}

void RequestParser::on_field_impl(http::field name, string_view nameText, string_view value, error_code& ec) {
    ++fields_;
    fieldBytes_ += nameText.size() + value.size() + 4;
    // Checked before the field is kept: a field store refuses values beyond 64 KiB by throwing.
    if (fields_ > limits_.fields || fieldBytes_ > limits_.bytes) {
        ec = http::error::header_limit;
        return;
    }
    if (!is_header_done()) request_.insert(name, nameText, value);
}

}  // namespace tessaline::host
