#pragma once

// What every connection of one host shares: the settings, the routes, the log,
// the list of open sessions and the heavy-work pool with its budget. Sessions keep it alive for as long as they
// exist.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <spdlog/logger.h>

#include "service/host/configuration.h"
#include "service/host/heavy_work.h"
#include "service/host/routing.h"

namespace tessaline::host {

class Session;

// The open sessions, so that a stopping host can reach them. Sessions are
// spread over shards, each with a lock of its own, so that workers opening
// and closing connections at once seldom wait for each other.
class SessionRegistry {
public:
    // False once the host is stopping: the session should close at once.
    bool add(const std::shared_ptr<Session>& session);
    void remove(const Session* session);
    // Asks every open session to finish; onEmpty runs once, when none is left
    // (at once when there is none).
    void shutdownAll(std::function<void()> onEmpty);
    // Drops onEmpty: its host is gone.
    void forgetOnEmpty();

private:
    static constexpr std::size_t kShards = 16;
    struct alignas(64) Shard {
        std::mutex mutex;
        std::unordered_map<const Session*, std::weak_ptr<Session>> sessions;
    };

    Shard& shardOf(const Session* session);
    void runOnEmpty();

    std::array<Shard, kShards> shards_;
    std::atomic<std::size_t> open_{0};
    std::atomic<bool> stopping_{false};
    std::mutex stopMutex_;  // onEmpty_; taken only while stopping
    std::function<void()> onEmpty_;
};

struct HostState {
    HostState(HostSettings settingsIn, std::shared_ptr<spdlog::logger> loggerIn)
        : settings(std::move(settingsIn)),
          logger(std::move(loggerIn)),
          heavy(settings.heavyWorkThreads, settings.heavyWorkMemoryBytes, logger) {}

    HostSettings settings;
    std::shared_ptr<spdlog::logger> logger;
    Router router;  // fixed before the first connection
    SessionRegistry sessions;
    HeavyWork heavy;  // shut down by the host before the last session can end on one of its threads
};

}  // namespace tessaline::host
