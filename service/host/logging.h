#pragma once

// The host's console log. The host logs where it listens, its environment, its
// start and stop, and each failed request; the service logs nothing else.

#include <memory>

#include <spdlog/logger.h>

namespace tessaline::host {

// A logger to stdout at level that never makes its caller wait for stdout.
// Entries queue for a writer thread of its own, which writes each as soon as
// stdout takes it; while the queue is full (256 KiB), entries are dropped and
// their count is logged once there is room again. At its end the writer gives
// stdout 0.5 s more to take what is queued.
std::shared_ptr<spdlog::logger> makeConsoleLogger(spdlog::level::level_enum level);

// Gives a console logger's writer the same 0.5 s to write what is queued, for
// a process that ends without destroying its logger.
void drainConsoleLog(spdlog::logger& logger);

}  // namespace tessaline::host
