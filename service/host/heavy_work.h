#pragma once

// Heavy requests: the ones whose rendering would hold an I/O thread for
// milliseconds. They run on a bounded pool of their own, and each holds bytes
// of a memory budget from its admission, while queued and running, until its
// answer has been written. A request the budget cannot hold is refused at once.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <spdlog/logger.h>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace tessaline::host {

class MemoryBudget {
public:
    // Bytes held against the budget; returned when released or destroyed.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation() { release(); }

        std::size_t bytes() const { return bytes_; }
        explicit operator bool() const { return budget_ != nullptr; }
        // Holds bytes from now on, above the limit if need be: the work they
        // stand for is already done.
        void resize(std::size_t bytes);
        void release();

    private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
    };

    explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // bytes, when the bytes in use stay within the limit with them; nothing otherwise.
    std::optional<Reservation> tryTake(std::size_t bytes);
    bool fits(std::size_t bytes) const;
    std::size_t inUse() const { return inUse_.load(std::memory_order_relaxed); }
    std::size_t limit() const { return limit_; }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> inUse_{0};
};

class HeavyWork {
public:
    HeavyWork(unsigned threads, std::size_t budgetBytes, std::shared_ptr<spdlog::logger> logger);
    ~HeavyWork() { shutdown(); }
    HeavyWork(const HeavyWork&) = delete;
    HeavyWork& operator=(const HeavyWork&) = delete;

    // Admits the request for target at cost bytes, or refuses it. Logs when
    // refusing starts and when it stops (an admission leaves half the budget
    // free), not for every request. A cost beyond the whole budget is refused
    // without a trace: waiting would never admit it.
    std::optional<MemoryBudget::Reservation> admit(std::string_view target, std::size_t cost);
    bool beyondBudget(std::size_t cost) const { return cost > budget_.limit(); }

    // While refusing: true for a target admitted before at a cost that the
    // budget cannot hold now, so that it is refused before any work.
    bool refuseAtOnce(std::string_view target);

    // Runs job on one of the pool's threads, below the I/O threads' priority;
    // after shutdown, drops it.
    template <class Job>
    void post(Job&& job) {
        const std::lock_guard lock(poolMutex_);
        if (!pool_) return;
        boost::asio::post(*pool_, [this, job = std::forward<Job>(job), nice = nice_]() mutable {
            runAtNice(nice);
            const Running running(running_);
            job();
        });
    }

    // Starts no queued job from now on, and waits up to grace for the running
    // ones: false when some still run, which a process about to exit may
    // abandon rather than wait for.
    bool stopWithin(std::chrono::milliseconds grace);
    // Lets the running jobs finish, drops the queued ones and joins the threads.
    void shutdown();

    const MemoryBudget& budget() const { return budget_; }
    unsigned threads() const { return threads_; }

private:
    // Sets the calling thread's nice value: heavy work runs below the I/O
    // threads, so that it takes the CPUs only when they leave them.
    static void runAtNice(int nice);
    struct Running {
        explicit Running(std::atomic<int>& count) : count_(count) { count_.fetch_add(1, std::memory_order_acq_rel); }
        ~Running() { count_.fetch_sub(1, std::memory_order_acq_rel); }
        std::atomic<int>& count_;
    };
    void noteAdmission(bool admitted);

    // Costs of the targets admitted so far, at most kMaxRemembered of them.
    static constexpr std::size_t kMaxRemembered = 1024;
    // Nice 10 weighs about a tenth of nice 0 under the kernel's fair scheduler.
    static constexpr int kNiceBelowIo = 10;

    const unsigned threads_;
    const int nice_;  // of the pool's threads: the creator's, plus kNiceBelowIo
    MemoryBudget budget_;
    std::shared_ptr<spdlog::logger> logger_;
    std::atomic<bool> refusing_{false};
    std::atomic<int> running_{0};  // jobs in progress on the pool
    std::shared_mutex costsMutex_;
    std::unordered_map<std::string, std::size_t> costs_;
    std::mutex poolMutex_;
    std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace tessaline::host
