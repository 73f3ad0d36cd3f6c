#pragma once

// Accepts connections on one address and gives each to a new session.

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "service/host/host_state.h"

namespace tessaline::host {

class Listener : public std::enable_shared_from_this<Listener> {
public:
    // Opens, binds and listens; throws boost::system::system_error.
    Listener(boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& endpoint, std::shared_ptr<HostState> host);

    boost::asio::ip::tcp::endpoint localEndpoint() const { return acceptor_.local_endpoint(); }
    void start();
    void stop();  // any thread

private:
    void do_accept();
    void on_accept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);

    boost::asio::io_context& ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retryTimer_;
    std::shared_ptr<HostState> host_;
    // Accept failures since the last success, and those since the last warning.
    std::uint64_t failures_ = 0;
    std::uint64_t unreported_ = 0;
    std::chrono::steady_clock::time_point lastWarning_{};
};

}  // namespace tessaline::host
