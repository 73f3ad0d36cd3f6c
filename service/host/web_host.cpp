/*
 * Runs the server on a set of workers, each an io_context with a single thread. The constructor
 * makes the contexts and opens a listener for each address, so a port that cannot be had fails
 * there, before start() has the listeners begin. run() lends the calling thread to the first
 * worker and returns once the workers have ended. Stopping is handed to that same first worker,
 * which also carries the shutdown timer, so a stop needs no lock.
 */
#include "service/host/web_host.h"

#include <sched.h>

#include <stdexcept>
#include <thread>

#include <boost/asio/post.hpp>

#include "service/host/listener.h"
#include "service/host/process.h"
#include "service/host/session.h"

namespace tessaline::host {
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

std::string endpointUrl(const tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    return "http://" + (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" +
           std::to_string(endpoint.port());
}

bool addressFamilyMissing(const boost::system::error_code& ec) {
    return ec == net::error::address_family_not_supported || ec == boost::system::errc::address_not_available;
}

}  // namespace

unsigned workerThreadCount() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // Counts the CPUs this process may run on, not those of the machine: pinned to 2 of 16, it
    // gives 2. The fallback below may report 0 for unknown, hence its minimum of 1.
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&cpus));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// The pointers stay valid when the vector of workers is moved, since each context lives on the
// heap, but not beyond the workers themselves.
std::vector<net::io_context*> contextsOf(const auto& workers) {
    std::vector<net::io_context*> contexts;
    for (const auto& worker : workers) contexts.push_back(worker.context.get());
    return contexts;
}

}  // namespace

WebHost::WebHost(HostSettings settings, std::shared_ptr<spdlog::logger> logger, unsigned threads)
    : workers_([threads] {
          // A count of 0 still makes one worker, which front() relies on here and in run() and
          // stop().
          std::vector<Worker> workers(std::max(1u, threads));
          for (Worker& worker : workers) {
              // One thread runs each: the scheduler may skip its locking where that allows.
              worker.context = std::make_unique<net::io_context>(1);
              // Keeps the context's run from returning while it has nothing to do; beginStop()
              // drops it.
              worker.idle = std::make_unique<net::executor_work_guard<Executor>>(worker.context->get_executor());
              // The io_context's reactor and its descriptors, made now: made at
              // its first connection, they could fail for want of descriptors.
              const Socket reactorNow(*worker.context);
          }
          return workers;
      }()),
      state_(std::make_shared<HostState>(std::move(settings), std::move(logger))),
      shutdownTimer_(workers_.front().context->get_executor()) {
    const std::vector<net::io_context*> contexts = contextsOf(workers_);
    for (const ListenUrl& url : state_->settings.urls) {
        const bool localhost = url.host == "localhost";
        std::vector<net::ip::address> addresses;
        if (localhost) {
            // IPv4 comes first, so with port 0 the system picks, say, 40001 for it and IPv6 then
            // asks for 40001 too.
            addresses = {net::ip::address_v4::loopback(), net::ip::address_v6::loopback()};
        } else {
            // No name is looked up: a host other than localhost must be an IP literal, and
            // make_address throws for anything else, outside the try below.
            addresses = {net::ip::make_address(url.host)};
        }
        unsigned short port = url.port;
        for (const auto& address : addresses) {
            const tcp::endpoint endpoint(address, port);
            try {
                listeners_.push_back(std::make_shared<Listener>(contexts, endpoint, state_));
                port = listeners_.back()->localEndpoint().port();  // localhost:0 takes one port for both
            } catch (const boost::system::system_error& e) {
                // Only the IPv6 half of localhost may be absent. A port in use on ::1, or any
                // failure on IPv4, still ends the construction.
                if (localhost && address.is_v6() && addressFamilyMissing(e.code())) {
                    state_->logger->warn("IPv6 loopback is not available; {} listens on IPv4 only", url.text);
                    continue;
                }
                const std::string reason =
                    e.code() == net::error::address_in_use ? "address already in use" : e.code().message();
                throw std::runtime_error("cannot listen on " + endpointUrl(endpoint) + " (from urls entry \"" +
                                         url.text + "\"): " + reason);
            }
        }
    }
}

// Sessions that outlive the host (after a timed-out stop) must not call back.
// The heavy-work pool ends first, so that no session ends on one of its threads.
WebHost::~WebHost() {
    state_->heavy.shutdown();
    state_->sessions.forgetOnEmpty();
}

void WebHost::use(Step step) { state_->router.use(std::move(step)); }

void WebHost::mapGet(std::string path, Endpoint endpoint) {
    state_->router.mapGet(std::move(path), std::move(endpoint));
}

void WebHost::start() {
    for (const auto& listener : listeners_) {
        state_->logger->info("listening on {}", endpointUrl(listener->localEndpoint()));
        listener->start();
    }
    state_->logger->info("environment: {}", state_->settings.environment);
    state_->logger->info("heavy requests: {} threads, a budget of {} MB", state_->heavy.threads(),
                         state_->heavy.budget().limit() >> 20);
    state_->logger->info("started; stop with Ctrl+C or SIGTERM");
}

void WebHost::run() {
    start();
    std::vector<std::jthread> threads;
    // Starts at 1 because the calling thread runs worker 0; a single worker makes no thread here.
    for (std::size_t i = 1; i < workers_.size(); ++i) {
        threads.emplace_back([this, context = workers_[i].context.get()] { runWorker(*context, *state_->logger); });
    }
    runWorker(*workers_.front().context, *state_->logger);
    threads.clear();  // joins
}

bool WebHost::stopHeavyWork() {
    constexpr std::chrono::milliseconds kHeavyWorkGrace{200};
    return state_->heavy.stopWithin(kHeavyWorkGrace);
}

void WebHost::stop() {
    // Only queues the stop, so it returns before anything has stopped; called before run(), it
    // takes effect once the first worker runs.
    net::post(workers_.front().context->get_executor(), [this] { beginStop(); });
}

void WebHost::beginStop() {
    // A repeated stop changes nothing, so it cannot extend the timeout already running.
    if (stopping_) return;
    stopping_ = true;
    state_->logger->info("stopping");
    for (const auto& listener : listeners_) listener->stop();
    // From now on a worker ends when its last connection has.
    for (Worker& worker : workers_) worker.idle.reset();
    // Armed before the sessions are told to stop, so that the cancel below finds a wait to end.
    // While pending, the wait also keeps the first worker running without its guard.
    shutdownTimer_.expires_after(kShutdownTimeout);
    shutdownTimer_.async_wait([this](boost::system::error_code ec) {
        if (ec) return;  // every session ended in time
        state_->logger->warn("requests still running after {} s; stopping without them", kShutdownTimeout.count());
        for (Worker& worker : workers_) worker.context->stop();
    });
    // Heavy work in flight belongs to its sessions: it finishes within the stop timeout.
    state_->sessions.shutdownAll([this] {
        state_->logger->debug("heavy-work budget in use at stop: {} bytes", state_->heavy.budget().inUse());
        // A timer must not be used from two threads at once, so the cancel goes to the worker that
        // runs it, whichever thread this callback is on.
        net::post(workers_.front().context->get_executor(), [this] { shutdownTimer_.cancel(); });
    });
}

}  // namespace tessaline::host
