#pragma once

// Starts the real service binary on a free 127.0.0.1 port in a scratch working
// directory of its own, and stops it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaline::testing {

struct ServerOptions {
    // Arguments after the program name, before the free-port --urls when that is added.
    std::vector<std::string> args{};
    // Variables set on top of the test's own environment; they replace the
    // inherited ones of the same name (TESSALINE_* of the test's environment
    // are dropped first).
    std::vector<std::pair<std::string, std::string>> environment{};
    // Files written into the working directory before the start: name, content.
    std::vector<std::pair<std::string, std::string>> files{};
    // Pass "--urls http://127.0.0.1:0" last, so the server takes a free port.
    bool listenOnFreePort = true;
    // Give the server's stdout as a pipe that the test reads (readStdout), leaves
    // unread or closes (closeStdout); stderr alone then goes to output().
    bool stdoutPipe = false;
};

class ServerProcess {
public:
    // Starts the binary and waits until it logs where it listens and that it
    // has started, or exits.
    explicit ServerProcess(ServerOptions options = {});
    ~ServerProcess();  // SIGTERM, SIGKILL if it does not end in time; removes the directory
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool listening() const { return port_ != 0; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // "http://127.0.0.1:<port>" followed by pathAndQuery.
    std::string url(std::string_view pathAndQuery = "/") const;

    // Everything the server wrote to stdout and stderr so far.
    std::string output() const;
    // Waits up to timeout for text to appear in the output.
    bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout) const;

    // With stdoutPipe: reads the pipe until until has been read (with none, to
    // the end), the server closes it, or timeout passes; returns all read so far.
    std::string readStdout(std::chrono::milliseconds timeout, std::string_view until = {});
    // With stdoutPipe: closes the test's end, so that the server's writes fail.
    void closeStdout();

    // Sends signal without waiting.
    void signal(int signalNumber) const;
    // Waits for the process to end: its exit code, 128 + signal when a signal
    // ended it, nothing when it is still running after timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // SIGTERM and wait; SIGKILL after timeout. The exit code as waitForExit.
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    std::string directory_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::optional<int> exitCode_;
    int stdoutPipe_ = -1;  // the read end, with stdoutPipe
    std::string stdoutText_;
};

}  // namespace tessaline::testing
