// The log against a standard output that fails: the real binary with its
// stdout a pipe whose reader has gone or never reads. Serving and the stop
// must not wait for the log.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/service/support/http_client.h"
#include "tests/service/support/server_process.h"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// Each is answered 500 and logged as a failure: a negative quiet zone.
constexpr std::string_view kFailingRequest = "GET /tessaline-qrcode?Q=-1 HTTP/1.1\r\nHost: a\r\n";
constexpr std::string_view kFailureLine = "request GET /tessaline-qrcode failed: ";
constexpr std::string_view kGoodRequest =
    "GET /tessaline-qrcode?I=SVG HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
// The host's stop bound, and a margin for a loaded machine and the sanitizers.
constexpr auto kStopBound = 10s + 3s;
constexpr auto kPrompt = 2s;

std::size_t countOf(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Sends count failing requests on 8 connections at once, pipelined in batches
// of 125 per connection; returns how many were answered 500 in time.
int sendFailing(int port, int count) {
    constexpr int kConnections = 8;
    constexpr int kBatch = 125;
    std::string batch;
    for (int i = 1; i < kBatch; ++i) batch.append(kFailingRequest).append("\r\n");
    batch.append(kFailingRequest).append("Connection: close\r\n\r\n");
    std::vector<std::future<int>> senders;
    for (int c = 0; c < kConnections; ++c) {
        senders.push_back(std::async(std::launch::async, [&batch, port, batches = count / kBatch / kConnections] {
            int answered = 0;
            for (int b = 0; b < batches; ++b) {
                RawConnection connection(port);
                if (!connection.connected() || !connection.send(batch)) break;
                const std::string answers = connection.receive(5s);
                answered += static_cast<int>(countOf(answers, "HTTP/1.1 500 "));
                if (!connection.closed()) break;  // the server has stopped answering
            }
            return answered;
        }));
    }
    int answered = 0;
    for (auto& sender : senders) answered += sender.get();
    return answered;
}

// New connections, one after another so that each worker takes some: each
// answered 200 within kPrompt.
void expectPromptAnswers(const ServerProcess& server, const std::string& label) {
    for (int i = 0; i < 32; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        const std::string answer = exchangeRaw(server.port(), kGoodRequest, kPrompt + 1s);
        const auto took = std::chrono::steady_clock::now() - begin;
        ASSERT_EQ(rawStatus(answer), 200) << label << ", connection " << i;
        ASSERT_LT(took, kPrompt) << label << ", connection " << i;
    }
}

// The reader gone or never reading, more log lines than a pipe holds: every
// request is answered, new clients promptly, and SIGTERM ends the process
// with 0 within the stop bound.
TEST(Log, AFailingStdoutNeitherEndsNorFreezesTheService) {
    struct Case {
        const char* label;
        bool closeReader;
        int requests;  // of about 110 bytes of log each; a pipe holds 64 KiB
    };
    const Case cases[] = {
        {"reader gone", true, 1000},
        {"reader stalled", false, 4000},
    };
    for (const Case& c : cases) {
        ServerProcess server({.stdoutPipe = true});
        ASSERT_TRUE(server.listening()) << c.label << "\n" << server.output();
        if (c.closeReader) server.closeStdout();

        EXPECT_EQ(sendFailing(server.port(), c.requests), c.requests) << c.label;
        expectPromptAnswers(server, c.label);

        const auto begin = std::chrono::steady_clock::now();
        server.signal(SIGTERM);
        EXPECT_EQ(server.waitForExit(kStopBound), std::optional<int>(0)) << c.label << "\n" << server.output();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, kStopBound) << c.label;
    }
}

// Lines beyond what the log holds are dropped and counted; the count is
// logged once the reader takes the log again, and every failure is either
// in the log or in that count. "stopped" is still the last line.
TEST(Log, DroppedLinesAreCountedOnceTheReaderIsBack) {
    constexpr int kRequests = 6000;  // more than the log and the pipe hold together
    ServerProcess server({.stdoutPipe = true});
    ASSERT_TRUE(server.listening()) << server.output();

    ASSERT_EQ(sendFailing(server.port(), kRequests), kRequests);
    std::string log = server.readStdout(10s, " dropped\n");
    server.signal(SIGTERM);
    log = server.readStdout(kStopBound);  // to the end: the process has closed its stdout
    ASSERT_EQ(server.waitForExit(5s), std::optional<int>(0)) << server.output();

    // "<count> log lines dropped", or "1 log line dropped", at a line's end.
    std::size_t dropped = 0;
    for (auto at = log.find(" log line"); at != std::string::npos; at = log.find(" log line", at + 1)) {
        const auto from = log.find_last_of(' ', at - 1) + 1;
        dropped += std::stoul(log.substr(from, at - from));
    }
    EXPECT_GT(dropped, 0u) << log.substr(log.size() - std::min<std::size_t>(log.size(), 2000));
    EXPECT_EQ(countOf(log, kFailureLine) + dropped, static_cast<std::size_t>(kRequests));
    EXPECT_TRUE(log.ends_with(" stopped\n")) << log.substr(log.size() - std::min<std::size_t>(log.size(), 500));
}

}  // namespace
}  // namespace tessaline::testing
