#include "service/host/session.h"

#include <algorithm>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "service/host/ascii.h"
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
// A heavy request refused for want of budget may come back after this long;
// the connection's next request is not read before then, so that a client
// that asks again at once does not take the I/O threads from the others.
constexpr std::chrono::seconds kBusyRetryAfter{1};
// A heavy request still queued after this long is refused like one beyond the
// budget, so that a slow machine does not keep its clients past their timeouts.
constexpr auto kMaxHeavyQueueWait = 10s;

// The path and query of a target in origin form ("/path?query") or absolute
// form ("http://host/path?query"); empty for any other form.
std::string_view originForm(std::string_view target) {
    if (target.starts_with('/')) return target;
    constexpr std::string_view kScheme = "http://";
    if (target.size() <= kScheme.size() ||
        !equalsIgnoringAsciiCase(target.substr(0, kScheme.size()), kScheme)) {
        return {};
    }
    const auto slash = target.find_first_of("/?", kScheme.size());
    if (slash == std::string_view::npos) return "/";
    if (target[slash] == '?') return {};  // "http://host?query" has no path to route
    return target.substr(slash);
}

const boost::system::error_category& httpCategory() { return http::make_error_code(http::error::bad_method).category(); }

// 503 with Retry-After, and otherwise the headers of the failure answer.
ResponseMessage busyAnswer(unsigned version) {
    ResponseMessage message = hostAnswer(503, version);
    message.set(http::field::retry_after, std::to_string(kBusyRetryAfter.count()));
    return message;
}

}  // namespace

Session::Session(net::ip::tcp::socket socket, std::shared_ptr<HostState> host)
    : socket_(std::move(socket)), timer_(socket_.get_executor()), pause_(socket_.get_executor()), host_(std::move(host)) {}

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
        pause_.cancel();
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
    if (host_->heavy.refuseAtOnce(target)) {
        parser_.reset();
        busy_ = true;
        return do_write(busyAnswer(version), keepAlive);
    }
    const auto question = target.find('?');
    const std::string_view rawPath = target.substr(0, question);
    const std::string path = percentDecode(rawPath, false);
    const Query query(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
    HttpContext context(request.method_string(), path, query);

    // The log shows the path as received: the parser admits no control characters there.
    ResponseMessage message;
    try {
        host_->router.handle(context);
        if (auto& deferred = context.deferred()) {
            return run_heavy(std::move(*deferred), std::move(context.response()), target, keepAlive);
        }
        message = pipelineAnswer(std::move(context.response()), version);
    } catch (const std::exception& e) {
        host_->logger->error("request {} {} failed: {}", request.method_string(), rawPath, e.what());
        message = failureAnswer(e.what(), host_->settings.isDevelopment(), version);
    } catch (...) {
        host_->logger->error("request {} {} failed with an unknown error", request.method_string(), rawPath);
        message = failureAnswer("unknown error", host_->settings.isDevelopment(), version);
    }
    parser_.reset();  // the request and its dropped body
    do_write(std::move(message), keepAlive);
}

// The rest of a heavy request on the heavy-work pool, within the budget; the
// answer is written back on the session's own executor, and its bytes hold the
// budget until then.
void Session::run_heavy(DeferredWork deferred, HttpResponse response, std::string_view target, bool keepAlive) {
    const auto& request = parser_->get();
    const unsigned version = request.version();
    std::optional<MemoryBudget::Reservation> reservation = host_->heavy.admit(target, deferred.cost);
    if (!reservation) {
        parser_.reset();
        busy_ = true;
        return do_write(busyAnswer(version), keepAlive);
    }
    struct Job {
        std::shared_ptr<Session> self;
        DeferredWork deferred;
        HttpResponse response;
        MemoryBudget::Reservation reservation;
        std::string request;  // method and path as received, for the log
        unsigned version;
        bool keepAlive;
        std::chrono::steady_clock::time_point admitted = std::chrono::steady_clock::now();
    };
    auto job = std::make_shared<Job>(Job{shared_from_this(), std::move(deferred), std::move(response),
                                         std::move(*reservation),
                                         std::string(request.method_string()) + " " +
                                             std::string(target.substr(0, target.find('?'))),
                                         version, keepAlive});
    host_->heavy.post([job] {
        const HostState& host = *job->self->host_;
        ResponseMessage message;
        const bool waitedTooLong = std::chrono::steady_clock::now() - job->admitted > kMaxHeavyQueueWait;
        try {
            if (waitedTooLong) {
                message = busyAnswer(job->version);
            } else {
                job->deferred.work(job->response);
                message = pipelineAnswer(std::move(job->response), job->version);
            }
        } catch (const std::exception& e) {
            host.logger->error("request {} failed: {}", job->request, e.what());
            message = failureAnswer(e.what(), host.settings.isDevelopment(), job->version);
        } catch (...) {
            host.logger->error("request {} failed with an unknown error", job->request);
            message = failureAnswer("unknown error", host.settings.isDevelopment(), job->version);
        }
        job->deferred = {};  // what the work held
        job->reservation.resize(message.body().size());
        net::post(job->self->socket_.get_executor(), [job, waitedTooLong, message = std::move(message)]() mutable {
            job->self->busy_ = waitedTooLong;
            job->self->do_write(std::move(message), job->keepAlive, std::move(job->reservation));
        });
    });
    parser_.reset();
}

void Session::do_write(ResponseMessage message, bool keepAlive, MemoryBudget::Reservation reservation) {
    phase_ = Phase::writing;
    keepAlive_ = keepAlive;
    response_ = std::move(message);
    responseReservation_ = std::move(reservation);
    response_.keep_alive(keepAlive);
    arm_timer(kWriteTimeout);
    http::async_write(socket_, response_,
                      [self = shared_from_this()](error_code ec, std::size_t bytes) { self->on_write(ec, bytes); });
}

void Session::on_write(error_code ec, std::size_t) {
    // Written, failed, cut by the client or timed out: the budget returns.
    response_ = {};
    responseReservation_.release();
    if (ec || stopping_) return close();
    if (keepAlive_) return std::exchange(busy_, false) ? do_pause() : do_wait();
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

void Session::do_pause() {
    phase_ = Phase::idle;  // a stopping host ends the pause
    pause_.expires_after(kBusyRetryAfter);
    pause_.async_wait([self = shared_from_this()](error_code ec) {
        if (ec || self->stopping_) return self->close();
        self->do_wait();
    });
}

// The host's own answer to a request it does not pass on; the connection closes.
void Session::refuse(unsigned status) {
    const unsigned version = parser_ && parser_->get().version() == 10 ? 10 : 11;
    parser_.reset();
    do_write(hostAnswer(status, version), false);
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
