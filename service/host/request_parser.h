#pragma once

// The parser of one request: keeps the request line and the header fields,
// drops the body, and holds trailer fields to the header's limits without
// keeping them, so that they never act as header fields.

#include <cstddef>
#include <cstdint>

// GCC, with the sanitizers on, takes an empty boost::optional that the parser
// returns for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http/basic_parser.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

namespace tessaline::host {

using RequestHeader = boost::beast::http::request<boost::beast::http::empty_body>;

// The fields of the header and the trailers together: beyond either limit the
// parser stops with http::error::header_limit.
struct FieldLimits {
    std::size_t fields;
    std::size_t bytes;  // name, value, ": " and CR LF of each field
};

class RequestParser : public boost::beast::http::basic_parser<true> {
public:
    explicit RequestParser(FieldLimits limits) : limits_(limits) {}

    const RequestHeader& get() const { return request_; }
    // The final chunk of a chunked body, with its trailer section, has been parsed.
    bool finalChunkSeen() const { return finalChunk_; }

private:
    using error_code = boost::system::error_code;
    using string_view = boost::beast::string_view;

    void on_request_impl(boost::beast::http::verb method, string_view methodText, string_view target, int version,
                         error_code& ec) override;
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(boost::beast::http::field name, string_view nameText, string_view value,
                       error_code& ec) override;
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t size, string_view, error_code&) override {
        if (size == 0) finalChunk_ = true;
    }
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override { return body.size(); }
    void on_finish_impl(error_code&) override {}

    FieldLimits limits_;
    RequestHeader request_;
    std::size_t fields_ = 0;
    std::size_t fieldBytes_ = 0;
    bool finalChunk_ = false;
};

}  // namespace tessaline::host
