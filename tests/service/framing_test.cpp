// Message framing against hostile clients: exact bytes over raw sockets to
// the real binary. Each case checks the answers, that the connection closes
// when it should, and that the server goes on serving.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/host/request_checks.h"
#include "tests/service/support/http_client.h"
#include "tests/service/support/server_process.h"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// A request that closes the connection after its answer, 404.
const std::string kNext = "GET /other HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
const std::string kChunked = "GET /other HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";

// The statuses of the answers in raw, in order.
std::vector<int> statuses(std::string_view raw) {
    std::vector<int> found;
    for (auto at = raw.find("HTTP/1."); at != std::string_view::npos; at = raw.find("HTTP/1.", at + 1)) {
        found.push_back(rawStatus(raw.substr(at)));
    }
    return found;
}

struct Exchange {
    std::string received;
    bool closed = false;
};

// Sends bytes while reading, so that an answer given before the server stops
// reading is not lost, until the server closes or timeout passes.
Exchange exchange(int port, const std::string& bytes, std::chrono::milliseconds timeout = 10s) {
    RawConnection connection(port);
    if (!connection.connected()) return {};
    auto sending = std::async(std::launch::async, [&] { connection.send(bytes); });
    Exchange result;
    result.received = connection.receive(timeout);
    result.closed = connection.closed();
    sending.get();
    return result;
}

bool running(ServerProcess& server) { return !server.waitForExit(0ms).has_value(); }

std::string fields(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "X-" + std::to_string(i) + ": v\r\n";
    return text;
}

// The answers to each request, which all end with a closed connection: a
// refusal closes it, and a request that keeps it open is followed by kNext.
TEST(Framing, HostileFramingIsRefusedAndTheServerKeepsServing) {
    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();
    struct Case {
        const char* label;
        std::string bytes;
        std::vector<int> statuses;
    };
    std::string tinyChunks;
    for (int i = 0; i < 150'000; ++i) tinyChunks += "1;a=b\r\nx\r\n";
    std::string halfMiB;
    for (int i = 0; i < 128; ++i) halfMiB += "1000\r\n" + std::string(0x1000, 'b') + "\r\n";
    const Case cases[] = {
        // A field of 64 KiB in the trailers: the parser's field store would throw.
        {"trailer value of 65,534 bytes", kChunked + "0\r\nX: " + std::string(65534, 'v') + "\r\n\r\n" + kNext, {431}},
        {"trailer name of 65,534 bytes", kChunked + "0\r\n" + std::string(65534, 'X') + ": v\r\n\r\n" + kNext, {431}},
        // Trailers: held to the header's limits, never taken as header fields.
        {"5,000 trailer fields", kChunked + "0\r\n" + fields(5000) + "\r\n" + kNext, {431}},
        {"trailer fields beyond 32 KiB with the header's",
         kChunked + "0\r\nX-A: " + std::string(33 * 1024, 'v') + "\r\n\r\n",
         {431}},
        {"unfinished trailer", kChunked + "0\r\nX: " + std::string(100 * 1024, 'v'), {431}},
        {"unfinished chunk extension", kChunked + "1;a=" + std::string(100 * 1024, 'v'), {413}},
        {"chunk lines count toward the body limit", kChunked + tinyChunks + "0\r\n\r\n" + kNext, {413}},
        {"trailer Connection: close acts on nothing", kChunked + "0\r\nConnection: close\r\n\r\n" + kNext, {404, 404}},
        {"chunks, extensions and trailers within the limits",
         kChunked + "3;name=\"va;lue\"\r\nabc\r\n" + halfMiB + "0;last\r\nX-Check: 1\r\nX-Other: 2\r\n\r\n" + kNext,
         {404, 404}},
        // Transfer codings: chunked last or nothing is known of the length.
        {"identity hides a request in its body",
         "GET /other HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity\r\n\r\nGET /other HTTP/1.1\r\nHost: a\r\n\r\n",
         {400}},
        {"gzip", "GET /other HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n" + kNext, {400}},
        {"xchunked", "GET /other HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: xchunked\r\n\r\n" + kNext, {400}},
        {"chunked, identity",
         "GET /other HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n" + kNext,
         {400}},
        {"chunked, gzip",
         "GET /other HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n" + kNext,
         {400}},
        {"chunked twice",
         "GET /other HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n" + kNext,
         {400}},
        {"xchunked with Content-Length",
         "GET /other HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: xchunked\r\nContent-Length: 3\r\n\r\nabc" + kNext,
         {400}},
        {"a coding the host does not know",
         "GET /other HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         {501}},
        {"obs-fold in a header", "GET /other HTTP/1.1\r\nHost: a\r\nX-Folded: a\r\n b\r\n\r\n" + kNext, {400}},
        {"obs-fold in a trailer", kChunked + "0\r\nX-Folded: a\r\n\tb\r\n\r\n" + kNext, {400}},
        // Connection: every line counts; HTTP/1.0 with a transfer coding closes.
        {"HTTP/1.0 chunked closes",
         "GET /other HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kNext,
         {404}},
        {"close in a second Connection line",
         "GET /other HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n" + kNext,
         {404}},
        {"HTTP/1.0 keep-alive, close", "GET /other HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n" + kNext, {404}},
        {"HTTP/1.0 keep-alive", "GET /other HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + kNext, {404, 404}},
        // Host and target.
        {"two Host lines", "GET /other HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n" + kNext, {400}},
        {"a Host list", "GET /other HTTP/1.1\r\nHost: a.example, b.example\r\n\r\n" + kNext, {400}},
        {"a space in Host", "GET /other HTTP/1.1\r\nHost: a b\r\n\r\n" + kNext, {400}},
        {"a delimiter in Host", "GET /other HTTP/1.1\r\nHost: a/b\r\n\r\n" + kNext, {400}},
        {"user info in Host", "GET /other HTTP/1.1\r\nHost: user@a\r\n\r\n" + kNext, {400}},
        {"Host with address and port", "GET /other HTTP/1.1\r\nHost: [::1]:5000\r\n\r\n" + kNext, {404, 404}},
        {"a fragment in the target", "GET /other#part HTTP/1.1\r\nHost: a\r\n\r\n" + kNext, {400}},
        {"user info in an absolute target",
         "GET http://user:secret@a/other HTTP/1.1\r\nHost: a\r\n\r\n" + kNext,
         {400}},
        {"no host in an absolute target", "GET http:///other HTTP/1.1\r\nHost: a\r\n\r\n" + kNext, {400}},
        {"one empty line before the request line",
         "\r\nGET /other HTTP/1.1\r\nHost: a\r\n\r\n\r\n" + kNext,
         {404, 404}},
        {"two empty lines before the request line", "\r\n\r\n" + kNext, {400}},
        {"HTTP/2.0", "GET /other HTTP/2.0\r\nHost: a\r\n\r\n" + kNext, {505}},
        {"HTTP/3.0", "GET /other HTTP/3.0\r\nHost: a\r\n\r\n" + kNext, {505}},
        {"the HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", {505}},
        {"HEAD", "HEAD /tessaline-qrcode HTTP/1.1\r\nHost: a\r\n\r\n" + kNext, {405, 404}},
    };
    for (const Case& c : cases) {
        const Exchange answer = exchange(server.port(), c.bytes);
        EXPECT_EQ(statuses(answer.received), c.statuses) << c.label << ": " << answer.received.substr(0, 300);
        EXPECT_TRUE(answer.closed) << c.label;
        if (c.statuses.size() == 1 && c.statuses[0] >= 400 && c.statuses[0] != 404 && c.statuses[0] != 405) {
            EXPECT_NE(answer.received.find("\r\nConnection: close\r\n"), std::string::npos) << c.label;
        }
        ASSERT_TRUE(running(server)) << c.label << "\n" << server.output();
        EXPECT_EQ(get(server.url("/other")).status, 404) << c.label;
    }
}

// Each limit holds at the same byte whether the request comes in one write,
// byte by byte, or in 16 KiB pieces: the limits count the bytes as sent.
TEST(Framing, LimitsHoldHoweverTheBytesArrive) {
    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();
    std::string padded;  // each field padded with whitespace the parser trims
    for (int i = 0; i < 98; ++i) padded += "X:" + std::string(15000, ' ') + "v\r\n";
    std::string kilobyteFields;
    for (int i = 0; i < 45; ++i) kilobyteFields += "X-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
    const auto chunkLine = [](std::size_t extension) {
        return kChunked + "1;x=" + std::string(extension, 'e') + "\r\na\r\n0\r\n\r\n" + kNext;
    };
    struct Case {
        const char* label;
        std::string bytes;
        std::vector<int> statuses;
    };
    const Case cases[] = {
        {"98 fields padded to 1.47 MB", "GET /other HTTP/1.1\r\nHost: a\r\n" + padded + "\r\n" + kNext, {431}},
        {"5,026-byte request line and 45 KB of fields",
         "GET /other?" + std::string(5000, 'q') + " HTTP/1.1\r\nHost: a\r\n" + kilobyteFields + "\r\n" + kNext,
         {431}},
        {"request line of 8 KiB + 1",
         "GET /other?" + std::string(8192 - 19, 'q') + " HTTP/1.1\r\nHost: a\r\n\r\n",
         {414}},
        {"101 fields", "GET /other HTTP/1.1\r\nHost: a\r\n" + fields(100) + "\r\n", {431}},
        {"chunk line of 39 KiB", chunkLine(39 * 1024), {404, 404}},
        {"chunk line of 41 KiB", chunkLine(41 * 1024), {413}},
        {"chunk line of 45 KiB", chunkLine(45 * 1024), {413}},
        {"chunk line of 51 KiB", chunkLine(51 * 1024), {413}},
        {"trailer section of 41 KiB", kChunked + "0\r\nX: " + std::string(41 * 1024, 't') + "\r\n\r\n" + kNext, {431}},
        {"HTTP/1.2 served as 1.1", "GET /other HTTP/1.2\r\nHost: a\r\n\r\n" + kNext, {404, 404}},
        {"HTTP/4.0", "GET /other HTTP/4.0\r\nHost: a\r\n\r\n" + kNext, {505}},
        {"Host port beyond 65535", "GET /other HTTP/1.1\r\nHost: a:99999999999\r\n\r\n" + kNext, {400}},
    };
    struct Way {
        const char* label;
        std::size_t piece;
    };
    const Way ways[] = {{"one write", 0}, {"byte by byte", 1}, {"16 KiB pieces", 16 * 1024}};
    for (const Case& c : cases) {
        for (const Way& way : ways) {
            RawConnection connection(server.port());
            ASSERT_TRUE(connection.connected());
            auto sending = std::async(std::launch::async, [&] {
                if (way.piece == 0) return connection.send(c.bytes);
                // Byte by byte as far as every limit, then faster.
                const std::size_t slow = std::min<std::size_t>(c.bytes.size(), 48 * 1024);
                return connection.sendInPieces(std::string_view(c.bytes).substr(0, slow), way.piece) &&
                       connection.send(std::string_view(c.bytes).substr(slow));
            });
            const std::string received = connection.receive(20s);
            sending.get();
            EXPECT_EQ(statuses(received), c.statuses)
                << c.label << ", " << way.label << ": " << received.substr(0, 200);
            EXPECT_TRUE(connection.closed()) << c.label << ", " << way.label;
        }
        ASSERT_TRUE(running(server)) << c.label << "\n" << server.output();
    }
    // The padded fields as an attacker sends them: each in a write of its own
    // that ends with the first byte of the next, so that the parser could take
    // them one by one.
    const std::string head = "GET /other HTTP/1.1\r\nHost: a\r\n";
    const std::string bytes = head + padded + "\r\n" + kNext;
    const std::size_t field = padded.size() / 98;
    RawConnection connection(server.port());
    auto sending = std::async(std::launch::async, [&] {
        for (std::size_t at = 0; at < bytes.size(); at += field) {
            const std::size_t size = at == 0 ? head.size() + 1 : field;
            if (!connection.sendInPieces(std::string_view(bytes).substr(at, size), size)) return;
            if (at == 0) at = head.size() + 1 - field;
            std::this_thread::sleep_for(1ms);
        }
    });
    const std::string received = connection.receive(20s);
    sending.get();
    EXPECT_EQ(statuses(received), std::vector<int>{431}) << "a padded field to a write: " << received.substr(0, 200);
}

// The host's own refusals are logged at Debug with their reason and the
// client's address, and not at all at the usual level.
TEST(Framing, RefusalsAreLoggedAtDebug) {
    const std::string refused[] = {
        "GET /?" + std::string(9000, 'q') + " HTTP/1.1\r\nHost: a\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(40000, 'v') + "\r\n\r\n",
        "GET / HTTP/3.0\r\nHost: a\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: a b\r\n\r\n",
    };
    const char* expected[] = {
        "refused with 414: a request line over 8 KiB (client 127.0.0.1 port ",
        "refused with 431: header fields over 32 KiB (client 127.0.0.1 port ",
        "refused with 505: HTTP/3.0 (client 127.0.0.1 port ",
        "refused with 400: a malformed Host or target (client 127.0.0.1 port ",
    };
    for (const char* level : {"Debug", "Information"}) {
        ServerProcess server({.args = {std::string("--Logging:LogLevel:Default=") + level}});
        ASSERT_TRUE(server.listening()) << server.output();
        for (const std::string& bytes : refused) EXPECT_TRUE(exchange(server.port(), bytes).closed);
        server.stop();
        const std::string log = server.output();
        for (const char* line : expected) {
            EXPECT_EQ(log.find(line) != std::string::npos, std::string_view(level) == "Debug") << level << ": " << log;
        }
    }
}

// Answers say HTTP/1.1 to every request; an HTTP/1.0 client keeps its
// connection only when it asks to, and is told so.
TEST(Framing, AnswersAreHttp11WithTheRequestsKeepAliveRules) {
    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();
    const Exchange kept = exchange(server.port(), "GET /other HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + kNext);
    EXPECT_EQ(statuses(kept.received), (std::vector<int>{404, 404}));
    EXPECT_TRUE(kept.received.starts_with("HTTP/1.1 404 Not Found\r\n")) << kept.received;
    EXPECT_NE(kept.received.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << kept.received;
    for (const std::string request : {"GET /other HTTP/1.0\r\n\r\n", "GET / HTTP/1.0\r\nHost: a b\r\n\r\n"}) {
        const Exchange closed = exchange(server.port(), request + kNext);
        EXPECT_EQ(statuses(closed.received).size(), 1u) << closed.received;
        EXPECT_TRUE(closed.received.starts_with("HTTP/1.1 ")) << closed.received;
        EXPECT_NE(closed.received.find("\r\nConnection: close\r\n"), std::string::npos) << closed.received;
        EXPECT_TRUE(closed.closed);
    }
}

// "Expect: 100-continue": the go-ahead comes at once, then the body is read
// and the request answered.
TEST(Framing, ContinueBeforeTheBody) {
    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();
    for (const std::string framing : {"Content-Length: 5\r\n", "Transfer-Encoding: chunked\r\n"}) {
        const std::string body = framing.starts_with("Content") ? "abcde" : "5\r\nabcde\r\n0\r\n\r\n";
        RawConnection connection(server.port());
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.send("GET /other HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n" + framing + "\r\n"));
        const std::string interim = connection.receiveUntil("\r\n\r\n", 5s);
        EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n") << framing;
        ASSERT_TRUE(connection.send(body + kNext));
        const std::string answers = connection.receive(5s);
        EXPECT_TRUE(connection.closed()) << framing;
        EXPECT_EQ(statuses(answers), (std::vector<int>{100, 404, 404})) << framing << answers;
    }
    // Without a body to come, and in HTTP/1.0, there is nothing to go ahead with.
    for (const std::string request : {"GET /other HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n\r\n",
                                      "GET /other HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\nx"}) {
        const Exchange answer = exchange(server.port(), request + kNext);
        EXPECT_EQ(rawStatus(answer.received), 404) << request << answer.received;
    }
}

// Memory of the server process in KiB: "VmRSS" or "VmHWM" (its peak).
long memoryKiB(pid_t pid, std::string_view key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// 64 MiB of one chunk extension or one trailer field that never ends: the
// server refuses it when it is beyond the size of a header, and its peak
// memory grows by a few pages, not by what the client sends.
TEST(Framing, UnfinishedChunkLineOrTrailerCostsNoMemory) {
    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();
    ASSERT_EQ(get(server.url("/other")).status, 404);
    constexpr long kMaxGrowthKiB = 4 * 1024;
    struct Case {
        const char* label;
        std::string start;
        int status;
    };
    const Case cases[] = {
        {"chunk extension", kChunked + "1;a=", 413},
        {"trailer field", kChunked + "0\r\nX-Trailer: ", 431},
    };
    // Sends start and then up to limit bytes, until the server closes: the
    // bytes it took and its answer.
    const auto send = [&](const std::string& start, std::size_t limit) {
        RawConnection connection(server.port());
        auto answer = std::async(std::launch::async, [&] { return connection.receive(20s); });
        std::size_t sent = 0;
        const std::string block(64 * 1024, 'v');
        if (connection.send(start)) {
            for (; sent < limit && connection.send(block); sent += block.size()) {}
        }
        return std::pair{sent, answer.get()};
    };
    // First a little of each, often enough that every worker thread's
    // allocator (and a sanitizer's shadow memory) has served such a request.
    for (int round = 0; round < 20; ++round) {
        for (const Case& c : cases) EXPECT_EQ(rawStatus(send(c.start, 256 * 1024).second), c.status) << c.label;
    }
    for (const Case& c : cases) {
        const long peakBefore = memoryKiB(server.pid(), "VmHWM");
        const long residentBefore = memoryKiB(server.pid(), "VmRSS");
        const auto [sent, received] = send(c.start, 64u * 1024 * 1024);
        const long peakAfter = memoryKiB(server.pid(), "VmHWM");
        const long residentAfter = memoryKiB(server.pid(), "VmRSS");
        std::cout << c.label << ": " << sent / 1024 << " KiB taken before the server closed; VmHWM " << peakBefore
                  << " -> " << peakAfter << " KiB, VmRSS " << residentBefore << " -> " << residentAfter << " KiB\n";
        EXPECT_EQ(rawStatus(received), c.status) << c.label << ": " << received.substr(0, 200);
        EXPECT_LT(peakAfter - peakBefore, kMaxGrowthKiB) << c.label;
        EXPECT_LT(sent, 64u * 1024 * 1024) << c.label << ": the server read it all";
        ASSERT_TRUE(running(server)) << server.output();
        EXPECT_EQ(get(server.url("/other")).status, 404) << c.label;
    }
}

// A kept-alive connection that has gone idle keeps no more of its read
// buffer than a small request needs, whatever its last request grew it to.
TEST(Framing, IdleConnectionsGiveBackWhatALargeRequestTook) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps what is freed";
#endif
    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();
    std::string request = "GET /other?" + std::string(7000, 'q') + " HTTP/1.1\r\nHost: a\r\n";
    for (int i = 0; i < 31; ++i) request += "X-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
    request += "\r\n";  // some 38 KB
    const auto answered = [&](RawConnection& connection) {
        return connection.send(request) && rawStatus(connection.receiveUntil("\r\n\r\n", 10s)) == 404;
    };
    {
        RawConnection warm(server.port());
        ASSERT_TRUE(answered(warm));
    }
    constexpr int kConnections = 1000;
    const long before = memoryKiB(server.pid(), "VmRSS");
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < kConnections; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(answered(*idle.back())) << i;
    }
    std::this_thread::sleep_for(200ms);
    const double perConnection = static_cast<double>(memoryKiB(server.pid(), "VmRSS") - before) / kConnections;
    std::cout << "resident memory per idle connection after a 38 KB request: " << perConnection << " KiB\n";
    EXPECT_LT(perConnection, 20.0);  // the request's 40 KiB stayed with each before
}

// The limit on open files a process has: soft and hard.
std::pair<std::string, std::string> openFileLimits(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream words(line.substr(14));
        std::string soft, hard;
        words >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

// Started with a low soft limit, the server raises it to the hard limit and
// says so.
TEST(Framing, OpenFileLimitRaisedToTheHardLimit) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max <= 256) GTEST_SKIP() << "the hard limit is only " << own.rlim_max;
    rlimit lowered = own;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    auto server = std::make_unique<ServerProcess>();  // inherits the lowered limit
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_TRUE(server->listening()) << server->output();
    const auto [soft, hard] = openFileLimits(server->pid());
    EXPECT_EQ(soft, hard);
    const std::string expected =
        own.rlim_max == RLIM_INFINITY ? "open files: no limit" : "open files: up to " + hard + "\n";
    EXPECT_NE(server->output().find(expected), std::string::npos) << server->output();
}

std::size_t countOf(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Out of descriptors, accepting fails every 100 ms: one warning for the
// interval, then one line with the count when accepting works again.
TEST(Framing, AcceptFailuresLoggedOncePerInterval) {
    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();
    // One whole exchange first: the sanitizer runtimes check a type the first
    // time they meet it with a pipe of their own, which needs two descriptors
    // that the tight limit below does not leave.
    ASSERT_EQ(get(server.url("/other")).status, 404);
    // Counted once the server has closed that connection too: a descriptor
    // freed later would let one accept through.
    const auto openFiles = [&] {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(server.pid()) + "/fd")) {
            (void)entry;
            ++count;
        }
        return count;
    };
    std::size_t open = openFiles();
    for (int same = 0; same < 3;) {
        std::this_thread::sleep_for(100ms);
        const std::size_t now = openFiles();
        same = now == open ? same + 1 : 0;
        open = now;
    }
    rlimit tight{};
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &tight), 0);
    const rlimit raised = tight;
    tight.rlim_cur = open + 2;
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);

    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<RawConnection>(server.port()));  // the backlog takes them all
        ASSERT_TRUE(clients.back()->connected());
    }
    ASSERT_TRUE(server.waitForOutput("accepting a connection failed: ", 5s)) << server.output();
    std::this_thread::sleep_for(1500ms);  // some 15 retries
    EXPECT_EQ(countOf(server.output(), "accepting a connection failed"), 1u) << server.output();

    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &raised, nullptr), 0);
    ASSERT_TRUE(server.waitForOutput("accepting connections again after ", 5s)) << server.output();
    const std::string log = server.output();
    const auto at = log.find("accepting connections again after ") + 34;
    EXPECT_GE(std::stoi(log.substr(at)), 10) << log;
    clients.clear();
    EXPECT_EQ(get(server.url("/other")).status, 404);
}

TEST(Framing, HostValues) {
    for (const char* good : {"", "a", "a.example", "a.example:80", "a:", "a:65535", "a:0065535", "127.0.0.1:5000",
                             "[::1]", "[::1]:80", "xn--bcher-kva.example", "a%41b", "a-b_c~d"}) {
        EXPECT_TRUE(host::validHost(good)) << good;
    }
    for (const char* bad : {"a b", "a,b", "a/b", "a?b", "a#b", "u@a", "u:p@a", "[::1", "[::1]x", "[]", "a:8o", ":80",
                            "a:80:81", "%4", "a\tb", "\"a\"", "a:65536", "a:99999999999", "[::1]:65536"}) {
        EXPECT_FALSE(host::validHost(bad)) << bad;
    }
}

}  // namespace
}  // namespace tessaline::testing
