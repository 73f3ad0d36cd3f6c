#pragma once

// One connection: moves its bytes through a request reader, runs each request
// through the router, writes the answers, with its own timer for every wait.
// Keep-alive until the client or a limit ends it.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "service/host/answers.h"
#include "service/host/host_state.h"
#include "service/host/io_types.h"
#include "service/host/request_reader.h"

namespace tessaline::host {

class Session : public std::enable_shared_from_this<Session> {
public:
    // One thread runs the socket's io_context, so the session's handlers never
    // run at the same time and need no strand.
    Session(Socket socket, std::shared_ptr<HostState> host);
    ~Session();

    void start();
    // Any thread: finish the request in progress, if any, then close.
    void shutdown();

private:
    using error_code = boost::system::error_code;
    // What the stop and the timer need to know of the connection.
    enum class Phase {
        waiting,   // for the next request, or in the pause after a 503
        busy,      // reading, handling or answering a request
        draining,  // after the last answer, before the close
        closed,
    };
    // What follows a written answer.
    enum class After { keepAlive, pauseThenKeepAlive, close };
    struct HeavyJob;

    void do_wait();
    void on_wait(error_code ec, std::size_t bytes);
    void read_request();
    void parse();
    void do_read();
    void on_read(error_code ec, std::size_t bytes);
    void do_continue();
    void run_request();
    void handle_request();
    void run_heavy(DeferredWork deferred, HttpResponse response, std::string_view target, After after);
    void watch_heavy(const std::shared_ptr<HeavyJob>& job);
    void on_heavy_done(const std::shared_ptr<HeavyJob>& job, ResponseMessage message, bool waitedTooLong);
    void answer_busy(After after, std::string_view reason);
    void refuse(unsigned status, std::string_view reason);
    void log_refusal(unsigned status, std::string_view reason);
    void do_write(ResponseMessage message, After after, MemoryBudget::Reservation reservation = {});
    void write_some();
    void on_write_some(error_code ec, std::size_t bytes);
    void on_written(error_code ec);
    void do_pause();
    void do_drain();
    void on_drain(error_code ec, std::size_t bytes);
    void on_shutdown();

    void arm_timer(std::chrono::steady_clock::duration timeout);
    void wait_timer();
    void on_timer(error_code ec);
    void close();

    using WriteBuffers = boost::beast::buffers_suffix<std::array<boost::asio::const_buffer, 2>>;

    Socket socket_;
    Timer timer_;
    Timer pause_;                                     // before reading the next request after a 503
    std::chrono::steady_clock::time_point deadline_;  // of the current wait
    bool timerWaiting_ = false;                       // a wait of timer_ is pending at its expiry
    boost::beast::flat_buffer buffer_;
    RequestReader reader_;
    unsigned requestVersion_ = 11;  // of the request being answered
    ResponseMessage response_;
    std::string responseHeader_;  // response_'s header block, its capacity kept across requests
    std::optional<WriteBuffers> unwritten_;
    HttpDateCache dates_;
    MemoryBudget::Reservation responseReservation_;  // of a heavy answer, until it is written
    std::shared_ptr<HeavyJob> heavyJob_;             // queued or running for this connection
    std::shared_ptr<HostState> host_;
    Phase phase_ = Phase::waiting;
    After after_ = After::close;
    bool timedOut_ = false;
    bool stopping_ = false;
    std::size_t drained_ = 0;
};

}  // namespace tessaline::host
