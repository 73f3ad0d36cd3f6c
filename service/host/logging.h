#pragma once

// The host's console log. The host logs where it listens, its environment, its
// start and stop, and each failed request; the service logs nothing else.

#include <memory>

#include <spdlog/logger.h>

namespace tessaline::host {

// A logger to stdout at level, flushed after every entry.
std::shared_ptr<spdlog::logger> makeConsoleLogger(spdlog::level::level_enum level);

}  // namespace tessaline::host
