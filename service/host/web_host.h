#pragma once

// The web host: listens on the configured addresses, runs every request through
// its pipeline steps and routes, and stops gracefully.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "service/host/host_state.h"

namespace tessaline::host {

class Listener;

// Worker threads for a host: one per CPU the process may run on (its affinity
// mask, which taskset or a container may narrow), at least 1.
unsigned workerThreadCount();

class WebHost {
public:
    // Binds every address of settings.urls; throws std::runtime_error naming
    // the address and the reason (an address already in use, for instance).
    WebHost(boost::asio::io_context& ioc, HostSettings settings, std::shared_ptr<spdlog::logger> logger);
    ~WebHost();

    void use(Step step);
    void mapGet(std::string path, Endpoint endpoint);

    // Starts accepting; logs where the host listens and its environment.
    void start();
    // Any thread: stops accepting, lets the requests in flight finish (for at
    // most kShutdownTimeout), then lets the io_context run out of work, or
    // stops it when the time is up.
    void stop();

    static constexpr std::chrono::seconds kShutdownTimeout{10};

private:
    void beginStop();

    boost::asio::io_context& ioc_;
    std::shared_ptr<HostState> state_;
    std::vector<std::shared_ptr<Listener>> listeners_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::steady_timer shutdownTimer_;
    bool stopping_ = false;
};

}  // namespace tessaline::host
