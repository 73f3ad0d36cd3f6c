#pragma once

// Accepts connections on one address and gives each to a new session, on the
// workers' io_contexts in turn. Each turn of the acceptor takes every
// connection waiting in the listen queue.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service/host/host_state.h"
#include "service/host/io_types.h"

namespace tessaline::host {

class Listener : public std::enable_shared_from_this<Listener> {
public:
    // Opens, binds and listens on the first of workers; throws boost::system::system_error.
    Listener(std::vector<boost::asio::io_context*> workers, const boost::asio::ip::tcp::endpoint& endpoint,
             std::shared_ptr<HostState> host);

    boost::asio::ip::tcp::endpoint localEndpoint() const { return acceptor_.local_endpoint(); }
    void start();
    void stop();  // any thread

private:
    void do_accept();
    void accept_waiting();
    void on_accept(boost::system::error_code ec, Socket socket);

    std::vector<boost::asio::io_context*> workers_;
    std::size_t next_ = 0;  // the worker of the next connection
    Acceptor acceptor_;
    Timer retryTimer_;
    std::shared_ptr<HostState> host_;
    // Accept failures since the last success, and those since the last warning.
    std::uint64_t failures_ = 0;
    std::uint64_t unreported_ = 0;
    std::chrono::steady_clock::time_point lastWarning_{};
};

}  // namespace tessaline::host
