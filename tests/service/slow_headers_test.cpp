// The header timeout against clients that trickle bytes fast: a byte that
// arrives just as the timeout fires must not let the connection outlive it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/support/server_process.h"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Returns a connected blocking socket to the loopback address, which the caller must close, or -1
// when the socket cannot be made or the connection is refused.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Many clients send a header byte every 2 ms, so that bytes keep arriving at
// the moment the 500 ms timeout fires. Every connection is cut with 408
// within the timeout and a margin; none is left waiting.
TEST(SlowHeaders, TimeoutCutsClientsThatKeepSending) {
    constexpr int kClients = 100;
    constexpr int kRounds = 4;
    constexpr auto kTimeout = 500ms;
    constexpr auto kMargin = 1500ms;
    // The 0.5 seconds given to the server here is kTimeout in another form; change both together,
    // or the lateness limit measures the wrong timeout.
    ServerProcess server({.environment = {{"TESSALINE_Host__RequestHeadersTimeoutSeconds", "0.5"}}});
    ASSERT_TRUE(server.listening()) << server.output();

    struct Client {
        int fd = -1;
        int round = 0;
        Clock::time_point opened;
        std::string received;
    };
    std::vector<Client> clients(kClients);
    int cut408 = 0, cutOther = 0, late = 0;
    std::string otherSample;
    // Starts one round for a client. The head stops inside the X-Slow value, without the blank
    // line that ends the headers, so the request stays unfinished and each later byte merely
    // lengthens that value. The clock starts before the first byte is sent.
    const auto open = [&](Client& c) {
        c.fd = connectTo(server.port());
        ASSERT_GE(c.fd, 0);
        ::fcntl(c.fd, F_SETFL, O_NONBLOCK);
        c.opened = Clock::now();
        c.received.clear();
        const std::string head = "GET /tessaline-qrcode HTTP/1.1\r\nHost: a\r\nX-Slow: ";
        ASSERT_EQ(::send(c.fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    };
    for (Client& c : clients) open(c);

    // Four rounds of 500 + 1500 ms give 8 seconds for the whole run. The clients run side by side,
    // so their number does not enter into it.
    const auto deadline = Clock::now() + kRounds * (kTimeout + kMargin);
    while (Clock::now() < deadline) {
        // Rebuilt on each pass because reopening a client changes its descriptor. Both lists grow
        // together, so polls[i] belongs to owners[i]; the pointers hold because clients is never
        // resized.
        std::vector<pollfd> polls;
        std::vector<Client*> owners;
        for (Client& c : clients) {
            if (c.fd < 0) continue;
            polls.push_back({c.fd, POLLIN, 0});
            owners.push_back(&c);
        }
        if (polls.empty()) break;
        ::poll(polls.data(), polls.size(), 2);
        const auto now = Clock::now();
        for (std::size_t i = 0; i < polls.size(); ++i) {
            Client& c = *owners[i];
            // No event means that the server has neither answered nor closed, so the client
            // trickles one more header byte.
            if (polls[i].revents == 0) {
                ::send(c.fd, "a", 1, MSG_NOSIGNAL);
                // A client still open after 2000 ms counts as late and is not reopened, so its
                // remaining rounds are missing from cut408 as well.
                if (now - c.opened > kTimeout + kMargin) {
                    ++late;
                    ::close(c.fd);
                    c.fd = -1;
                }
                continue;
            }
            char buffer[512];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            // An answer alone does not end the round: it is collected here, and judged once the
            // server has closed the connection too.
            if (n > 0) {
                c.received.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            ::close(c.fd);
            c.fd = -1;
            if (c.received.starts_with("HTTP/1.1 408 ")) {
                ++cut408;
            } else {
                ++cutOther;
                otherSample = c.received.substr(0, 60);
            }
            // After its fourth cut a client keeps fd at -1 and drops out of polling; when all have
            // done so, the loop ends early.
            if (++c.round < kRounds) open(c);
        }
    }
    for (Client& c : clients) {
        if (c.fd >= 0) ::close(c.fd);
    }
    EXPECT_EQ(late, 0) << "connections still open " << (kTimeout + kMargin).count() << " ms after their first byte";
    EXPECT_EQ(cutOther, 0) << otherSample;
    // 100 clients cut 4 times each make 400, which also shows that no round was lost on the way.
    EXPECT_EQ(cut408, kClients * kRounds);
}

}  // namespace
}  // namespace tessaline::testing
