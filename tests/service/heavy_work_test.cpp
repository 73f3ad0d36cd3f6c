// The heavy-work budget and pool without sockets: bytes taken, returned on
// every path, refused beyond the limit; the pool off the caller's thread; the
// log when refusing starts and stops.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "service/host/configuration.h"
#include "service/host/heavy_work.h"

namespace tessaline::host {
namespace {

using Reservation = MemoryBudget::Reservation;

int threadNice() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

TEST(MemoryBudget, TakesWithinTheLimitAndRefusesBeyondIt) {
    MemoryBudget budget(100);
    auto first = budget.tryTake(60);
    ASSERT_TRUE(first);
    EXPECT_FALSE(budget.tryTake(41));
    EXPECT_FALSE(budget.tryTake(101));
    EXPECT_FALSE(budget.tryTake(SIZE_MAX));
    EXPECT_TRUE(budget.fits(40));
    EXPECT_FALSE(budget.fits(41));
    auto second = budget.tryTake(40);  // exactly to the limit
    ASSERT_TRUE(second);
    EXPECT_EQ(budget.inUse(), 100u);
    EXPECT_FALSE(budget.tryTake(1));
    first->release();
    EXPECT_EQ(budget.inUse(), 40u);
    EXPECT_TRUE(budget.tryTake(60));  // taken and dropped at once
    EXPECT_EQ(budget.inUse(), 40u);
}

// Every way a heavy request ends gives its bytes back.
TEST(MemoryBudget, ReturnsOnEveryPath) {
    struct Case {
        const char* path;
        std::function<void(Reservation)> end;
    };
    const Case cases[] = {
        {"answer written", [](Reservation r) { r.release(); }},
        {"work failed",
         [](Reservation r) {
             try {
                 const Reservation held = std::move(r);
                 throw std::runtime_error("conversion failed");
             } catch (const std::runtime_error&) {}
         }},
        {"client gone mid-write: the session is dropped with the answer",
         [](Reservation r) {
             struct Session {
                 Reservation answer;
             };
             auto session = std::make_shared<Session>();
             session->answer = std::move(r);
             session.reset();
         }},
        {"write timed out after the answer replaced the work's estimate",
         [](Reservation r) {
             r.resize(5000);  // above the limit: the work is already done
             Reservation answer = std::move(r);
             answer.release();
             answer.release();  // a second release returns nothing more
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        MemoryBudget budget(1000);
        auto other = budget.tryTake(300);
        auto reservation = budget.tryTake(700);
        ASSERT_TRUE(reservation);
        EXPECT_FALSE(budget.tryTake(1));
        c.end(std::move(*reservation));
        EXPECT_EQ(budget.inUse(), 300u);
        other.reset();
        EXPECT_EQ(budget.inUse(), 0u);
    }
}

TEST(MemoryBudget, MovedReservationsReturnOnce) {
    MemoryBudget budget(100);
    Reservation a = std::move(*budget.tryTake(30));
    Reservation b = std::move(*budget.tryTake(50));
    a = std::move(b);  // a's 30 return, b's 50 move to a
    EXPECT_EQ(budget.inUse(), 50u);
    EXPECT_FALSE(b);
    EXPECT_EQ(a.bytes(), 50u);
    a.resize(20);
    EXPECT_EQ(budget.inUse(), 20u);
    a = {};
    EXPECT_EQ(budget.inUse(), 0u);
}

// Many threads at once never hold more than the limit between them.
TEST(MemoryBudget, NeverOverTheLimitUnderContention) {
    constexpr std::size_t kLimit = 1000;
    MemoryBudget budget(kLimit);
    std::atomic<std::size_t> held = 0, peak = 0;
    std::atomic<int> refused = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                const std::size_t bytes = 300 + static_cast<std::size_t>((t * 37 + i) % 200);
                auto reservation = budget.tryTake(bytes);
                if (!reservation) {
                    ++refused;
                    continue;
                }
                const std::size_t now = held += bytes;
                for (std::size_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {}
                std::this_thread::yield();
                held -= bytes;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_LE(peak.load(), kLimit);
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(budget.inUse(), 0u);
}

struct Logged {
    std::shared_ptr<std::ostringstream> text = std::make_shared<std::ostringstream>();
    std::shared_ptr<spdlog::logger> logger =
        std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(*text));

    int count(const std::string& what) const {
        const std::string all = text->str();
        int n = 0;
        for (auto at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
        return n;
    }
};

// One warning when refusing starts and one when it stops, however many
// requests are refused between; only a target known to cost more than the
// budget has room for is refused before any work.
TEST(HeavyWork, RefusesAtTheLimitAndLogsOnlyTheChanges) {
    Logged log;
    HeavyWork heavy(1, 1000, log.logger);
    auto big = heavy.admit("/big", 800);
    ASSERT_TRUE(big);
    EXPECT_FALSE(heavy.refuseAtOnce("/big"));  // not refusing yet
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(heavy.admit("/big", 800));
    EXPECT_EQ(log.count("refused with 503"), 1);

    EXPECT_TRUE(heavy.refuseAtOnce("/big"));
    EXPECT_FALSE(heavy.refuseAtOnce("/never-seen"));
    auto small = heavy.admit("/small", 100);  // fits, but the budget is still over half full
    ASSERT_TRUE(small);
    EXPECT_FALSE(heavy.refuseAtOnce("/small"));
    EXPECT_EQ(log.count("admitted again"), 0);

    big->release();
    EXPECT_FALSE(heavy.refuseAtOnce("/big"));
    auto again = heavy.admit("/big", 300);
    ASSERT_TRUE(again);
    EXPECT_EQ(log.count("admitted again"), 1);
    EXPECT_EQ(log.count("refused with 503"), 1);
    small.reset();
    again.reset();
    EXPECT_EQ(heavy.budget().inUse(), 0u);
}

// Jobs run on the pool's threads, at a priority below the caller's, so that
// the I/O threads come first when both want the CPUs.
TEST(HeavyWork, RunsJobsOffTheCallersThreadBelowItsPriority) {
    Logged log;
    HeavyWork heavy(2, 1000, log.logger);
    std::promise<std::pair<std::thread::id, int>> ran;
    heavy.post([&ran] { ran.set_value({std::this_thread::get_id(), threadNice()}); });
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [thread, nice] = future.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(nice, std::min(threadNice() + 10, 19));
}

// Shutdown lets the running job finish and drops the queued ones with what
// they hold; a job posted afterwards is dropped at once.
TEST(HeavyWork, ShutdownDropsQueuedJobsAndTheirBudget) {
    Logged log;
    HeavyWork heavy(1, 1000, log.logger);
    std::promise<void> started;
    std::atomic<bool> release = false;
    std::atomic<int> finished = 0, queuedRan = 0;
    heavy.post([&, held = std::make_shared<Reservation>(std::move(*heavy.admit("/running", 100)))] {
        started.set_value();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++finished;
    });
    started.get_future().wait();
    for (int i = 0; i < 3; ++i) {
        heavy.post([&, held = std::make_shared<Reservation>(std::move(*heavy.admit("/queued", 200)))] { ++queuedRan; });
    }
    EXPECT_EQ(heavy.budget().inUse(), 700u);
    std::thread stopper([&] { heavy.shutdown(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
    stopper.join();
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(queuedRan.load(), 0);
    EXPECT_EQ(heavy.budget().inUse(), 0u);
    heavy.post([held = std::make_shared<Reservation>(std::move(*heavy.admit("/late", 100)))] {});
    EXPECT_EQ(heavy.budget().inUse(), 0u);
}

// A quarter of the CPUs, rounded up, and a quarter of the memory from 64 MB
// to 1 GB, unless set; 0 means the default too.
TEST(HostSettings, HeavyWorkDefaultsFollowTheMachine) {
    constexpr std::uint64_t MB = 1 << 20;
    struct Case {
        unsigned cpus;
        std::uint64_t memory;
        std::vector<std::pair<std::string, std::string>> set;
        unsigned threads;
        std::uint64_t budget;
    };
    const Case cases[] = {
        {1, 512 * MB, {}, 1, 128 * MB},
        {7, 23000 * MB, {}, 2, 1024 * MB},
        {8, 100 * MB, {}, 2, 64 * MB},
        {16, 0, {}, 4, 64 * MB},
        {7, 23000 * MB, {{"Host:HeavyWorkThreads", "5"}, {"Host:HeavyWorkMemoryMegabytes", "3000"}}, 5, 3000 * MB},
        {7, 23000 * MB, {{"Host:HeavyWorkThreads", "0"}, {"Host:HeavyWorkMemoryMegabytes", " 0 "}}, 2, 1024 * MB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpus);
        Configuration configuration;
        for (const auto& [key, value] : c.set) configuration.set(key, value);
        const HostSettings settings = HostSettings::read(configuration, {c.cpus, c.memory});
        EXPECT_EQ(settings.heavyWorkThreads, c.threads);
        EXPECT_EQ(settings.heavyWorkMemoryBytes, c.budget);
    }
    for (const char* bad : {"-1", "two", "1025", "1.5", ""}) {
        Configuration configuration;
        configuration.set("Host:HeavyWorkThreads", bad);
        EXPECT_THROW(
            {
                try {
                    HostSettings::read(configuration, {4, 1024 * MB});
                } catch (const std::runtime_error& e) {
                    EXPECT_NE(std::string(e.what()).find("Host:HeavyWorkThreads \"" + std::string(bad) +
                                                         "\" is not a whole number from 0 to 1024"),
                              std::string::npos)
                        << e.what();
                    throw;
                }
            },
            std::runtime_error);
    }
}

// The settings file at the top of the source tree names the defaults.
TEST(HostSettings, TheShippedSettingsFileHoldsTheDefaults) {
    const auto root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    const char* const noEnvironment[] = {nullptr};
    const Configuration configuration = Configuration::load({}, noEnvironment, root);
    ASSERT_TRUE(configuration.get("Host:HeavyWorkThreads")) << root;
    ASSERT_TRUE(configuration.get("Host:HeavyWorkMemoryMegabytes"));
    const MachineResources machine{6, 8192ull << 20};
    const HostSettings shipped = HostSettings::read(configuration, machine);
    const HostSettings defaults = HostSettings::read(Configuration(), machine);
    EXPECT_EQ(shipped.heavyWorkThreads, defaults.heavyWorkThreads);
    EXPECT_EQ(shipped.heavyWorkMemoryBytes, defaults.heavyWorkMemoryBytes);
    EXPECT_EQ(shipped.requestHeadersTimeout, defaults.requestHeadersTimeout);
    EXPECT_EQ(shipped.environment, defaults.environment);
}

}  // namespace
}  // namespace tessaline::host
