#pragma once

// The web host: listens on the configured addresses, runs every request through
// its pipeline steps and routes, and stops gracefully.
//
// Each worker thread runs an io_context of its own, and a connection lives on
// one of them from accept to close, so that its handlers need no strand and
// the workers share no scheduler.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "service/host/host_state.h"
#include "service/host/io_types.h"

namespace tessaline::host {

class Listener;

// Worker threads for a host: one per CPU the process may run on (its affinity
// mask, which taskset or a container may narrow), at least 1.
unsigned workerThreadCount();

class WebHost {
public:
    // Binds every address of settings.urls; throws std::runtime_error naming
    // the address and the reason (an address already in use, for instance).
    WebHost(HostSettings settings, std::shared_ptr<spdlog::logger> logger, unsigned threads = workerThreadCount());
    ~WebHost();
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    void use(Step step);
    void mapGet(std::string path, Endpoint endpoint);

    // The first worker's io_context, which also accepts: for the program's
    // own waits, such as a signal_set.
    boost::asio::io_context& context() { return *workers_.front().context; }

    // Starts accepting, logs where the host listens and its environment, and
    // runs the workers, this thread being the first; returns when every
    // worker has run out of work after stop(), or when the stop timed out.
    void run();
    // Any thread: stops accepting, lets the requests in flight finish (for at
    // most kShutdownTimeout), then lets the workers run out of work, or stops
    // them when the time is up.
    void stop();

    // After run(): stops the heavy work, waiting for a job in progress for at
    // most a short grace; false when one still runs, and the process should
    // exit without waiting for it.
    bool stopHeavyWork();

    static constexpr std::chrono::seconds kShutdownTimeout{10};

private:
    struct Worker {
        std::unique_ptr<boost::asio::io_context> context;
        std::unique_ptr<boost::asio::executor_work_guard<Executor>> idle;
    };

    void start();
    void beginStop();

    std::vector<Worker> workers_;  // first: destroyed last, after everything that uses them
    std::shared_ptr<HostState> state_;
    std::vector<std::shared_ptr<Listener>> listeners_;
    Timer shutdownTimer_;
    bool stopping_ = false;  // on the first worker
};

}  // namespace tessaline::host
