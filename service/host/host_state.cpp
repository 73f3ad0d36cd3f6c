/*
 * Tracks open sessions by weak pointer, so the registry keeps none alive, and reports once when a
 * stopping host has lost its last one. The stopping flag and the map change under one mutex, so no
 * session can register after shutdown has begun.
 */
#include "service/host/host_state.h"

#include "service/host/session.h"

namespace tessaline::host {

bool SessionRegistry::add(const std::shared_ptr<Session>& session) {
    const std::lock_guard lock(mutex_);
    if (stopping_) return false;
    sessions_.emplace(session.get(), session);
    return true;
}

void SessionRegistry::remove(const Session* session) {
    std::function<void()> onEmpty;
    {
        const std::lock_guard lock(mutex_);
        sessions_.erase(session);
        if (stopping_ && sessions_.empty()) std::swap(onEmpty, onEmpty_);
    }
    // Runs after the lock is released, so the callback may use the registry without deadlocking.
    if (onEmpty) onEmpty();
}

void SessionRegistry::shutdownAll(std::function<void()> onEmpty) {
    std::vector<std::shared_ptr<Session>> open;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& [key, weak] : sessions_) {
            if (auto session = weak.lock()) open.push_back(std::move(session));
        }
        // The swap empties the local callback, leaving remove to run it.
        if (!sessions_.empty()) std::swap(onEmpty_, onEmpty);
    }
    if (onEmpty) onEmpty();  // nothing was open
    for (const auto& session : open) session->shutdown();
}

void SessionRegistry::forgetOnEmpty() {
    const std::lock_guard lock(mutex_);
    onEmpty_ = nullptr;
}

}  // namespace tessaline::host
