#include "service/host/session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "service/host/query.h"
#include "service/host/request_checks.h"

namespace tessaline::host {
namespace net = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

namespace {

// Timeouts of the waits of one connection.
constexpr auto kKeepAliveTimeout = 130s;  // idle, before the first byte of a request
constexpr auto kBodyTimeout = 30s;        // the whole body after the headers
// An answer is written for as long as the client takes it; one that takes
// none of it for this long is cut, and what the answer holds is freed.
constexpr auto kWriteStallTimeout = 10s;
constexpr auto kDrainTimeout = 2s;  // reading what a refused client still sends
constexpr std::size_t kMaxDrainBytes = 1024 * 1024;
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kParseReadChunk = 16 * 1024;  // within a request
// An idle connection keeps no more of the buffer that a large request grew.
constexpr std::size_t kIdleBufferBytes = kReadChunk + kParseReadChunk;
// After a timeout, the cancel is repeated this often until the wait ends.
constexpr auto kCancelRetry = 10ms;
// A heavy request refused for want of budget may come back after this long;
// the connection's next request is not read before then, so that a client
// that asks again at once does not take the I/O threads from the others.
constexpr std::chrono::seconds kBusyRetryAfter{1};
// A heavy request still queued after this long is refused like one beyond the
// budget, so that a slow machine does not keep its clients past their timeouts.
constexpr auto kMaxHeavyQueueWait = 10s;

// Answers are HTTP/1.1 whatever the request's version; the request's
// version decides only whether the connection stays open.
constexpr unsigned kAnswerVersion = 11;

// 503 with Retry-After, and otherwise the headers of the failure answer.
ResponseMessage busyAnswer(std::string_view date) {
    ResponseMessage message = hostAnswer(503, kAnswerVersion, date);
    message.set(http::field::retry_after, std::to_string(kBusyRetryAfter.count()));
    return message;
}

// The client has closed its side or reset the connection; pipelined bytes
// still unread do not hide it.
bool peerGone(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return true;
    tcp_info info{};
    length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) return info.tcpi_state != TCP_ESTABLISHED;
    char next;  // not TCP (a socket pair in the fuzzer): the end of the stream tells
    const ssize_t peeked = ::recv(fd, &next, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::string megabytes(std::size_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

}  // namespace

// The rest of a heavy request, on the pool. Whoever moves it out of queued
// first owns what it holds: the pool to run it, or the session to drop it for
// a client that has gone.
struct Session::HeavyJob {
    enum State { queued, started, cancelled };

    bool take(State to) {
        int expected = queued;
        return state.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
    }

    std::atomic<int> state{queued};
    DeferredWork deferred;
    HttpResponse response;
    MemoryBudget::Reservation reservation;
    std::string request;  // method and path as received, for the log
    After after;
    std::chrono::steady_clock::time_point admitted = std::chrono::steady_clock::now();
};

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
    if (phase_ == Phase::waiting || phase_ == Phase::draining) {
        error_code ignored;
        socket_.cancel(ignored);
        pause_.cancel();
    }
}

// Wait for the first byte of the next request, closing an idle connection.
void Session::do_wait() {
    if (stopping_) {
        // A request whose first byte is here has begun: it is answered, then
        // the connection closes.
        error_code ignored;
        if (buffer_.size() == 0 && socket_.available(ignored) == 0) return close();
        return read_request();
    }
    if (buffer_.size() > 0) return read_request();  // pipelined
    phase_ = Phase::waiting;
    if (buffer_.capacity() > kIdleBufferBytes) buffer_.shrink_to_fit();
    arm_timer(kKeepAliveTimeout);
    socket_.async_read_some(buffer_.prepare(kReadChunk), [self = shared_from_this()](error_code ec, std::size_t bytes) {
        self->on_wait(ec, bytes);
    });
}

void Session::on_wait(error_code ec, std::size_t bytes) {
    if (ec) return close();
    buffer_.commit(bytes);
    read_request();
}

// The request line and the headers within the header timeout from the first
// byte, then the body, if any, within the body timeout.
void Session::read_request() {
    phase_ = Phase::busy;
    arm_timer(host_->settings.requestHeadersTimeout);
    parse();
}

void Session::parse() {
    const std::span<char> bytes(static_cast<char*>(buffer_.data().data()), buffer_.size());
    const auto [step, used] = reader_.feed(bytes);
    buffer_.consume(used);
    switch (step) {
        case RequestReader::Step::more: return do_read();
        case RequestReader::Step::header:
            arm_timer(kBodyTimeout);
            return reader_.expectsContinue() ? do_continue() : parse();
        case RequestReader::Step::request: return run_request();
        case RequestReader::Step::refuse: return refuse(reader_.status(), reader_.reason());
    }
}

void Session::do_read() {
    socket_.async_read_some(
        buffer_.prepare(kParseReadChunk),
        [self = shared_from_this()](error_code ec, std::size_t bytes) { self->on_read(ec, bytes); });
}

void Session::on_read(error_code ec, std::size_t bytes) {
    if (stopping_ && ec) return close();
    if (ec && timedOut_) return refuse(408, "the request took too long");
    if (ec) return close();  // the end of the stream, within a request or not
    buffer_.commit(bytes);
    parse();
}

// The client waits for a go-ahead before it sends the body.
void Session::do_continue() {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](error_code ec, std::size_t) {
                         if (ec) return self->close();
                         self->parse();
                     });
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
    deadline_ = std::chrono::steady_clock::time_point::max();  // no limit while the pipeline runs
    const auto& request = reader_.header();
    requestVersion_ = request.version();
    const After after = reader_.keepAlive() && !stopping_ ? After::keepAlive : After::close;

    const std::string_view target = originForm(request.target());
    const auto question = target.find('?');
    const std::string_view rawPath = target.substr(0, question);
    const std::string path = percentDecode(rawPath, false);
    // Only a GET that the route serves may wait for the budget.
    if (request.method() == http::verb::get && host_->heavy.refuseAtOnce(target) && host_->router.servesGet(path)) {
        reader_.reset();
        return answer_busy(after, "the heavy-work budget is taken");
    }
    const Query query(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
    HttpContext context(request.method_string(), path, query);

    // The log shows the path as received: the parser admits no control characters there.
    ResponseMessage message;
    std::optional<DeferredWork> deferred;
    try {
        host_->router.handle(context);
        if (context.deferred()) {
            deferred = std::move(context.deferred());
        } else {
            message = pipelineAnswer(std::move(context.response()), kAnswerVersion, dates_.now());
        }
    } catch (const std::exception& e) {
        host_->logger->error("request {} {} failed: {}", request.method_string(), rawPath, e.what());
        message = failureAnswer(e.what(), host_->settings.isDevelopment(), kAnswerVersion, dates_.now());
    } catch (...) {
        host_->logger->error("request {} {} failed with an unknown error", request.method_string(), rawPath);
        message = failureAnswer("unknown error", host_->settings.isDevelopment(), kAnswerVersion, dates_.now());
    }
    if (deferred) return run_heavy(std::move(*deferred), std::move(context.response()), target, after);
    reader_.reset();  // the request and its dropped body
    do_write(std::move(message), after);
}

// The rest of a heavy request on the heavy-work pool, within the budget; the
// answer is written back on the session's own executor, and its bytes hold the
// budget until then.
void Session::run_heavy(DeferredWork deferred, HttpResponse response, std::string_view target, After after) {
    const auto& request = reader_.header();
    std::string name = std::string(request.method_string()) + " " + std::string(target.substr(0, target.find('?')));
    if (host_->heavy.beyondBudget(deferred.cost)) {
        // No wait would make room: a final answer, as for the other bounds of a symbol.
        const std::string error = "the answer needs " + megabytes(deferred.cost) +
                                  ", beyond the whole heavy-work budget of " + megabytes(host_->heavy.budget().limit());
        host_->logger->error("request {} failed: {}", name, error);
        reader_.reset();
        return do_write(failureAnswer(error, host_->settings.isDevelopment(), kAnswerVersion, dates_.now()), after);
    }
    std::optional<MemoryBudget::Reservation> reservation = host_->heavy.admit(target, deferred.cost);
    reader_.reset();
    if (!reservation) return answer_busy(after, "the heavy-work budget is taken");

    auto job = std::make_shared<HeavyJob>();
    job->deferred = std::move(deferred);
    job->response = std::move(response);
    job->reservation = std::move(*reservation);
    job->request = std::move(name);
    job->after = after;
    heavyJob_ = job;
    host_->heavy.post([self = shared_from_this(), job] {
        if (!job->take(HeavyJob::started)) return;  // the client has gone
        const HostState& host = *self->host_;
        ResponseMessage message;
        const bool waitedTooLong = std::chrono::steady_clock::now() - job->admitted > kMaxHeavyQueueWait;
        try {
            if (waitedTooLong) {
                message = busyAnswer({});
            } else {
                job->deferred.work(job->response);
                message = pipelineAnswer(std::move(job->response), kAnswerVersion);
            }
        } catch (const std::exception& e) {
            host.logger->error("request {} failed: {}", job->request, e.what());
            message = failureAnswer(e.what(), host.settings.isDevelopment(), kAnswerVersion);
        } catch (...) {
            host.logger->error("request {} failed with an unknown error", job->request);
            message = failureAnswer("unknown error", host.settings.isDevelopment(), kAnswerVersion);
        }
        job->deferred = {};  // what the work held
        job->reservation.resize(message.body().size());
        net::post(self->socket_.get_executor(), [self, job, waitedTooLong, message = std::move(message)]() mutable {
            self->on_heavy_done(job, std::move(message), waitedTooLong);
        });
    });
    watch_heavy(job);
}

// While its job waits, a client that closes or resets gives its place and
// its budget back before the work starts. Pipelined bytes only renew the watch.
// The wait sees only what happens from now on, so what has happened is
// looked at first.
void Session::watch_heavy(const std::shared_ptr<HeavyJob>& job) {
    if (peerGone(socket_.native_handle())) {
        heavyJob_.reset();
        if (job->take(HeavyJob::cancelled)) {
            job->reservation.release();
            job->deferred = {};
            job->response = HttpResponse();
        }
        return close();
    }
    socket_.async_wait(net::socket_base::wait_read, [self = shared_from_this(), job](error_code ec) {
        if (!ec && self->heavyJob_ == job) self->watch_heavy(job);
    });
}

void Session::on_heavy_done(const std::shared_ptr<HeavyJob>& job, ResponseMessage message, bool waitedTooLong) {
    if (heavyJob_ != job || phase_ == Phase::closed) return;
    heavyJob_.reset();
    error_code ignored;
    socket_.cancel(ignored);  // the watch
    if (waitedTooLong) {
        log_refusal(503, "queued for heavy work for over 10 s");
        return do_write(std::move(message), job->after == After::keepAlive ? After::pauseThenKeepAlive : job->after,
                        std::move(job->reservation));
    }
    do_write(std::move(message), job->after, std::move(job->reservation));
}

void Session::answer_busy(After after, std::string_view reason) {
    log_refusal(503, reason);
    do_write(busyAnswer(dates_.now()), after == After::keepAlive ? After::pauseThenKeepAlive : after);
}

// The host's own answer to a request it does not pass on; the connection closes.
void Session::refuse(unsigned status, std::string_view reason) {
    log_refusal(status, reason);
    reader_.reset();
    do_write(hostAnswer(status, kAnswerVersion, dates_.now()), After::close);
}

// At Debug, so that a host under attack does not fill its log at the usual level.
void Session::log_refusal(unsigned status, std::string_view reason) {
    spdlog::logger& logger = *host_->logger;
    if (!logger.should_log(spdlog::level::debug)) return;
    error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    logger.debug("refused with {}: {} (client {})", status, reason,
                 ec ? std::string("unknown") : peer.address().to_string() + " port " + std::to_string(peer.port()));
}

void Session::do_write(ResponseMessage message, After after, MemoryBudget::Reservation reservation) {
    phase_ = Phase::busy;
    after_ = stopping_ ? After::close : after;
    response_ = std::move(message);
    responseReservation_ = std::move(reservation);
    if (after_ != After::close && requestVersion_ == 10) {
        response_.set(http::field::connection, "keep-alive");
    } else {
        response_.keep_alive(after_ != After::close);
    }
    arm_timer(kWriteStallTimeout);
    // The header block and the body in one gather write, in as many pieces as
    // the client takes.
    writeHeaderBlock(response_, responseHeader_);
    unwritten_.emplace(std::array<net::const_buffer, 2>{net::buffer(responseHeader_), net::buffer(response_.body())});
    write_some();
}

void Session::write_some() {
    socket_.async_write_some(
        *unwritten_, [self = shared_from_this()](error_code ec, std::size_t bytes) { self->on_write_some(ec, bytes); });
}

void Session::on_write_some(error_code ec, std::size_t bytes) {
    if (!ec) {
        unwritten_->consume(bytes);
        if (net::buffer_size(*unwritten_) > 0) {
            arm_timer(kWriteStallTimeout);
            return write_some();
        }
    }
    on_written(ec);
}

void Session::on_written(error_code ec) {
    // Written, failed, cut by the client or stalled: the budget returns.
    unwritten_.reset();
    response_ = {};
    responseReservation_.release();
    if (ec) return close();
    if (after_ == After::close) {
        if (stopping_) return close();
        // Close after the client has had the answer: stop sending, and read
        // what it still sends for a short while, so that closing does not
        // reset the connection before the answer arrives.
        error_code ignored;
        socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
        phase_ = Phase::draining;
        drained_ = 0;
        buffer_.consume(buffer_.size());
        arm_timer(kDrainTimeout);
        return do_drain();
    }
    if (after_ == After::pauseThenKeepAlive && !stopping_) return do_pause();
    do_wait();
}

void Session::do_pause() {
    phase_ = Phase::waiting;  // a stopping host ends the pause
    pause_.expires_after(kBusyRetryAfter);
    pause_.async_wait([self = shared_from_this()](error_code) {
        if (self->phase_ == Phase::closed) return;
        self->do_wait();
    });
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
    pause_.cancel();
}

}  // namespace tessaline::host
