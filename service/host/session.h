#pragma once

// One connection: reads requests, runs each through the router, writes the
// answers, with its own timer for every wait. Keep-alive until the client or
// a limit ends it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>

#include "service/host/answers.h"
#include "service/host/host_state.h"
#include "service/host/io_types.h"
#include "service/host/request_parser.h"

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
    enum class Phase { idle, header, body, handling, writing, draining, closed };
    // What to do after the parser has seen the buffered bytes.
    enum class Step { read, header, body, expect, request, refuse };

    void do_wait();
    void on_wait(error_code ec, std::size_t bytes);
    void do_read_header();
    void parse();
    Step parse_buffered(unsigned& status);
    Step check_header(unsigned& status);
    void do_read();
    void on_read(error_code ec, std::size_t bytes);
    void do_continue();
    void on_continue(error_code ec, std::size_t bytes);
    void run_request();
    void handle_request();
    void run_heavy(DeferredWork deferred, HttpResponse response, std::string_view target, bool keepAlive);
    void do_write(ResponseMessage message, bool keepAlive, MemoryBudget::Reservation reservation = {});
    void on_write(error_code ec, std::size_t bytes);
    void do_pause();
    void refuse(unsigned status);
    void do_drain();
    void on_drain(error_code ec, std::size_t bytes);
    void on_shutdown();

    void arm_timer(std::chrono::steady_clock::duration timeout);
    void wait_timer();
    void on_timer(error_code ec);
    void close();
    bool requestLineTooLong() const;

    Socket socket_;
    Timer timer_;
    Timer pause_;                                     // before reading the next request after a 503
    std::chrono::steady_clock::time_point deadline_;  // of the current wait
    bool timerWaiting_ = false;                       // a wait of timer_ is pending at its expiry
    boost::beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;
    std::uint64_t bodyBytes_ = 0;    // read of the body so far: chunk lines and data, not the trailers
    char lastHeaderByte_ = '\0';     // the last byte of the header the parser has taken
    bool emptyLineSkipped_ = false;  // before this request line
    bool requestKeepAlive_ = false;  // what the request's header asks for
    ResponseMessage response_;
    std::string responseHeader_;  // response_'s header block, its capacity kept across requests
    HttpDateCache dates_;
    MemoryBudget::Reservation responseReservation_;  // of a heavy answer, until it is written
    std::shared_ptr<HostState> host_;
    Phase phase_ = Phase::idle;
    bool keepAlive_ = false;
    bool timedOut_ = false;
    bool stopping_ = false;
    bool busy_ = false;  // the answer being written is the 503 of a refused heavy request
    std::size_t drained_ = 0;
};

}  // namespace tessaline::host
