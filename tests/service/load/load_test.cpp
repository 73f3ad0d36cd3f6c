// The service under load and faults, on loopback: a mix of every output form
// at 512 connections, a thousand clients that trickle their headers, clients
// that hammer the largest images, and SIGTERM in the middle of load. Each test
// prints its figures.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/support/server_process.h"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Keeps fractions of a millisecond. A steady clock is used throughout, so setting the system time
// does not disturb the measurements.
double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Takes its own copy because it sorts. It picks the nearest measured value and does not
// interpolate: p = 99 over 100 values gives 98.01 + 0.5, index 98. p = 0 is the smallest value and
// p = 100 the largest.
double percentile(std::vector<double> values, double p) {
    // Without this, size() - 1 would wrap around for an empty vector.
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const auto at = static_cast<std::size_t>(p / 100 * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Resident set size of a process in KiB, 0 when it cannot be read.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The name with its colon is 6 characters long. atol skips the blanks before the number
        // and stops at the unit after it.
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// A TCP connection to 127.0.0.1:port; -1 with errno set when it fails.
int connectTo(int port, int receiveBuffer = 0) {
    // The socket is blocking, so connect and the later sends wait. SOCK_CLOEXEC keeps it out of
    // programs the test starts.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Has to come before connect, because the TCP window scale is settled in the handshake from
    // the buffer size.
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, and the SIGTERM test reads it to tell a refused connection
        // from other failures.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// send may take only part of the bytes, so the rest is sent again until nothing is left.
// MSG_NOSIGNAL turns a connection closed by the peer into a false result instead of a SIGPIPE that
// would end the test process.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// One response read from a connection.
struct Answer {
    bool started = false;   // at least one byte arrived
    bool complete = false;  // status line, headers and the whole Content-Length body
    int status = 0;
    std::size_t bodyBytes = 0;
    std::size_t contentLength = 0;
    bool closeAfter = false;  // "Connection: close"
    bool retryAfter = false;  // a Retry-After header
};

// Reads one response; pause (when set) sleeps between reads of at most chunk
// bytes, so that a large answer takes a while to arrive.
Answer readAnswer(int fd, std::chrono::milliseconds timeout, std::size_t chunk = 64 * 1024,
                  std::chrono::milliseconds pause = 0ms) {
    Answer answer;
    std::string head;
    std::vector<char> buffer(chunk);
    const auto deadline = Clock::now() + timeout;
    std::optional<std::size_t> bodyStart;
    std::size_t received = 0;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const int left = static_cast<int>(std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
        if (::poll(&p, 1, left) <= 0) break;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        answer.started = true;
        if (!bodyStart) {
            head.append(buffer.data(), static_cast<std::size_t>(n));
            const auto end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            bodyStart = end + 4;
            answer.status = head.starts_with("HTTP/1.") && head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
            std::string lower(head.substr(0, end + 2));
            std::ranges::transform(lower, lower.begin(),
                                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
                answer.contentLength = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
            }
            answer.closeAfter = lower.find("\r\nconnection: close\r\n") != std::string::npos;
            answer.retryAfter = lower.find("\r\nretry-after: ") != std::string::npos;
            received = head.size() - *bodyStart;
        } else {
            received += static_cast<std::size_t>(n);
        }
        answer.bodyBytes = received;
        if (received >= answer.contentLength) {
            answer.complete = received == answer.contentLength;
            break;
        }
        if (pause > 0ms) std::this_thread::sleep_for(pause);
    }
    return answer;
}

// HTTP/1.1 keeps the connection open unless told otherwise, so Connection: close is only added on
// request.
std::string get(std::string_view target, bool close = false) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (close ? "Connection: close\r\n" : "") +
           "\r\n";
}

// The CPUs the calling thread may run on.
std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

// Keeps the calling thread, and the processes it starts, on these CPUs.
bool runOn(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// Of the bytes a kept-alive connection has received: the size of the first
// answer once all of it is there, 0 until then; status is its status, 0 for
// an answer without a Content-Length.
std::size_t wholeAnswer(std::string_view bytes, int& status) {
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) return 0;
    std::string head(bytes.substr(0, end + 2));
    std::ranges::transform(head, head.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = head.find("\r\ncontent-length:");
    if (at == std::string::npos) {
        status = 0;
        return end + 4;
    }
    status = head.starts_with("http/1.1 ") && head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    const std::size_t size = end + 4 + std::strtoull(head.c_str() + at + 17, nullptr, 10);
    return bytes.size() >= size ? size : 0;
}

// Counts from the line the wrk script prints: "name value name value ...".
struct WrkCounts {
    std::vector<std::pair<std::string, double>> values;
    // A missing name fails the test and gives -1, so a changed script cannot pass as a count of
    // zero.
    double operator[](std::string_view name) const {
        for (const auto& [key, value] : values) {
            if (key == name) return value;
        }
        ADD_FAILURE() << "wrk printed no " << name;
        return -1;
    }
};

// Without a "mix: " line the result is empty, which the caller checks before it asks for any
// count.
WrkCounts parseWrk(const std::string& output) {
    WrkCounts counts;
    const auto at = output.find("mix: ");
    if (at == std::string::npos) return counts;
    // Takes the text after the 5 characters of "mix: " up to the line end. If the line end is
    // missing, the count is far too large and substr cuts it at the end of the output.
    std::istringstream line(output.substr(at + 5, output.find('\n', at) - at - 5));
    std::string name;
    double value = 0;
    while (line >> name >> value) counts.values.emplace_back(name, value);
    return counts;
}

// 30 s of wrk at 512 connections over every output form: no socket errors,
// every answer 200 but the ones made to fail, and the resident size of the
// last ten seconds within 10 % of the first ten.
TEST(Load, MixOfFormsAt512Connections) {
    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();

    struct Sample {
        double seconds;
        long kib;
    };
    std::vector<Sample> samples;
    std::atomic<bool> running = true;
    const auto start = Clock::now();
    std::thread sampler([&] {
        while (running) {
            samples.push_back({millisecondsBetween(start, Clock::now()) / 1000, residentKiB(server.pid())});
            std::this_thread::sleep_for(100ms);
        }
    });

    const std::string command =
        "wrk -t4 -c512 -d30s --timeout 5s -s " + std::string(TESSALINE_WRK_SCRIPT) + " " + server.url("/") + " 2>&1";
    std::string output;
    if (FILE* wrk = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, wrk)) > 0;) output.append(buffer, n);
        EXPECT_EQ(::pclose(wrk), 0) << output;
    } else {
        FAIL() << "cannot run wrk";
    }
    running = false;
    sampler.join();

    const WrkCounts c = parseWrk(output);
    ASSERT_FALSE(c.values.empty()) << output;
    EXPECT_EQ(c["connect"] + c["read"] + c["write"] + c["timeout"], 0) << output;
    EXPECT_EQ(c["gotOther"], 0) << output;
    // Each kind of answer comes only from its kind of request; the requests
    // still in flight when wrk stops have no answer.
    EXPECT_LE(c["got200"], c["issued200"]);
    EXPECT_LE(c["got404"], c["issued404"]);
    EXPECT_LE(c["got500"], c["issued500"]);
    EXPECT_GE(c["got200"] + c["got404"] + c["got500"], c["issued200"] + c["issued404"] + c["issued500"] - 512);
    EXPECT_GT(c["got500"], 0);

    const double total = millisecondsBetween(start, Clock::now()) / 1000;
    long firstPeak = 0, lastPeak = 0;
    for (const Sample& s : samples) {
        if (s.seconds < 10) firstPeak = std::max(firstPeak, s.kib);
        if (s.seconds >= total - 10) lastPeak = std::max(lastPeak, s.kib);
    }
    ASSERT_GT(firstPeak, 0);
    const double growth = 100.0 * static_cast<double>(lastPeak - firstPeak) / static_cast<double>(firstPeak);
    EXPECT_LT(growth, 10.0) << "peak resident size " << firstPeak << " KiB in the first 10 s, " << lastPeak
                            << " KiB in the last 10 s";
    std::printf(
        "load: %.0f answers in 30 s (%.0f/s): %.0f 200, %.0f 404, %.0f 500, %.0f other; socket errors %.0f; "
        "latency p50 %.1f ms, p99 %.1f ms, max %.1f ms; peak RSS %ld KiB first 10 s, %ld KiB last 10 s (%+.1f %%)\n",
        c["requests"], c["requests"] / 30, c["got200"], c["got404"], c["got500"], c["gotOther"],
        c["connect"] + c["read"] + c["write"] + c["timeout"], c["p50"], c["p99"], c["max"], firstPeak, lastPeak,
        growth);
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// Two thousand kept-alive clients against a server on two CPUs, each asking
// again as soon as it has its answer; they connect in four groups a quarter
// of a second apart, so that most arrive while the server is busy with the
// others. One round over every connection takes some tens of milliseconds,
// and no connection waits much longer for an answer, its first included: a
// host that left new connections in the listen queue while it serves the
// others, or served some connections only every so many rounds, would keep
// them waiting seconds.
TEST(Load, NoConnectionWaitsBehindTwoThousandOthers) {
    constexpr int kGroups = 4;
    constexpr int kPerGroup = 500;
    constexpr auto kGroupInterval = 250ms;
    constexpr auto kDuration = 6s;
    constexpr double kMaxWaitMs = 2000;  // tens of rounds: loose, for a machine busy with other work

    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, static_cast<rlim_t>(kGroups * kPerGroup + 100));
    const std::vector<int> cpus = allowedCpus();
    ASSERT_GE(cpus.size(), 2u);
    const std::vector<int> serverCpus(cpus.begin(), cpus.begin() + 2);
    const std::vector<int> clientCpus = cpus.size() > 2 ? std::vector<int>(cpus.begin() + 2, cpus.end()) : cpus;

    // Started from a thread kept on two CPUs, the server has those two only,
    // and so two workers.
    std::unique_ptr<ServerProcess> server;
    std::thread([&] {
        if (runOn(serverCpus)) server = std::make_unique<ServerProcess>();
    }).join();
    ASSERT_TRUE(server && server->listening()) << (server ? server->output() : "cannot keep a thread on two CPUs");
    cpu_set_t serverSet;
    CPU_ZERO(&serverSet);
    ASSERT_EQ(::sched_getaffinity(server->pid(), sizeof serverSet, &serverSet), 0);
    ASSERT_EQ(CPU_COUNT(&serverSet), 2);
    const int port = server->port();

    const std::string request = get("/tessaline-qrcode?D=https%3A%2F%2Fexample.com%2Fp%3Fid%3D12345");
    const auto start = Clock::now();
    const auto end = start + kDuration;
    std::mutex mutex;
    std::vector<double> slowest;    // of each connection, from sending a request to its whole answer
    std::vector<double> latencies;  // of every answer
    int failures = 0, neverAnswered = 0;
    std::string failureSample;

    auto group = [&](int index) {
        struct Connection {
            int fd = -1;
            Clock::time_point sent;  // the request in flight
            std::string received;
            int answers = 0;
            double slowestMs = 0;
        };
        runOn(clientCpus);
        std::this_thread::sleep_until(start + index * kGroupInterval);
        std::vector<Connection> connections(kPerGroup);
        std::vector<double> measured;
        int failed = 0;
        std::string sample;
        const auto fail = [&](Connection& c, std::string what) {
            ++failed;
            sample = std::move(what);
            if (c.fd >= 0) ::close(c.fd);  // leaves the epoll set too
            c.fd = -1;
        };
        const int poller = ::epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            c.fd = connectTo(port);
            c.sent = Clock::now();
            if (c.fd < 0 || !sendAll(c.fd, request)) {
                fail(c, std::string("connecting failed: ") + std::strerror(errno));
                continue;
            }
            ::fcntl(c.fd, F_SETFL, O_NONBLOCK);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u32 = static_cast<std::uint32_t>(i);
            ::epoll_ctl(poller, EPOLL_CTL_ADD, c.fd, &event);
        }
        std::vector<char> buffer(64 * 1024);
        while (Clock::now() < end) {
            epoll_event events[256];
            const int ready = ::epoll_wait(poller, events, 256, 10);
            for (int e = 0; e < ready; ++e) {
                Connection& c = connections[events[e].data.u32];
                while (c.fd >= 0) {
                    const ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
                    if (n < 0 && errno == EAGAIN) break;
                    if (n <= 0) {
                        fail(c, "the server closed a connection");
                        break;
                    }
                    c.received.append(buffer.data(), static_cast<std::size_t>(n));
                    int status = 0;
                    for (std::size_t size; c.fd >= 0 && (size = wholeAnswer(c.received, status)) > 0;) {
                        const auto now = Clock::now();
                        const double ms = millisecondsBetween(c.sent, now);
                        measured.push_back(ms);
                        c.slowestMs = std::max(c.slowestMs, ms);
                        ++c.answers;
                        c.received.erase(0, size);
                        if (status != 200) {
                            fail(c, "an answer with status " + std::to_string(status));
                            break;
                        }
                        c.sent = now;
                        if (!sendAll(c.fd, request)) fail(c, "sending a request failed");
                    }
                }
            }
        }
        // The request still in flight has waited until now.
        const auto now = Clock::now();
        const std::lock_guard lock(mutex);
        for (Connection& c : connections) {
            if (c.fd < 0) continue;
            slowest.push_back(std::max(c.slowestMs, millisecondsBetween(c.sent, now)));
            if (c.answers == 0) ++neverAnswered;
            ::close(c.fd);
        }
        ::close(poller);
        latencies.insert(latencies.end(), measured.begin(), measured.end());
        failures += failed;
        if (!sample.empty()) failureSample = sample;
    };
    std::vector<std::thread> groups;
    for (int i = 0; i < kGroups; ++i) groups.emplace_back(group, i);
    for (auto& t : groups) t.join();

    EXPECT_EQ(failures, 0) << failureSample;
    EXPECT_EQ(neverAnswered, 0);
    ASSERT_FALSE(slowest.empty());
    const double slowestWait = percentile(slowest, 100);
    EXPECT_LT(slowestWait, kMaxWaitMs);
    const double seconds = std::chrono::duration<double>(kDuration).count();
    std::printf(
        "two thousand connections on two CPUs: %zu answers in %.0f s (%.0f/s), latency p50 %.1f ms, p99 %.1f ms; "
        "the slowest wait of a connection: p50 %.0f ms, p99 %.0f ms, max %.0f ms; %d never answered, %d failed\n",
        latencies.size(), seconds, static_cast<double>(latencies.size()) / seconds, percentile(latencies, 50),
        percentile(latencies, 99), percentile(slowest, 50), percentile(slowest, 99), slowestWait, neverAnswered,
        failures);
    EXPECT_EQ(server->stop(), 0) << server->output();
}

// A thousand clients trickle the header of a request, a byte every 500 ms,
// and open a new connection each time they are cut. The header timeout (2 s
// here) cuts every one with 408, while normal clients are answered with a
// p99 below 50 ms.
TEST(Load, SlowHeadersAreCutWhileOthersAreServed) {
    constexpr int kSlowClients = 1000;
    constexpr auto kHeadersTimeout = 2s;
    constexpr auto kDuration = 12s;
    constexpr auto kTrickle = 500ms;
    ServerProcess server({.environment = {{"TESSALINE_Host__RequestHeadersTimeoutSeconds", "2"}}});
    ASSERT_TRUE(server.listening()) << server.output();

    // One normal client keeps its connection, the other opens a new one for
    // every request.
    std::atomic<bool> running = true;
    std::vector<double> latencies, freshLatencies;
    std::atomic<int> normalFailures = 0;
    auto normalClient = [&](std::vector<double>& measured, bool fresh) {
        int fd = -1;
        for (int i = 0; running; ++i) {
            const auto begin = Clock::now();
            if (fd < 0) fd = connectTo(server.port());
            const std::string target = "/tessaline-qrcode?D=normal+client+" + std::to_string(i);
            const Answer answer = fd >= 0 && sendAll(fd, get(target, fresh)) ? readAnswer(fd, 5s) : Answer{};
            measured.push_back(millisecondsBetween(begin, Clock::now()));
            if (answer.status != 200 || !answer.complete) ++normalFailures;
            if (fd >= 0 && (fresh || answer.closeAfter || !answer.complete)) {
                ::close(fd);
                fd = -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        if (fd >= 0) ::close(fd);
    };
    std::thread normal(normalClient, std::ref(latencies), false);
    std::thread freshNormal(normalClient, std::ref(freshLatencies), true);

    struct Slow {
        int fd = -1;
        unsigned generation = 0;  // connections opened so far
        Clock::time_point opened;
        std::string received;
    };
    struct Due {
        Clock::time_point at;
        int client;
        unsigned generation;
    };
    std::vector<Slow> slow(kSlowClients);
    std::deque<Due> trickle;       // in time order: every entry is now + kTrickle
    std::vector<double> cutAfter;  // ms from connecting to the server's close
    int cut408 = 0, cutOther = 0, connectFailures = 0, open = 0, peakOpen = 0;
    std::string otherSample;
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(poller, 0);

    const std::string head = "GET /tessaline-qrcode HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    const auto connect = [&](int index, Clock::time_point now) {
        Slow& s = slow[static_cast<std::size_t>(index)];
        s.fd = connectTo(server.port());
        if (s.fd < 0) {
            ++connectFailures;
            return;
        }
        ++s.generation;
        s.opened = now;
        s.received.clear();
        sendAll(s.fd, head);
        ::fcntl(s.fd, F_SETFL, O_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<std::uint32_t>(index);
        ::epoll_ctl(poller, EPOLL_CTL_ADD, s.fd, &event);
        trickle.push_back({now + kTrickle, index, s.generation});
        peakOpen = std::max(peakOpen, ++open);
    };

    const auto start = Clock::now();
    const auto stopOpening = start + kDuration;
    const auto giveUp = stopOpening + kHeadersTimeout + 3s;
    for (int opened = 0;;) {
        const auto now = Clock::now();
        // Connections open evenly over the first timeout, so that cuts are spread.
        const auto due = std::min<int>(kSlowClients, static_cast<int>(kSlowClients * (now - start) / kHeadersTimeout));
        for (; opened < due; ++opened) connect(opened, now);
        if ((open == 0 && opened == kSlowClients && now >= stopOpening) || now > giveUp) break;

        epoll_event events[256];
        const int ready = ::epoll_wait(poller, events, 256, 5);
        const auto after = Clock::now();
        for (int i = 0; i < ready; ++i) {
            const int index = static_cast<int>(events[i].data.u32);
            Slow& s = slow[static_cast<std::size_t>(index)];
            char buffer[1024];
            const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                s.received.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EAGAIN) continue;
            ::close(s.fd);  // leaves the epoll set too
            s.fd = -1;
            --open;
            cutAfter.push_back(millisecondsBetween(s.opened, after));
            if (s.received.starts_with("HTTP/1.1 408 ")) {
                ++cut408;
            } else {
                ++cutOther;
                otherSample = s.received.substr(0, 80);
            }
            if (after < stopOpening) connect(index, after);
        }
        while (!trickle.empty() && trickle.front().at <= after) {
            const Due d = trickle.front();
            trickle.pop_front();
            Slow& s = slow[static_cast<std::size_t>(d.client)];
            if (s.fd < 0 || s.generation != d.generation) continue;  // cut meanwhile
            ::send(s.fd, "a", 1, MSG_NOSIGNAL);
            trickle.push_back({d.at + kTrickle, d.client, d.generation});
        }
    }
    running = false;
    normal.join();
    freshNormal.join();
    // A client the server never cut.
    const int neverCut = open;
    for (Slow& s : slow) {
        if (s.fd >= 0) ::close(s.fd);
    }
    ::close(poller);

    const double timeoutMs = std::chrono::duration<double, std::milli>(kHeadersTimeout).count();
    EXPECT_EQ(neverCut, 0);
    EXPECT_EQ(cutOther, 0) << otherSample;
    EXPECT_EQ(connectFailures, 0);
    EXPECT_GE(cut408, kSlowClients * 5);
    EXPECT_GE(percentile(cutAfter, 0), timeoutMs - 50);
    EXPECT_LE(percentile(cutAfter, 100), timeoutMs + 1000);
    EXPECT_EQ(normalFailures, 0);
    EXPECT_GT(latencies.size(), 100u);
    const double p99 = percentile(latencies, 99);
    EXPECT_LT(p99, 50.0);
    EXPECT_LT(percentile(freshLatencies, 99), 50.0);
    std::printf(
        "slow clients: %d cut with 408 (%d otherwise, %d never), %d open at the peak; cut after %.0f to %.0f ms "
        "(headers timeout %.0f ms); normal client: %zu requests, %d failed, p50 %.1f ms, p99 %.1f ms, max %.1f ms; "
        "with a new connection per request: %zu requests, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
        cut408, cutOther, neverCut, peakOpen, percentile(cutAfter, 0), percentile(cutAfter, 100), timeoutMs,
        latencies.size(), normalFailures.load(), percentile(latencies, 50), p99, percentile(latencies, 100),
        freshLatencies.size(), percentile(freshLatencies, 50), percentile(freshLatencies, 99),
        percentile(freshLatencies, 100));
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// Clients that keep asking for the largest images, each as soon as it has its
// answer: they get 200 or 503 with Retry-After within their timeout, while a
// normal client keeps a short p99 and the server's memory stays bounded. Once
// they stop, no budget is left in use and the service answers normally.
TEST(Load, HeavyRequestsLeaveRoomForOthers) {
    constexpr int kHeavyClients = 24;
    constexpr auto kDuration = 15s;
    constexpr auto kHeavyTimeout = 30s;
    constexpr long kMaxResidentKiB = 700 * 1024;
    ServerProcess server({.environment = {{"TESSALINE_Logging__LogLevel__Default", "Debug"},
                                          {"TESSALINE_Host__HeavyWorkThreads", "2"},
                                          {"TESSALINE_Host__HeavyWorkMemoryMegabytes", "512"}}});
    ASSERT_TRUE(server.listening()) << server.output();
    const int port = server.port();

    // Version 40 (2,900 characters at level L), 179 modules of 60 pixels: 10,740 pixels a side.
    const std::string large = "/tessaline-qrcode?D=" + std::string(2900, 'a') + "&ECL=L&X=60";
    const std::vector<std::string> heavyTargets = {large + "&I=GIF", large + "&I=JPEG&O=90", large + "&I=PNG",
                                                   large + "&I=BMP", large + "&I=SVG"};
    std::atomic<bool> running = true;
    std::mutex mutex;
    int ok = 0, busy = 0, busyWithoutRetryAfter = 0, failed = 0;
    double slowestHeavyMs = 0;
    std::string failedSample;
    auto heavyClient = [&](int id) {
        int fd = -1;
        for (int i = 0; running; ++i) {
            if (fd < 0) fd = connectTo(port);
            const std::string& target = heavyTargets[static_cast<std::size_t>(id + i) % heavyTargets.size()];
            const auto begin = Clock::now();
            const Answer answer =
                fd >= 0 && sendAll(fd, get(target)) ? readAnswer(fd, kHeavyTimeout, 1024 * 1024) : Answer{};
            const double ms = millisecondsBetween(begin, Clock::now());
            const std::lock_guard lock(mutex);
            slowestHeavyMs = std::max(slowestHeavyMs, ms);
            if (answer.complete && answer.status == 200) {
                ++ok;
            } else if (answer.complete && answer.status == 503) {
                ++busy;
                if (!answer.retryAfter) ++busyWithoutRetryAfter;
            } else {
                ++failed;
                failedSample = target.substr(target.size() - 12) + ": status " + std::to_string(answer.status) + ", " +
                               std::to_string(answer.bodyBytes) + " of " + std::to_string(answer.contentLength) +
                               " bytes after " + std::to_string(ms) + " ms";
            }
            if (!answer.complete || answer.closeAfter) {
                if (fd >= 0) ::close(fd);
                fd = -1;
            }
        }
        if (fd >= 0) ::close(fd);
    };

    long peakKiB = 0;
    std::thread sampler([&] {
        while (running) {
            peakKiB = std::max(peakKiB, residentKiB(server.pid()));
            std::this_thread::sleep_for(50ms);
        }
    });
    std::vector<std::thread> heavy;
    for (int i = 0; i < kHeavyClients; ++i) heavy.emplace_back(heavyClient, i);

    // The normal client: the default request, one at a time on one connection.
    std::vector<double> latencies;
    int normalFailures = 0;
    const auto start = Clock::now();
    for (int fd = -1; Clock::now() - start < kDuration;) {
        if (fd < 0) fd = connectTo(port);
        const auto begin = Clock::now();
        const Answer answer =
            fd >= 0 && sendAll(fd, get("/tessaline-qrcode?D=https%3A%2F%2Fexample.com%2Fp%3Fid%3D12345"))
                ? readAnswer(fd, 5s)
                : Answer{};
        latencies.push_back(millisecondsBetween(begin, Clock::now()));
        if (answer.status != 200 || !answer.complete) {
            ++normalFailures;
            ::close(fd);
            fd = -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    running = false;
    for (auto& t : heavy) t.join();
    sampler.join();

    // Afterwards: the same answers as before the load.
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, get(heavyTargets[2], true)));
    const Answer after = readAnswer(fd, kHeavyTimeout, 1024 * 1024);
    ::close(fd);
    EXPECT_EQ(after.status, 200);
    EXPECT_TRUE(after.complete);
    EXPECT_EQ(server.stop(), 0) << server.output();
    const std::string log = server.output();

    const double p99 = percentile(latencies, 99);
    int refusingLogged = 0;
    // The warning when refusing starts; at Debug each refusal has a line of its own too.
    constexpr std::string_view kRefusing = "are refused with 503 until the budget has room";
    for (auto at = log.find(kRefusing); at != std::string::npos; at = log.find(kRefusing, at + 1)) ++refusingLogged;
    EXPECT_EQ(failed, 0) << failedSample;
    EXPECT_GT(ok, 0);
    EXPECT_GT(busy, 0);
    EXPECT_EQ(busyWithoutRetryAfter, 0);
    const double heavyTimeoutMs = std::chrono::duration<double, std::milli>(kHeavyTimeout).count();
    EXPECT_LT(slowestHeavyMs, heavyTimeoutMs);
    EXPECT_EQ(normalFailures, 0);
    EXPECT_GT(latencies.size(), 100u);
    EXPECT_LT(p99, 100.0);
    EXPECT_LT(peakKiB, kMaxResidentKiB);
    EXPECT_GE(refusingLogged, 1);
    EXPECT_LE(refusingLogged, busy / 4 + 1) << "refusing is logged when it starts, not for every request";
    EXPECT_NE(log.find("heavy-work budget in use at stop: 0 bytes"), std::string::npos) << log;
    std::printf(
        "heavy clients: %d x 200, %d x 503 with Retry-After, %d failed, slowest %.0f ms; refusing logged %d "
        "times; normal client: %zu requests, p50 %.1f ms, p99 %.1f ms, max %.1f ms; peak RSS %ld KiB\n",
        ok, busy, failed, slowestHeavyMs, refusingLogged, latencies.size(), percentile(latencies, 50), p99,
        percentile(latencies, 100), peakKiB);
}

// SIGTERM in the middle of load: every answer that has begun arrives whole,
// a slow reader's 14 MB answer included; new connections are refused; the
// process exits with 0 within its stop timeout of 10 s.
TEST(Load, SigtermUnderLoad) {
    constexpr int kClients = 64;
    constexpr auto kStopTimeout = 10s;
    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();
    const int port = server.port();

    const std::vector<std::string> targets = {
        "/tessaline-qrcode?D=short&I=PNG",       "/tessaline-qrcode?D=" + std::string(1200, '7') + "&V=40&X=6&I=PNG",
        "/tessaline-qrcode?D=vector&I=SVG&V=30", "/tessaline-qrcode?D=gif&I=GIF&X=8&O=270",
        "/tessaline-qrcode?D=text&I=FT",
    };
    std::atomic<bool> signalled = false, stopLogged = false;
    Clock::time_point signalledAt, stopLoggedAt;
    std::mutex mutex;
    int before = 0, after = 0, truncated = 0, notOk = 0, closedUnanswered = 0, refused = 0, acceptedLate = 0;
    std::string truncatedSample;

    auto client = [&](int id) {
        int fd = -1;
        for (int i = 0;; ++i) {
            if (fd < 0) {
                // The listener closes right after the host logs that it stops.
                const bool late = stopLogged && Clock::now() - stopLoggedAt > 200ms;
                fd = connectTo(port);
                if (fd < 0) {
                    if (errno == ECONNREFUSED && signalled) {
                        const std::lock_guard lock(mutex);
                        ++refused;
                        return;
                    }
                    std::this_thread::sleep_for(10ms);
                    continue;
                }
                if (late) {
                    // A connection the stopping server still accepted: it must
                    // at least not be served.
                    const Answer answer = sendAll(fd, get(targets[0])) ? readAnswer(fd, 5s) : Answer{};
                    const std::lock_guard lock(mutex);
                    ++acceptedLate;
                    if (answer.started) ++truncated;
                    ::close(fd);
                    return;
                }
            }
            const bool sentBeforeSignal = !signalled;
            const std::string& target = targets[static_cast<std::size_t>(id + i) % targets.size()];
            const Answer answer = sendAll(fd, get(target)) ? readAnswer(fd, 20s) : Answer{};
            const std::lock_guard lock(mutex);
            if (!answer.started) {
                // Closed before any byte: the stopping server ended an idle wait.
                if (sentBeforeSignal && !signalled) ++notOk;
                ++closedUnanswered;
                ::close(fd);
                fd = -1;
                continue;
            }
            if (!answer.complete) {
                ++truncated;
                truncatedSample = target + ": " + std::to_string(answer.bodyBytes) + " of " +
                                  std::to_string(answer.contentLength) + " bytes";
            }
            if (answer.status != 200) ++notOk;
            ++(signalled ? after : before);
            if (!answer.complete || answer.closeAfter || signalled) {
                ::close(fd);
                fd = -1;
            }
        }
    };

    // The slow reader asks for a 14 MB bitmap and reads it at about 4 MB/s
    // through a small receive buffer, so its answer is still being written
    // when the signal comes.
    Answer slowAnswer;
    Clock::time_point slowDoneAt;
    std::thread slowReader([&] {
        const int fd = connectTo(port, 64 * 1024);
        if (fd < 0) return;
        sendAll(fd, get("/tessaline-qrcode?D=" + std::string(1000, 'B') + "&V=40&X=60&I=BMP"));
        slowAnswer = readAnswer(fd, 30s, 64 * 1024, 16ms);
        slowDoneAt = Clock::now();
        ::close(fd);
    });

    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) clients.emplace_back(client, i);
    std::this_thread::sleep_for(2s);
    {
        const std::lock_guard lock(mutex);
        signalledAt = Clock::now();
    }
    server.signal(SIGTERM);
    signalled = true;
    const bool logged = server.waitForOutput("stopping", 5s);
    stopLoggedAt = Clock::now();
    stopLogged = logged;
    const std::optional<int> exitCode = server.waitForExit(kStopTimeout + 2s);
    const double stopMs = millisecondsBetween(signalledAt, Clock::now());
    for (auto& t : clients) t.join();
    slowReader.join();

    EXPECT_EQ(exitCode, std::optional<int>(0)) << server.output();
    const double stopTimeoutMs = std::chrono::duration<double, std::milli>(kStopTimeout).count();
    EXPECT_LT(stopMs, stopTimeoutMs);
    EXPECT_EQ(truncated, 0) << truncatedSample;
    EXPECT_EQ(notOk, 0);
    EXPECT_EQ(acceptedLate, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(before, 0);
    EXPECT_TRUE(slowAnswer.complete) << slowAnswer.bodyBytes << " of " << slowAnswer.contentLength << " bytes";
    EXPECT_GT(slowAnswer.contentLength, 10'000'000u);
    const double slowAfterSignal = millisecondsBetween(signalledAt, slowDoneAt);
    EXPECT_GT(slowAfterSignal, 0) << "the slow answer ended before the signal";
    std::printf(
        "stop under load: %d answers before SIGTERM, %d completed after it, %d truncated, %d connections "
        "closed unanswered, %d refused, %d accepted late; slow reader %s %zu of %zu bytes, %.0f ms after the "
        "signal; exit %d after %.0f ms\n",
        before, after, truncated, closedUnanswered, refused, acceptedLate, slowAnswer.complete ? "got all" : "got only",
        slowAnswer.bodyBytes, slowAnswer.contentLength, slowAfterSignal, exitCode.value_or(-1), stopMs);
}

}  // namespace
}  // namespace tessaline::testing
