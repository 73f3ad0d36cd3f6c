#include "service/host/logging.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>

namespace tessaline::host {
namespace {

// Formatted lines waiting for the writer; a line that does not fit is dropped.
constexpr std::size_t kQueueBytes = 256 * 1024;
// How long the writer goes on trying at exit when stdout takes nothing.
constexpr std::chrono::milliseconds kExitDrain{500};
// How often a writer waiting on a full stdout looks whether the exit has come.
constexpr int kStallCheckMs = 50;

// Standard output as the writer thread writes it: a write that cannot go on at
// once waits in poll, where the writer can give up, never in write(2).
class Stdout {
public:
    Stdout() {
        struct stat status {};
        if (::fstat(STDOUT_FILENO, &status) != 0) return;
        if (S_ISSOCK(status.st_mode)) {
            socket_ = true;  // send() takes MSG_DONTWAIT per call
        } else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
            // A description of its own, so that the flags of the one shared with
            // other processes stay as they are. A pipe whose reader has gone
            // cannot be opened; writes to fd 1 then fail at once with EPIPE.
            const int own = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (own >= 0) fd_ = own;
        }
        // A regular file takes every write at once.
    }
    ~Stdout() {
        if (fd_ != STDOUT_FILENO) ::close(fd_);
    }
    Stdout(const Stdout&) = delete;
    Stdout& operator=(const Stdout&) = delete;

    // Writes text, unless stdout fails, or giveUp() says so while stdout takes nothing.
    template <typename GiveUp>
    void write(std::string_view text, GiveUp&& giveUp) const {
        while (!text.empty()) {
            const ssize_t n = socket_ ? ::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                      : ::write(fd_, text.data(), text.size());
            if (n > 0) {
                text.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;  // EPIPE and the like: lost
            pollfd entry{fd_, POLLOUT, 0};
            while (::poll(&entry, 1, kStallCheckMs) == 0) {
                if (giveUp()) return;
            }
        }
    }

private:
    int fd_ = STDOUT_FILENO;
    bool socket_ = false;
};

// An spdlog sink that formats on the logging thread and leaves the writing to
// a thread of its own, so that a slow or failed stdout delays no caller.
class QueuedStdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    QueuedStdoutSink()
        : colors_(spdlog::details::os::in_terminal(stdout) && spdlog::details::os::is_color_terminal()),
          writer_([this] { write(); }) {}

    // Written what stdout takes within kExitDrain, the rest is dropped.
    ~QueuedStdoutSink() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            exitDeadline_ = std::chrono::steady_clock::now() + kExitDrain;
        }
        wake_.notify_one();
        writer_.join();
    }

    // Waits up to the exit's drain for stdout to take what is queued, for a
    // process that is about to end without destroying its logger.
    void drain() {
        std::unique_lock lock(mutex_);
        draining_ = true;
        exitDeadline_ = std::chrono::steady_clock::now() + kExitDrain;
        idle_.wait_until(lock, exitDeadline_, [this] { return pending_.empty() && !writing_; });
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const Line line = format(msg);
        if (pending_.size() + line.size() > kQueueBytes) {
            ++dropped_;
            return;
        }
        const bool wasEmpty = pending_.empty();
        line.appendTo(pending_);
        if (wasEmpty) wake_.notify_one();
    }

    // Lines reach stdout as soon as the writer takes them; there is no buffer to flush.
    void flush_() override {}

private:
    // A formatted entry, its level in color at a terminal.
    struct Line {
        spdlog::memory_buf_t text;
        std::size_t colorFrom = 0, colorTo = 0;
        std::string_view color;

        std::size_t size() const { return text.size() + (color.empty() ? 0 : color.size() + kReset.size()); }
        void appendTo(std::string& to) const {
            if (color.empty()) {
                to.append(text.data(), text.size());
                return;
            }
            to.append(text.data(), colorFrom).append(color).append(text.data() + colorFrom, colorTo - colorFrom);
            to.append(kReset).append(text.data() + colorTo, text.size() - colorTo);
        }
    };
    static constexpr std::string_view kReset = "\033[m";

    // Under the lock: the formatter is shared.
    Line format(const spdlog::details::log_msg& msg) const {
        Line line;
        msg.color_range_start = 0;
        msg.color_range_end = 0;
        formatter_->format(msg, line.text);
        if (colors_ && msg.color_range_end > msg.color_range_start) {
            line.colorFrom = msg.color_range_start;
            line.colorTo = msg.color_range_end;
            line.color = levelColor(msg.level);
        }
        return line;
    }

    static std::string_view levelColor(spdlog::level::level_enum level) {
        switch (level) {
            case spdlog::level::trace: return "\033[37m";
            case spdlog::level::debug: return "\033[36m";
            case spdlog::level::info: return "\033[32m";
            case spdlog::level::warn: return "\033[33m\033[1m";
            case spdlog::level::err: return "\033[31m\033[1m";
            case spdlog::level::critical: return "\033[1m\033[41m";
            default: return {};
        }
    }

    // The writer thread: takes all that is pending, then writes it with the
    // lock released, so that callers only ever wait for an append.
    void write() {
        std::string batch;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !pending_.empty() || dropped_ != 0 || stopping_; });
            if (pending_.empty() && dropped_ == 0) return;  // stopping, and all is written
            batch.clear();
            batch.swap(pending_);
            writing_ = true;
            if (dropped_ != 0) appendDroppedNotice(batch, std::exchange(dropped_, 0));
            lock.unlock();
            out_.write(batch, [this] {
                std::lock_guard stalled(mutex_);
                return (stopping_ || draining_) && std::chrono::steady_clock::now() >= exitDeadline_;
            });
            lock.lock();
            writing_ = false;
            idle_.notify_all();
        }
    }

    // Under the lock.
    void appendDroppedNotice(std::string& batch, std::size_t count) const {
        const std::string text = std::to_string(count) + (count == 1 ? " log line dropped" : " log lines dropped");
        format(spdlog::details::log_msg(spdlog::string_view_t(), spdlog::level::warn, text)).appendTo(batch);
    }

    const bool colors_;
    const Stdout out_;
    // Under mutex_, the base sink's lock, which every caller takes.
    std::string pending_;
    std::size_t dropped_ = 0;
    bool stopping_ = false;
    bool draining_ = false;
    bool writing_ = false;  // a batch is out of the queue, on its way to stdout
    std::condition_variable idle_;
    std::chrono::steady_clock::time_point exitDeadline_;
    std::condition_variable wake_;
    std::thread writer_;  // last: starts once the rest is made
};

}  // namespace

void drainConsoleLog(spdlog::logger& logger) {
    for (const auto& sink : logger.sinks()) {
        if (auto* queued = dynamic_cast<QueuedStdoutSink*>(sink.get())) queued->drain();
    }
}

std::shared_ptr<spdlog::logger> makeConsoleLogger(spdlog::level::level_enum level) {
    // Not registered with spdlog's registry: the host passes its logger around.
    auto logger = std::make_shared<spdlog::logger>("tessaline-qrcode", std::make_shared<QueuedStdoutSink>());
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%-5l%$ %v");
    logger->set_level(level);
    return logger;
}

}  // namespace tessaline::host
