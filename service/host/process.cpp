#include "service/host/process.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace tessaline::host {

void raiseOpenFileLimit(spdlog::logger& logger) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        logger.warn("the limit on open files is unknown: {}", std::strerror(errno));
        return;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        } else {
            logger.warn("raising the limit on open files to {} failed: {}", limit.rlim_max, std::strerror(errno));
        }
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
        logger.info("open files: no limit");
    } else {
        logger.info("open files: up to {}", limit.rlim_cur);
    }
}

void runWorker(boost::asio::io_context& ioc, spdlog::logger& logger) {
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (const std::exception& e) {
            logger.error("a connection failed: {}", e.what());
        } catch (...) {
            logger.error("a connection failed with an unknown error");
        }
    }
}

}  // namespace tessaline::host
