/*
 * Admits costly requests against a byte budget and runs them on a pool of lower priority. admit
 * remembers a target's cost and takes a Reservation; once the budget has run short, refuseAtOnce
 * uses that cost to turn the target away early. The byte count is one atomic shared by the budget
 * and its reservations, while the costs and the pool each have a lock. stopWithin leaves the pool
 * in place; shutdown takes it out and joins it.
 */
#include "service/host/heavy_work.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <thread>
#include <utility>

namespace tessaline::host {
namespace {

constexpr int kLowestNice = 19;

}  // namespace

// The source is left empty, so its destructor gives nothing back and the bytes are counted once.
MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // The bytes held so far go back first; overwritten, they would stay counted for good.
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void MemoryBudget::Reservation::resize(std::size_t bytes) {
    assert(budget_ && "resize of a released reservation");
    if (bytes >= bytes_) {
        budget_->inUse_.fetch_add(bytes - bytes_, std::memory_order_relaxed);
    } else {
        budget_->inUse_.fetch_sub(bytes_ - bytes, std::memory_order_relaxed);
    }
    bytes_ = bytes;
}

void MemoryBudget::Reservation::release() {
    if (!budget_) return;
    budget_->inUse_.fetch_sub(bytes_, std::memory_order_relaxed);
    budget_ = nullptr;
    bytes_ = 0;
}

std::optional<MemoryBudget::Reservation> MemoryBudget::tryTake(std::size_t bytes) {
    // A failed exchange reloads used, so the check repeats on the fresh count.
    std::size_t used = inUse_.load(std::memory_order_relaxed);
    do {
        // Subtracting from the limit cannot wrap as a sum could: with limit 100 and 70 used, 30
        // fits and 31 does not.
        if (bytes > limit_ || used > limit_ - bytes) return std::nullopt;
    } while (!inUse_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return Reservation(this, bytes);
}

bool MemoryBudget::fits(std::size_t bytes) const {
    const std::size_t used = inUse();
    return bytes <= limit_ && used <= limit_ - bytes;
}

// nice_ stops at 19: a creator at 12 gives 19, not 22.
HeavyWork::HeavyWork(unsigned threads, std::size_t budgetBytes, std::shared_ptr<spdlog::logger> logger)
    : threads_(threads),
      nice_(std::min(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())) + kNiceBelowIo, kLowestNice)),
      budget_(budgetBytes),
      logger_(std::move(logger)) {
    assert(threads_ >= 1);
    pool_ = std::make_unique<boost::asio::thread_pool>(threads_);
}

std::optional<MemoryBudget::Reservation> HeavyWork::admit(std::string_view target, std::size_t cost) {
    if (beyondBudget(cost)) return std::nullopt;
    {
        // Remembered before tryTake, so a target refused for lack of room is known too.
        std::string key(target);
        const std::unique_lock lock(costsMutex_);
        // A new target at a full map clears it all; a known one just gets its new cost.
        if (costs_.size() >= kMaxRemembered && !costs_.contains(key)) costs_.clear();
        costs_.insert_or_assign(std::move(key), cost);
    }
    std::optional<MemoryBudget::Reservation> reservation = budget_.tryTake(cost);
    noteAdmission(reservation.has_value());
    return reservation;
}

bool HeavyWork::refuseAtOnce(std::string_view target) {
    if (!refusing_.load(std::memory_order_relaxed)) return false;
    std::size_t cost = 0;
    {
        const std::shared_lock lock(costsMutex_);
        const auto found = costs_.find(std::string(target));
        if (found == costs_.end()) return false;
        cost = found->second;
    }
    return !budget_.fits(cost);
}

void HeavyWork::runAtNice(int nice) {
    // Where it cannot be set, the work runs at the usual priority.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
}

void HeavyWork::noteAdmission(bool admitted) {
    // Refusing ends once an admission leaves at least half the budget free,
    // so that a budget at its limit does not log every time it frees a little.
    const bool refusing =
        admitted ? refusing_.load(std::memory_order_relaxed) && budget_.inUse() > budget_.limit() / 2 : true;
    // exchange hands back the old state, so one thread alone logs a change. With limit 100, an
    // admission leaving 60 in use keeps refusing; 50 ends it.
    if (refusing_.exchange(refusing, std::memory_order_relaxed) == refusing) return;
    constexpr double kMegabyte = 1024.0 * 1024.0;
    const double inUse = static_cast<double>(budget_.inUse()) / kMegabyte;
    const double limit = static_cast<double>(budget_.limit()) / kMegabyte;
    if (refusing) {
        logger_->warn(
            "heavy requests are refused with 503 until the budget has room: {:.0f} MB of the {:.0f} MB in use", inUse,
            limit);
    } else {
        logger_->warn("heavy requests are admitted again: {:.0f} MB of the {:.0f} MB budget in use", inUse, limit);
    }
}

bool HeavyWork::stopWithin(std::chrono::milliseconds grace) {
    {
        const std::lock_guard lock(poolMutex_);
        if (pool_) pool_->stop();
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (running_.load(std::memory_order_acquire) > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void HeavyWork::shutdown() {
    std::unique_ptr<boost::asio::thread_pool> pool;
    {
        const std::lock_guard lock(poolMutex_);
        // Taken out under the lock but joined outside it: a running job that calls post would
        // otherwise block on the lock while join waits for that job.
        std::swap(pool, pool_);
    }
    if (!pool) return;
    pool->stop();
    pool->join();
    // The queued jobs, and what they hold, go with the pool.
}

}  // namespace tessaline::host
