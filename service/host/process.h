#pragma once

// What the host sets up around its worker threads: the limit on open files,
// and a run loop that outlives a failing handler.

#include <spdlog/logger.h>
#include <boost/asio/io_context.hpp>

namespace tessaline::host {

// Raises the soft limit on open files to the hard limit, so that the number
// of connections is not held to a login's default of 1,024, and logs the
// limit in force.
void raiseOpenFileLimit(spdlog::logger& logger);

// Runs ioc on this thread until it stops. An exception out of a handler ends
// that handler's work only: it is logged and the loop goes on.
void runWorker(boost::asio::io_context& ioc, spdlog::logger& logger);

}  // namespace tessaline::host
