// tessaline-qrcode: the QR Code web service. Serves GET /tessaline-qrcode until
// SIGINT or SIGTERM; the host's configuration decides where it listens.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <span>
#include <vector>

#include <boost/asio/signal_set.hpp>

#include "encoder/text_services.h"
#include "service/handler.h"
#include "service/host/configuration.h"
#include "service/host/logging.h"
#include "service/host/process.h"
#include "service/host/web_host.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace {

int run(int argc, char** argv) {
    // The host's configuration: settings files, TESSALINE_* variables, command line.
    const auto configuration =
        tessaline::host::Configuration::load(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)),
                                             environ, std::filesystem::current_path());
    const auto settings = tessaline::host::HostSettings::read(configuration);
    const auto logger = tessaline::host::makeConsoleLogger(settings.logLevel);
    tessaline::host::raiseOpenFileLimit(*logger);

    tessaline::registerCodePages();

    // One worker thread per CPU, each with an io_context of its own.
    tessaline::host::WebHost app(settings, logger);
    app.use(tessaline::AddResponseHeaders);
    app.mapGet("/tessaline-qrcode", tessaline::HandleQRCodeRequest);

    boost::asio::signal_set signals(app.context(), SIGINT, SIGTERM);
    signals.async_wait([&app](const boost::system::error_code& ec, int) {
        if (!ec) app.stop();
    });

    app.run();
    const bool heavyWorkDone = app.stopHeavyWork();
    logger->info("stopped");
    if (!heavyWorkDone) {
        // The stop's bound holds: a symbol still being made is abandoned.
        tessaline::host::drainConsoleLog(*logger);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A write to a pipe whose reader has gone then fails with EPIPE, rather than ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessaline-qrcode: %s\n", e.what());
        return 1;
    }
}
