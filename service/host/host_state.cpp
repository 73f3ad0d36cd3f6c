#include "service/host/host_state.h"

#include <vector>

#include "service/host/session.h"

namespace tessaline::host {

SessionRegistry::Shard& SessionRegistry::shardOf(const Session* session) {
    // Sessions are allocated at least 64 bytes apart: the low bits say little.
    return shards_[(reinterpret_cast<std::uintptr_t>(session) >> 6) % kShards];
}

// A session is added under its shard's lock after a look at stopping_, and
// shutdownAll sets stopping_ before it takes each shard's lock: so every session
// is either refused or reached by shutdownAll, and once shutdownAll has gone
// through the shards, open_ only falls.
bool SessionRegistry::add(const std::shared_ptr<Session>& session) {
    Shard& shard = shardOf(session.get());
    const std::lock_guard lock(shard.mutex);
    if (stopping_.load()) return false;
    shard.sessions.emplace(session.get(), session);
    open_.fetch_add(1);
    return true;
}

void SessionRegistry::remove(const Session* session) {
    Shard& shard = shardOf(session);
    bool removed = false;
    {
        const std::lock_guard lock(shard.mutex);
        removed = shard.sessions.erase(session) > 0;
    }
    if (removed && open_.fetch_sub(1) == 1 && stopping_.load()) runOnEmpty();
}

void SessionRegistry::shutdownAll(std::function<void()> onEmpty) {
    {
        const std::lock_guard lock(stopMutex_);
        onEmpty_ = std::move(onEmpty);
    }
    stopping_.store(true);
    std::vector<std::shared_ptr<Session>> open;
    for (Shard& shard : shards_) {
        const std::lock_guard lock(shard.mutex);
        for (const auto& [key, weak] : shard.sessions) {
            if (auto session = weak.lock()) open.push_back(std::move(session));
        }
    }
    if (open_.load() == 0) runOnEmpty();  // nothing was open, or all closed meanwhile
    for (const auto& session : open) session->shutdown();
}

// Whoever sees the registry empty first runs onEmpty; the others find it gone.
void SessionRegistry::runOnEmpty() {
    std::function<void()> onEmpty;
    {
        const std::lock_guard lock(stopMutex_);
        std::swap(onEmpty, onEmpty_);
    }
    if (onEmpty) onEmpty();
}

void SessionRegistry::forgetOnEmpty() {
    const std::lock_guard lock(stopMutex_);
    onEmpty_ = nullptr;
}

}  // namespace tessaline::host
