#include "service/host/logging.h"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace tessaline::host {

std::shared_ptr<spdlog::logger> makeConsoleLogger(spdlog::level::level_enum level) {
    // Not registered with spdlog's registry: the host passes its logger around.
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>("tessaline-qrcode", std::move(sink));
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%-5l%$ %v");
    logger->set_level(level);
    logger->flush_on(spdlog::level::trace);
    return logger;
}

}  // namespace tessaline::host
