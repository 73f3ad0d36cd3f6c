// Heavy requests against the real binary, with clients that behave badly:
// what the budget admits and refuses, and how it comes back when a client
// leaves, never reads or reads slowly.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/support/http_client.h"
#include "tests/service/support/server_process.h"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A 1-bit BMP of 16,280 pixels a side: some 33 MB, written from the budget.
const std::string kLargeBmp = "/tessaline-qrcode?D=hello&V=40&X=88&Q=4&I=BMP";

std::string get(const std::string& target, const std::string& method = "GET") {
    return method + " " + target + " HTTP/1.1\r\nHost: a\r\n" + (method == "POST" ? "Content-Length: 0\r\n" : "") +
           "\r\n";
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A client on a socket of its own: reads as it is told, or not at all.
class Client {
public:
    // receiveBuffer: the socket's receive buffer, so that a slow reader is
    // not helped by a large one.
    explicit Client(int port, int receiveBuffer = 0) : fd_(connectToLoopback(port, receiveBuffer)) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    void close() {
        ::close(fd_);
        fd_ = -1;
    }

    // One answer: its status and head, and how many of its body bytes came,
    // read at most bytesPerSecond (0: as fast as they come) until timeout.
    struct Answer {
        int status = 0;
        std::string head;
        std::size_t bodyBytes = 0;
        std::size_t contentLength = 0;
        bool closed = false;
    };
    // headOnly: stop once the head has come, leaving the body unread.
    Answer read(std::chrono::milliseconds timeout, std::size_t bytesPerSecond = 0, bool headOnly = false) {
        Answer answer;
        std::string received;
        const auto deadline = Clock::now() + timeout;
        const auto start = Clock::now();
        std::size_t total = 0;
        std::vector<char> chunk(headOnly ? 256 : 64 * 1024);
        while (Clock::now() < deadline) {
            if (!answer.head.empty() && (headOnly || answer.bodyBytes >= answer.contentLength)) break;
            std::size_t want = chunk.size();
            if (bytesPerSecond > 0) {
                // Keep to the rate: take only what is due by now.
                const auto due = static_cast<std::size_t>(secondsSince(start) * static_cast<double>(bytesPerSecond));
                if (due <= total) {
                    std::this_thread::sleep_for(20ms);
                    continue;
                }
                want = std::min(want, due - total);
            }
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            const ssize_t got = ::recv(fd_, chunk.data(), want, 0);
            if (got <= 0) {
                answer.closed = true;
                break;
            }
            total += static_cast<std::size_t>(got);
            if (answer.head.empty()) {
                received.append(chunk.data(), static_cast<std::size_t>(got));
                const auto end = received.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                answer.head = received.substr(0, end + 4);
                answer.status = rawStatus(answer.head);
                const auto length = answer.head.find("Content-Length: ");
                if (length != std::string::npos) answer.contentLength = std::stoul(answer.head.substr(length + 16));
                answer.bodyBytes = received.size() - end - 4;
            } else {
                answer.bodyBytes += static_cast<std::size_t>(got);
            }
        }
        return answer;
    }

private:
    int fd_;
};

ServerOptions withBudget(int megabytes, std::vector<std::string> more = {}) {
    ServerOptions options;
    options.args = {"--Host:HeavyWorkMemoryMegabytes=" + std::to_string(megabytes)};
    options.args.insert(options.args.end(), more.begin(), more.end());
    return options;
}

// A symbol whose answer needs more than the whole budget can never be made:
// it fails at once, as the other bounds of a symbol do, and it does not
// count as the budget being taken.
TEST(HeavyClients, BeyondTheWholeBudgetFailsAtOnce) {
    ServerProcess server(withBudget(64, {"--environment", "Development"}));
    ASSERT_TRUE(server.listening()) << server.output();
    const std::string beyond = "/tessaline-qrcode?D=hello&V=40&X=88&Q=4&I=JPG&O=90";
    const std::string fitting = "/tessaline-qrcode?D=hello&V=40&X=20&I=GIF";
    for (int round = 0; round < 3; ++round) {
        const HttpResponse failed = testing::get(server.url(beyond));
        EXPECT_EQ(failed.status, 500);
        EXPECT_FALSE(failed.header("Retry-After"));
        EXPECT_NE(failed.text().find("beyond the whole heavy-work budget of 64 MB"), std::string::npos)
            << failed.text();
        EXPECT_EQ(testing::get(server.url(fitting)).status, 200);
    }
    const std::string log = server.output();
    EXPECT_NE(log.find("beyond the whole heavy-work budget of 64 MB"), std::string::npos) << log;
    EXPECT_EQ(log.find("refused with 503"), std::string::npos) << log;
    EXPECT_EQ(log.find("until the budget has room"), std::string::npos) << log;
}

// A client that never reads holds its answer's budget only until it has
// taken nothing for 10 s. Meanwhile a GET of the route waits for the budget,
// and every other method gets what it always gets.
TEST(HeavyClients, ANeverReadingClientGivesTheBudgetBack) {
    ServerProcess server(withBudget(64, {"--Logging:LogLevel:Default=Debug"}));
    ASSERT_TRUE(server.listening()) << server.output();
    Client stalled(server.port());
    ASSERT_TRUE(stalled.send(get(kLargeBmp)));
    const auto held = Clock::now();
    // Admitted first, before any other client asks: its answer has begun.
    ASSERT_EQ(stalled.read(20s, 0, true).status, 200) << server.output();

    std::optional<Client::Answer> busy;
    for (int i = 0; i < 100 && !busy; ++i) {
        Client other(server.port());
        other.send(get(kLargeBmp));
        if (const auto answer = other.read(5s); answer.status == 503) busy = answer;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(busy) << server.output();
    EXPECT_NE(busy->head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << busy->head;
    for (const char* method : {"HEAD", "POST", "DELETE"}) {
        Client other(server.port());
        other.send(get(kLargeBmp, method));
        const auto start = Clock::now();
        EXPECT_EQ(other.read(5s).status, 405) << method;
        EXPECT_LT(secondsSince(start), 2.0) << method;  // no pause after it either
    }
    EXPECT_EQ(testing::get(server.url("/other")).status, 404);
    EXPECT_TRUE(server.waitForOutput("refused with 503: the heavy-work budget is taken (client 127.0.0.1", 1s))
        << server.output();

    // Back within the stall bound: 10 s after its last progress, and well before the old 60 s.
    std::optional<double> admittedAfter;
    while (!admittedAfter && secondsSince(held) < 30) {
        Client again(server.port());
        again.send(get(kLargeBmp));
        const auto answer = again.read(20s);
        if (answer.status == 200 && answer.bodyBytes == answer.contentLength) admittedAfter = secondsSince(held);
        if (answer.status == 503) std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(admittedAfter) << server.output();
    std::cout << "the budget came back " << *admittedAfter << " s after the never-reading client asked\n";
    EXPECT_GE(*admittedAfter, 9.0);
    EXPECT_LT(*admittedAfter, 25.0);
}

// A client that takes a large answer steadily, if slowly, gets all of it,
// however long that takes.
TEST(HeavyClients, ASteadySlowReaderGetsTheWholeAnswer) {
    ServerProcess server(withBudget(256));
    ASSERT_TRUE(server.listening()) << server.output();
    Client reader(server.port(), 64 * 1024);
    ASSERT_TRUE(reader.send(get(kLargeBmp)));
    const auto start = Clock::now();
    const auto answer = reader.read(150s, 500 * 1024);
    EXPECT_EQ(answer.status, 200);
    EXPECT_GT(answer.contentLength, 30u * 1000 * 1000);
    EXPECT_EQ(answer.bodyBytes, answer.contentLength) << "after " << secondsSince(start) << " s";
    EXPECT_GT(secondsSince(start), 60.0);  // beyond what a bound on the whole answer would allow
    std::cout << "a slow reader got " << answer.bodyBytes << " of " << answer.contentLength << " bytes in "
              << secondsSince(start) << " s\n";
}

// Clients that ask and leave at once give their places in the queue back:
// the next client waits for the one job that had started, not for all.
TEST(HeavyClients, AbandonedRequestsFreeTheirPlaces) {
    ServerProcess server(withBudget(1024, {"--Host:HeavyWorkThreads=1"}));
    ASSERT_TRUE(server.listening()) << server.output();
    const std::string gif = "/tessaline-qrcode?D=hello&V=40&X=40&Q=4&I=GIF";
    const auto timed = [&] {
        Client client(server.port());
        client.send(get(gif));
        const auto start = Clock::now();
        const auto answer = client.read(120s);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.bodyBytes, answer.contentLength);
        return secondsSince(start);
    };
    const double alone = std::min(timed(), timed());
    std::vector<std::unique_ptr<Client>> leaving;
    for (int i = 0; i < 10; ++i) {
        leaving.push_back(std::make_unique<Client>(server.port()));
        leaving.back()->send(get(gif));
    }
    std::this_thread::sleep_for(100ms);  // queued
    for (auto& client : leaving) client->close();
    const double next = timed();
    std::cout << "after ten abandoned requests: " << next << " s, one alone " << alone << " s\n";
    // At most the started job and its own; all eleven would be 11 times one.
    EXPECT_LT(next, 5.0 * alone) << "one alone: " << alone << " s";
}

// The stop keeps its bound with a symbol still being made: the process exits
// when the stop's 10 s are up, abandoning the job rather than waiting for it.
TEST(HeavyClients, StopKeepsItsBoundWithAJobRunning) {
    ServerProcess server(withBudget(1024, {"--Host:HeavyWorkThreads=1"}));
    ASSERT_TRUE(server.listening()) << server.output();
    const std::string gif = "/tessaline-qrcode?D=hello&V=40&X=88&Q=4&I=GIF";
    std::vector<std::unique_ptr<Client>> waiting;
    std::vector<std::future<Client::Answer>> answers;
    for (int i = 0; i < 24; ++i) {  // more work than the stop's 10 s hold
        waiting.push_back(std::make_unique<Client>(server.port()));
        waiting.back()->send(get(gif));
        answers.push_back(
            std::async(std::launch::async, [client = waiting.back().get()] { return client->read(30s); }));
    }
    std::this_thread::sleep_for(500ms);
    const auto stop = Clock::now();
    server.signal(SIGTERM);
    const auto exit = server.waitForExit(20s);
    const double took = secondsSince(stop);
    EXPECT_EQ(exit, std::optional<int>(0));
    std::cout << "exit " << took << " s after SIGTERM with heavy work running\n";
    EXPECT_GT(took, 9.5);   // the requests in flight had their time
    EXPECT_LT(took, 11.2);  // and the stop its bound
    EXPECT_NE(server.output().find("stopped"), std::string::npos) << server.output();
    for (auto& answer : answers) {
        const auto got = answer.get();
        EXPECT_TRUE(got.status == 0 || got.status == 200 || got.status == 503) << got.head;
    }
}

// A request that has begun behind the pause after a 503 is answered at the
// stop, whether its bytes came with the refused request or after it.
TEST(HeavyClients, RequestBehindAPauseIsAnsweredAtTheStop) {
    for (const bool together : {true, false}) {
        ServerProcess server(withBudget(64));
        ASSERT_TRUE(server.listening()) << server.output();
        Client stalled(server.port());
        ASSERT_TRUE(stalled.send(get(kLargeBmp)));
        ASSERT_EQ(stalled.read(20s, 0, true).status, 200) << server.output();
        std::unique_ptr<Client> refused;
        for (int i = 0; i < 100 && !refused; ++i) {
            auto client = std::make_unique<Client>(server.port());
            client->send(get(kLargeBmp) + (together ? get("/other") : ""));
            if (client->read(5s).status == 503) refused = std::move(client);
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(refused) << server.output();
        if (!together) {
            ASSERT_TRUE(refused->send(get("/other")));
        }
        std::this_thread::sleep_for(100ms);
        server.signal(SIGTERM);
        const auto answer = refused->read(5s);
        EXPECT_EQ(answer.status, 404) << (together ? "sent with the refused request" : "sent after the 503");
        EXPECT_NE(answer.head.find("\r\nConnection: close\r\n"), std::string::npos) << answer.head;
        stalled.close();  // its answer would hold the stop for its 10 s
        EXPECT_EQ(server.waitForExit(15s), std::optional<int>(0));
    }
}

}  // namespace
}  // namespace tessaline::testing
