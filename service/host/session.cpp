#include "service/host/session.h"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "service/host/query.h"
#include "service/host/request_checks.h"

namespace tessaline::host {
namespace net = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

namespace {

// Limits of one request, checked before the handler sees it.
constexpr std::size_t kMaxRequestLineBytes = 8 * 1024;         // beyond: 414
constexpr std::size_t kMaxHeaderBytes = 32 * 1024;             // all fields together; beyond: 431
constexpr std::size_t kMaxHeaderFields = 100;                  // beyond: 431
constexpr std::uint64_t kMaxDiscardedBodyBytes = 1024 * 1024;  // a body is read and dropped; beyond: 413
// Unparsed bytes of a body: one chunk line, or the final chunk with its
// trailers, held to the size of a header; beyond: 413, or 431 for trailers.
constexpr std::size_t kMaxPendingBodyBytes = kMaxRequestLineBytes + kMaxHeaderBytes;

// Timeouts of the waits of one connection.
constexpr auto kKeepAliveTimeout = 130s;  // idle, before the first byte of a request
constexpr auto kBodyTimeout = 30s;        // the whole body after the headers
constexpr auto kWriteTimeout = 60s;       // the whole answer
constexpr auto kDrainTimeout = 2s;        // reading what a refused client still sends
constexpr std::size_t kMaxDrainBytes = 1024 * 1024;
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kParseReadChunk = 16 * 1024;  // within a request
// After a timeout, the cancel is repeated this often until the wait ends.
constexpr auto kCancelRetry = 10ms;
// A heavy request refused for want of budget may come back after this long;
// the connection's next request is not read before then, so that a client
// that asks again at once does not take the I/O threads from the others.
constexpr std::chrono::seconds kBusyRetryAfter{1};
// A heavy request still queued after this long is refused like one beyond the
// budget, so that a slow machine does not keep its clients past their timeouts.
constexpr auto kMaxHeavyQueueWait = 10s;

// 503 with Retry-After, and otherwise the headers of the failure answer.
ResponseMessage busyAnswer(unsigned version) {
    ResponseMessage message = hostAnswer(503, version);
    message.set(http::field::retry_after, std::to_string(kBusyRetryAfter.count()));
    return message;
}

}  // namespace

Session::Session(Socket socket, std::shared_ptr<HostState> host)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      pause_(socket_.get_executor()),
      host_(std::move(host)) {}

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
    socket_.async_read_some(buffer_.prepare(kReadChunk), [self = shared_from_this()](error_code ec, std::size_t bytes) {
        self->on_wait(ec, bytes);
    });
}

void Session::on_wait(error_code ec, std::size_t bytes) {
    if (ec || stopping_) return close();
    buffer_.commit(bytes);
    do_read_header();
}

// Read the request line and the headers, all within the header timeout from
// the first byte, then the body, if any, within the body timeout.
void Session::do_read_header() {
    phase_ = Phase::header;
    parser_.emplace(FieldLimits{kMaxHeaderFields, kMaxHeaderBytes});
    parser_->header_limit(static_cast<std::uint32_t>(kMaxRequestLineBytes + kMaxHeaderBytes + 4));
    parser_->body_limit(kMaxDiscardedBodyBytes);
    bodyBytes_ = 0;
    lastHeaderByte_ = '\0';
    emptyLineSkipped_ = false;
    arm_timer(host_->settings.requestHeadersTimeout);
    parse();
}

// Runs the parser over what is buffered and takes the next step. Nothing the
// client sends may throw out of here: an error ends this request with 400.
void Session::parse() {
    Step step = Step::refuse;
    unsigned status = 400;
    try {
        step = parse_buffered(status);
        if (step == Step::header) step = check_header(status);
        if (step == Step::body) step = parse_buffered(status);
    } catch (const std::exception& e) {
        host_->logger->error("reading a request failed: {}", e.what());
        step = Step::refuse;
        status = 400;
    } catch (...) {
        host_->logger->error("reading a request failed with an unknown error");
        step = Step::refuse;
        status = 400;
    }
    switch (step) {
        case Step::read: return do_read();
        case Step::expect: return do_continue();
        case Step::request: return run_request();
        case Step::refuse: return refuse(status);
        case Step::header:
        case Step::body: break;  // handled above
    }
}

// Every byte of the request passes through here: the header within its
// limits, then chunk lines and data within the body limit, and the final
// chunk with its trailers within the header's limits again.
Session::Step Session::parse_buffered(unsigned& status) {
    for (;;) {
        const std::string_view bytes(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        if (phase_ == Phase::header && !parser_->got_some() && !emptyLineSkipped_) {
            // One empty line before the request line is ignored.
            if (bytes.starts_with("\r\n")) {
                buffer_.consume(2);
                emptyLineSkipped_ = true;
                continue;
            }
            if (bytes == "\r") return Step::read;
        }
        if (bytes.empty()) return Step::read;

        error_code ec;
        const bool finalBefore = parser_->finalChunkSeen();
        const std::size_t used = parser_->put(net::buffer(bytes.data(), bytes.size()), ec);
        const std::string_view taken = bytes.substr(0, used);
        const bool trailers = !finalBefore && parser_->finalChunkSeen();
        // The parser would unfold an obs-fold; such a request is refused instead.
        if ((phase_ == Phase::header || trailers) && hasObsFold(taken, lastHeaderByte_)) {
            status = 400;
            return Step::refuse;
        }
        if (phase_ == Phase::header && used > 0) lastHeaderByte_ = taken.back();
        if (phase_ == Phase::body && !trailers) bodyBytes_ += used;
        buffer_.consume(used);

        if (ec == http::error::need_more) {
            // What the parser waits for is one chunk line, or the final chunk
            // with its trailers; the header's own limit is the parser's.
            if (phase_ == Phase::body && buffer_.size() > kMaxPendingBodyBytes) {
                status = startsTrailerSection(bytes.substr(used)) ? 431 : 413;
                return Step::refuse;
            }
            return Step::read;
        }
        if (ec == http::error::header_limit) {
            status = phase_ == Phase::header && requestLineTooLong() ? 414 : 431;
            return Step::refuse;
        }
        if (ec == http::error::body_limit) {
            status = 413;
            return Step::refuse;
        }
        if (ec == http::error::bad_version && phase_ == Phase::header && namesLaterHttpVersion(bytes)) {
            status = 505;
            return Step::refuse;
        }
        if (ec) {
            status = 400;
            return Step::refuse;
        }
        if (bodyBytes_ > kMaxDiscardedBodyBytes) {
            status = 413;
            return Step::refuse;
        }
        if (phase_ == Phase::header && parser_->is_header_done()) return Step::header;
        if (parser_->is_done()) return Step::request;
        if (used == 0) return Step::read;
    }
}

// The header is complete: refuse what cannot be served or read safely, then
// go on to the body, if there is one.
Session::Step Session::check_header(unsigned& status) {
    if (requestLineTooLong()) {
        status = 414;
        return Step::refuse;
    }
    const auto& request = parser_->get();
    if (status = transferCodingStatus(request); status != 0) return Step::refuse;
    // Only a chunked body has a transfer coding the parser reads as such.
    if (request.find(http::field::transfer_encoding) != request.end() && !parser_->chunked()) {
        status = 400;
        return Step::refuse;
    }
    if (status = hostAndTargetStatus(request); status != 0) return Step::refuse;
    if (const auto length = parser_->content_length(); length && *length > kMaxDiscardedBodyBytes) {
        status = 413;
        return Step::refuse;
    }
    requestKeepAlive_ = keepsAlive(request);

    if (parser_->is_done()) return Step::request;
    phase_ = Phase::body;
    arm_timer(kBodyTimeout);
    return expectsContinue(request) ? Step::expect : Step::body;
}

void Session::do_read() {
    socket_.async_read_some(
        buffer_.prepare(kParseReadChunk),
        [self = shared_from_this()](error_code ec, std::size_t bytes) { self->on_read(ec, bytes); });
}

void Session::on_read(error_code ec, std::size_t bytes) {
    if (stopping_ && ec) return close();
    if (ec && timedOut_) return refuse(408);
    if (ec) return close();  // the end of the stream, within a request or not
    buffer_.commit(bytes);
    parse();
}

// The client waits for a go-ahead before it sends the body.
void Session::do_continue() {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](error_code ec, std::size_t bytes) { self->on_continue(ec, bytes); });
}

void Session::on_continue(error_code ec, std::size_t) {
    if (ec) return close();
    parse();
}

// A failure of the host itself while it handles the request ends this
// connection only.
void Session::run_request() {
    try {
        handle_request();
    } catch (const std::exception& e) {
        host_->logger->error("handling a request failed: {}", e.what());
        close();
    } catch (...) {
        host_->logger->error("handling a request failed with an unknown error");
        close();
    }
}

void Session::handle_request() {
    phase_ = Phase::handling;
    deadline_ = std::chrono::steady_clock::time_point::max();  // no limit while the pipeline runs
    const auto& request = parser_->get();
    const unsigned version = request.version();
    const bool keepAlive = requestKeepAlive_ && !stopping_;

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
    auto job = std::make_shared<Job>(
        Job{shared_from_this(), std::move(deferred), std::move(response), std::move(*reservation),
            std::string(request.method_string()) + " " + std::string(target.substr(0, target.find('?'))), version,
            keepAlive});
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
    // The header block and the body in one gather write.
    writeHeaderBlock(response_, responseHeader_);
    const std::array<net::const_buffer, 2> buffers{net::buffer(responseHeader_), net::buffer(response_.body())};
    net::async_write(socket_, buffers,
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
    do_write(hostAnswer(status, version, dates_.now()), false);
}

void Session::do_drain() {
    socket_.async_read_some(buffer_.prepare(kReadChunk), [self = shared_from_this()](error_code ec, std::size_t bytes) {
        self->on_drain(ec, bytes);
    });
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
