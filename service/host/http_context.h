#pragma once

// What the pipeline sees of one request: its method, path and query, and the
// response it builds. Nothing here touches the connection: the session writes
// the response once the pipeline has returned, or once the heavy work that the
// endpoint deferred has finished it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/fields.hpp>

#include "service/host/query.h"

namespace tessaline::host {

class HttpResponse {
public:
    unsigned status() const { return status_; }
    void setStatus(unsigned status) { status_ = status; }

    // Replaces any value held under name.
    void setHeader(std::string_view name, std::string_view value) { headers_.set(name, value); }
    void setContentType(std::string_view contentType) { setHeader("Content-Type", contentType); }
    const boost::beast::http::fields& headers() const { return headers_; }

    // The one body of the response: bytes unchanged, or text as UTF-8 without
    // a byte-order mark.
    void writeBody(std::vector<std::uint8_t> bytes);
    void writeText(std::u16string_view text);
    const std::vector<std::uint8_t>& body() const { return body_; }
    std::vector<std::uint8_t> takeBody() { return std::move(body_); }
    bool bodyWritten() const { return bodyWritten_; }

private:
    unsigned status_ = 200;
    boost::beast::http::fields headers_;
    std::vector<std::uint8_t> body_;
    bool bodyWritten_ = false;
};

// The rest of an answer, too costly for an I/O thread: work finishes the
// response on the host's heavy-work pool, and cost bytes of the host's memory
// budget (an upper bound of what the work allocates and answers) hold it
// until the answer has been written.
struct DeferredWork {
    std::size_t cost = 0;
    std::function<void(HttpResponse&)> work;
};

class HttpContext {
public:
    HttpContext(std::string_view method, std::string_view path, const Query& query)
        : method_(method), path_(path), query_(query) {}

    std::string_view method() const { return method_; }
    std::string_view path() const { return path_; }  // percent-decoded, without the query
    const Query& query() const { return query_; }
    HttpResponse& response() { return response_; }

    // Ends the endpoint's part on the I/O thread: the host runs work later, or
    // answers 503 with Retry-After at once when the budget cannot hold cost.
    // work must own what it reads; the context is gone by then.
    void defer(std::size_t cost, std::function<void(HttpResponse&)> work) {
        deferred_ = DeferredWork{cost, std::move(work)};
    }
    std::optional<DeferredWork>& deferred() { return deferred_; }

private:
    std::string_view method_;
    std::string_view path_;
    const Query& query_;
    HttpResponse response_;
    std::optional<DeferredWork> deferred_;
};

// The rest of the pipeline after a step; returns when it has completed.
using Next = std::function<void()>;
// A pipeline step: runs before the endpoint for every request.
using Step = std::function<void(HttpContext&, const Next&)>;
// An endpoint: writes the whole answer into the context's response.
using Endpoint = std::function<void(HttpContext&)>;

}  // namespace tessaline::host
