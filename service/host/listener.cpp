#include "service/host/listener.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "service/host/session.h"

namespace tessaline::host {
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
// After a failed accept (out of descriptors, for instance), wait before the next.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
// While accepting keeps failing, one warning this often, with the count.
constexpr auto kAcceptWarningInterval = std::chrono::seconds(10);
// A full listen queue at most in one turn, so that a flood of connects does
// not hold the acceptor's worker.
constexpr int kMaxAcceptsPerTurn = net::socket_base::max_listen_connections;
}  // namespace

Listener::Listener(std::vector<net::io_context*> workers, const tcp::endpoint& endpoint,
                   std::shared_ptr<HostState> host)
    : workers_(std::move(workers)),
      acceptor_(workers_.front()->get_executor()),
      retryTimer_(acceptor_.get_executor()),
      host_(std::move(host)) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    if (endpoint.address().is_v6()) acceptor_.set_option(net::ip::v6_only(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(net::socket_base::max_listen_connections);
    acceptor_.non_blocking(true);  // for accept_waiting; the async accept is not affected
}

void Listener::start() {
    // shared_from_this needs an owning shared_ptr, so this cannot move into the constructor.
    net::post(acceptor_.get_executor(), [self = shared_from_this()] { self->do_accept(); });
}

void Listener::stop() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->acceptor_.close(ignored);
        self->retryTimer_.cancel();
    });
}

void Listener::do_accept() {
    // The socket belongs to the next worker's io_context: its session runs there.
    net::io_context& worker = *workers_[next_];
    next_ = (next_ + 1) % workers_.size();
    acceptor_.async_accept(worker, [self = shared_from_this()](boost::system::error_code ec, Socket socket) {
        self->on_accept(ec, std::move(socket));
    });
}

// The connections already in the listen queue are taken now rather than one
// per turn: the acceptor's turn comes once per round over every busy
// connection of its worker, and a request sent on a connection not yet
// accepted waits for that.
void Listener::accept_waiting() {
    for (int taken = 0; taken < kMaxAcceptsPerTurn; ++taken) {
        boost::system::error_code ec;
        Socket socket = acceptor_.accept(*workers_[next_], ec);
        if (ec) return;  // none left; a lasting failure shows on the next async accept
        next_ = (next_ + 1) % workers_.size();
        std::make_shared<Session>(std::move(socket), host_)->start();
    }
}

void Listener::on_accept(boost::system::error_code ec, Socket socket) {
    if (!acceptor_.is_open()) return;
    if (ec) {
        const auto now = std::chrono::steady_clock::now();
        ++failures_;
        ++unreported_;
        if (failures_ == 1) {
            host_->logger->warn("accepting a connection failed: {}; retrying every {} ms", ec.message(),
                                kAcceptRetryDelay.count());
            lastWarning_ = now;
            unreported_ = 0;
        } else if (now - lastWarning_ >= kAcceptWarningInterval) {
            host_->logger->warn("accepting a connection failed {} more times in the last {} s: {}", unreported_,
                                std::chrono::duration_cast<std::chrono::seconds>(now - lastWarning_).count(),
                                ec.message());
            lastWarning_ = now;
            unreported_ = 0;
        }
        retryTimer_.expires_after(kAcceptRetryDelay);
        retryTimer_.async_wait([self = shared_from_this()](boost::system::error_code waited) {
            if (!waited && self->acceptor_.is_open()) self->do_accept();
        });
        return;
    }
    if (failures_ > 0) {
        host_->logger->info("accepting connections again after {} failed attempts", failures_);
        failures_ = 0;
        unreported_ = 0;
    }
    std::make_shared<Session>(std::move(socket), host_)->start();
    accept_waiting();
    do_accept();
}

}  // namespace tessaline::host
