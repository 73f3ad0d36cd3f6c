#include "service/host/session.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "service/host/query.h"

namespace tessaline::host {
namespace net = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

namespace {

// Limits of one request, checked before the handler sees it.
constexpr std::size_t kMaxRequestLineBytes = 8 * 1024;   // beyond: 414
constexpr std::size_t kMaxHeaderBytes = 32 * 1024;       // all fields together; beyond: 431
constexpr std::size_t kMaxHeaderFields = 100;            // beyond: 431
constexpr std::uint64_t kMaxDiscardedBodyBytes = 1024 * 1024;  // a body is read and dropped; beyond: 413

// Timeouts of the waits of one connection.
constexpr auto kKeepAliveTimeout = 130s;  // idle, before the first byte of a request
constexpr auto kBodyTimeout = 30s;        // the whole body after the headers
constexpr auto kWriteTimeout = 60s;       // the whole answer
constexpr auto kDrainTimeout = 2s;        // reading what a refused client still sends
constexpr std::size_t kMaxDrainBytes = 1024 * 1024;
constexpr std::size_t kReadChunk = 4096;
// After a timeout, the cancel is repeated this often until the wait ends.
constexpr auto kCancelRetry = 10ms;

// The path and query of a target in origin form ("/path?query") or absolute
// form ("http://host/path?query"); empty for any other form.
std::string_view originForm(std::string_view target) {
    if (target.starts_with('/')) return target;
    constexpr std::string_view kScheme = "http://";
    if (target.size() <= kScheme.size() ||
        !std::equal(kScheme.begin(), kScheme.end(), target.begin(), [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
        return {};
    }
    const auto slash = target.find_first_of("/?", kScheme.size());
    if (slash == std::string_view::npos) return "/";
    if (target[slash] == '?') return {};  // "http://host?query" has no path to route
    return target.substr(slash);
}

const boost::system::error_category& httpCategory() { return http::make_error_code(http::error::bad_method).category(); }

}  // namespace

Session::Session(Socket socket, std::shared_ptr<HostState> host)
    : socket_(std::move(socket)), timer_(socket_.get_executor()), host_(std::move(host)) {}

Session::~Session() { host_->sessions.remove(this); }

void Session::start() {
    auto self = shared_from_this();
    net::dispatch(socket_.get_executor(), [self] {
        if (!self->host_->sessions.add(self)) return self->close();
        self->do_wait();
    });
}

void Session::shutdown() {
    net::post(socket_.get_executor(), [self = shared_from_this()] { self->on_shutdown(); });
}

void Session::on_shutdown() {
    stopping_ = true;
    // A request that has begun is finished first, within the host's stop
    // timeout; a wait for the next one ends now.
    if (phase_ == Phase::idle || phase_ == Phase::draining) {
        error_code ignored;
        socket_.cancel(ignored);
    }
}

// Wait for the first byte of the next request, closing an idle connection.
void Session::do_wait() {
    if (buffer_.size() > 0) return do_read_header();  // pipelined
    phase_ = Phase::idle;
    arm_timer(kKeepAliveTimeout);
    socket_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](error_code ec, std::size_t bytes) { self->on_wait(ec, bytes); });
}

void Session::on_wait(error_code ec, std::size_t bytes) {
    if (ec || stopping_) return close();
    buffer_.commit(bytes);
    do_read_header();
}

// Read the request line and the headers, all within the header timeout from
// the first byte.
void Session::do_read_header() {
    phase_ = Phase::header;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kMaxRequestLineBytes + kMaxHeaderBytes + 4));
    parser_->body_limit(kMaxDiscardedBodyBytes);
    arm_timer(host_->settings.requestHeadersTimeout);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t bytes) { self->on_read_header(ec, bytes); });
}

void Session::on_read_header(error_code ec, std::size_t) {
    if (stopping_ && ec) return close();
    if (ec && timedOut_) return refuse(408);
    if (ec == http::error::header_limit) return refuse(requestLineTooLong() ? 414 : 431);
    if (ec == http::error::body_limit) return refuse(413);  // from Content-Length
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return close();
    if (ec) return ec.category() == httpCategory() ? refuse(400) : close();

    if (requestLineTooLong()) return refuse(414);
    const auto& request = parser_->get();
    std::size_t fields = 0;
    std::size_t fieldBytes = 0;
    for (const auto& field : request) {
        ++fields;
        fieldBytes += field.name_string().size() + field.value().size() + 4;  // ": " and CR LF
    }
    if (fields > kMaxHeaderFields || fieldBytes > kMaxHeaderBytes) return refuse(431);
    if (request.version() >= 11 && request.find(http::field::host) == request.end()) return refuse(400);
    if (originForm(request.target()).empty()) return refuse(400);
    if (const auto length = parser_->content_length(); length && *length > kMaxDiscardedBodyBytes) return refuse(413);

    if (parser_->is_done()) return handle_request();
    do_read_body();
}

// Read a body, if the request has one, to drop it.
void Session::do_read_body() {
    phase_ = Phase::body;
    arm_timer(kBodyTimeout);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t bytes) { self->on_read_body(ec, bytes); });
}

void Session::on_read_body(error_code ec, std::size_t) {
    if (stopping_ && ec) return close();
    if (ec && timedOut_) return refuse(408);
    if (ec == http::error::body_limit) return refuse(413);
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return close();
    if (ec) return ec.category() == httpCategory() ? refuse(400) : close();
    handle_request();
}

void Session::handle_request() {
    phase_ = Phase::handling;
    deadline_ = std::chrono::steady_clock::time_point::max();  // no limit while the pipeline runs
    const auto& request = parser_->get();
    const unsigned version = request.version();
    const bool keepAlive = request.keep_alive() && !stopping_;

    const std::string_view target = originForm(request.target());
    const auto question = target.find('?');
    const std::string_view rawPath = target.substr(0, question);
    const std::string path = percentDecode(rawPath, false);
    const Query query(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
    HttpContext context(request.method_string(), path, query);

    // The log shows the path as received: the parser admits no control characters there.
    ResponseMessage message;
    try {
        host_->router.handle(context);
        message = pipelineAnswer(std::move(context.response()), version, dates_.now());
    } catch (const std::exception& e) {
        host_->logger->error("request {} {} failed: {}", request.method_string(), rawPath, e.what());
        message = failureAnswer(e.what(), host_->settings.isDevelopment(), version, dates_.now());
    } catch (...) {
        host_->logger->error("request {} {} failed with an unknown error", request.method_string(), rawPath);
        message = failureAnswer("unknown error", host_->settings.isDevelopment(), version, dates_.now());
    }
    parser_.reset();  // the request and its dropped body
    do_write(std::move(message), keepAlive);
}

void Session::do_write(ResponseMessage message, bool keepAlive) {
    phase_ = Phase::writing;
    keepAlive_ = keepAlive;
    response_ = std::move(message);
    response_.keep_alive(keepAlive);
    arm_timer(kWriteTimeout);
    // The header block and the body in one gather write.
    writeHeaderBlock(response_, responseHeader_);
    const std::array<net::const_buffer, 2> buffers{net::buffer(responseHeader_), net::buffer(response_.body())};
    net::async_write(socket_, buffers,
                     [self = shared_from_this()](error_code ec, std::size_t bytes) { self->on_write(ec, bytes); });
}

void Session::on_write(error_code ec, std::size_t) {
    response_ = {};
    if (ec || stopping_) return close();
    if (keepAlive_) return do_wait();
    // Close after the client has had the answer: stop sending, and read what
    // it still sends for a short while, so that closing does not reset the
    // connection before the answer arrives.
    error_code ignored;
    socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    phase_ = Phase::draining;
    drained_ = 0;
    buffer_.consume(buffer_.size());
    arm_timer(kDrainTimeout);
    do_drain();
}

// The host's own answer to a request it does not pass on; the connection closes.
void Session::refuse(unsigned status) {
    const unsigned version = parser_ && parser_->get().version() == 10 ? 10 : 11;
    parser_.reset();
    do_write(hostAnswer(status, version, dates_.now()), false);
}

void Session::do_drain() {
    socket_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](error_code ec, std::size_t bytes) { self->on_drain(ec, bytes); });
}

void Session::on_drain(error_code ec, std::size_t bytes) {
    drained_ += bytes;
    if (ec || drained_ > kMaxDrainBytes) return close();
    do_drain();
}

// One wait of the timer covers every deadline from its expiry on: a later
// deadline only moves deadline_, and the wait, when it completes before it,
// waits again. So a request on a kept-alive connection usually arms no wait of
// its own; the timer is set anew only for a deadline before its expiry.
void Session::arm_timer(std::chrono::steady_clock::duration timeout) {
    timedOut_ = false;
    deadline_ = std::chrono::steady_clock::now() + timeout;
    if (timerWaiting_ && timer_.expiry() <= deadline_) return;
    timer_.expires_at(deadline_);  // completes a later wait with operation_aborted
    wait_timer();
}

void Session::wait_timer() {
    timerWaiting_ = true;
    timer_.async_wait([self = shared_from_this()](error_code ec) { self->on_timer(ec); });
}

void Session::on_timer(error_code ec) {
    if (ec) return;  // replaced by an earlier deadline, or the connection closed
    timerWaiting_ = false;
    if (phase_ == Phase::closed) return;
    if (deadline_ > std::chrono::steady_clock::now()) {
        timer_.expires_at(deadline_);
        return wait_timer();
    }
    timedOut_ = true;
    error_code ignored;
    socket_.cancel(ignored);
    // A read or write that completed just before the cancel goes on with its
    // next step, which the cancel did not reach: cancel again until the
    // phase's handler runs and sets the next timer.
    timer_.expires_after(kCancelRetry);
    timer_.async_wait([self = shared_from_this()](error_code retry) { self->on_timer(retry); });
}

void Session::close() {
    phase_ = Phase::closed;
    error_code ignored;
    socket_.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
}

// The parser takes the request line as soon as it is complete: at the header
// limit, a request without a target never finished its request line.
bool Session::requestLineTooLong() const {
    const auto& request = parser_->get();
    const std::size_t length = request.method_string().size() + request.target().size() + 10;  // 2 spaces, HTTP/1.1
    return request.target().empty() || length > kMaxRequestLineBytes;
}

}  // namespace tessaline::host
