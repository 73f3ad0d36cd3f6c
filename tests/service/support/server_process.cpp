/*
 * Spawns the server with its own working directory, environment and output log, then polls what it
 * prints until a port can be read. waitForExit stores the exit code once; signal, stop and the
 * destructor consult it, so a process already reaped is not signalled again. Without a stdout pipe
 * both streams share output.log; with one, stdout collects in stdoutText_ and the log holds stderr
 * alone.
 */
#include "tests/service/support/server_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace tessaline::testing {
namespace {

constexpr std::chrono::seconds kStartTimeout{30};
constexpr std::chrono::milliseconds kPollInterval{20};
constexpr std::string_view kListeningLine = "listening on http://127.0.0.1:";
constexpr std::string_view kStartedLine = " started; ";  // logged once every address listens

// mkdtemp replaces the X characters inside pattern itself, so the returned string is the directory
// actually created.
std::string makeScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaline-server-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    return pattern;
}

// A file that cannot be opened gives an empty string, which polling callers treat as no output
// yet.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

// Throws when the directory, pipe or process cannot be created. A server that exits early or
// misses the deadline does not throw: port_ stays 0, so callers must check listening().
ServerProcess::ServerProcess(ServerOptions options) : directory_(makeScratchDirectory()) {
    for (const auto& [name, content] : options.files) {
        std::ofstream(std::filesystem::path(directory_) / name, std::ios::binary) << content;
    }

    std::vector<std::string> args{TESSALINE_SERVER_BINARY};
    args.insert(args.end(), options.args.begin(), options.args.end());
    if (options.listenOnFreePort) {
        args.emplace_back("--urls");
        args.emplace_back("http://127.0.0.1:0");
    }
    std::vector<std::string> environment;
    // A variable the test sets replaces the inherited one: getenv reads the first entry.
    const auto setByTest = [&options](std::string_view entry) {
        for (const auto& [name, value] : options.environment) {
            // Requiring '=' right after the name matches whole names only: LANG replaces "LANG=C"
            // but leaves "LANGUAGE=en". The size test keeps the index in range.
            if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
        }
        return false;
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "TESSALINE_", 10) != 0 && !setByTest(*entry)) environment.emplace_back(*entry);
    }
    for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);

    // These arrays point into the strings of args and environment, so neither vector may change
    // until posix_spawn has returned. Both lists must end in a null pointer.
    std::vector<char*> argv, envp;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string logPath = directory_ + "/output.log";
    int pipeEnds[2] = {-1, -1};
    // Close-on-exec keeps both original descriptors out of the server; the dup2 onto stdout below
    // makes a copy without that flag.
    if (options.stdoutPipe && ::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed: " + std::string(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, directory_.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.stdoutPipe) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Must follow the open of stdout. Sharing one open file means one write offset, so the two
        // streams do not overwrite each other.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The test has to drop its copy of the write end, or reading would not reach end of file when
    // the server exits.
    if (options.stdoutPipe) {
        ::close(pipeEnds[1]);
        stdoutPipe_ = pipeEnds[0];
    }
    // posix_spawn returns the error number instead of setting errno, hence strerror(spawned).
    if (spawned != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(spawned));

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Both sources return all text so far, not just the newest part, so a line split between
        // two polls is still found.
        const std::string text = options.stdoutPipe ? readStdout(kPollInterval) : output();
        const auto at = text.find(kListeningLine);
        if (at != std::string::npos && text.find(kStartedLine) != std::string::npos) {
            port_ = std::atoi(text.c_str() + at + kListeningLine.size());
            if (port_ != 0) return;
        }
        // A zero timeout checks once without blocking, so a server that fails at start ends the
        // wait early.
        if (waitForExit(std::chrono::milliseconds(0))) return;
        std::this_thread::sleep_for(kPollInterval);
    }
}

ServerProcess::~ServerProcess() {
    // The server must have ended before output() is read below, since sanitizer reports such as
    // leaks are written at exit.
    if (pid_ > 0 && !exitCode_) stop();
    closeStdout();
    // Under the sanitizers the server reports its own faults in its output.
    const std::string text = output();
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
        if (text.find(report) != std::string::npos) ADD_FAILURE() << "the server reported " << report << ":\n" << text;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string ServerProcess::url(std::string_view pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

std::string ServerProcess::output() const { return readFile(directory_ + "/output.log"); }

bool ServerProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(kPollInterval);
    } while (std::chrono::steady_clock::now() < deadline);
    // One last look catches text that arrived during the final sleep.
    return output().find(text) != std::string::npos;
}

std::string ServerProcess::readStdout(std::chrono::milliseconds timeout, std::string_view until) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (stdoutPipe_ >= 0 && (until.empty() || stdoutText_.find(until) == std::string::npos)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{stdoutPipe_, POLLIN, 0};
        // Past the deadline this polls with 0 ms, still taking bytes already waiting; a negative
        // timeout would make poll block without limit.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char chunk[65536];
        const ssize_t n = ::read(stdoutPipe_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the server's end is closed
        stdoutText_.append(chunk, static_cast<std::size_t>(n));
    }
    return stdoutText_;
}

// Resetting to -1 makes a second call do nothing and ends later readStdout calls at once with the
// text already collected.
void ServerProcess::closeStdout() {
    if (stdoutPipe_ >= 0) ::close(stdoutPipe_);
    stdoutPipe_ = -1;
}

void ServerProcess::signal(int signalNumber) const {
    // A reaped pid may be reused by another process, and kill with -1 would reach every process
    // the test may signal.
    if (pid_ > 0 && !exitCode_) ::kill(pid_, signalNumber);
}

// waitpid can reap a child only once, so the first result is kept and returned by later calls.
std::optional<int> ServerProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (exitCode_ || pid_ <= 0) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exitCode_ = decodeStatus(status);
            return exitCode_;
        }
        // A waitpid error counts as ended with code -1, so later calls do not wait again.
        if (done < 0) {
            exitCode_ = -1;
            return exitCode_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// For a server that has already ended, no signal is sent and the stored code returns at once. The
// result is -1 if even SIGKILL brings no end within ten seconds.
int ServerProcess::stop(std::chrono::milliseconds timeout) {
    signal(SIGTERM);
    if (const auto code = waitForExit(timeout)) return *code;
    signal(SIGKILL);
    return waitForExit(std::chrono::seconds(10)).value_or(-1);
}

}  // namespace tessaline::testing
