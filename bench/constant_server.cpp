// constant_server: the host layer answering every GET /tessaline-qrcode with the
// one PNG that the service gives for the default request of the load script,
// built once at start. The load script measures it as the transport's ceiling.
// Takes the same configuration as the service (--urls and so on).

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <span>
#include <vector>

#include <boost/asio/signal_set.hpp>

#include "encoder/qr_code.h"
#include "encoder/text_services.h"
#include "service/handler.h"
#include "service/host/configuration.h"
#include "service/host/logging.h"
#include "service/host/web_host.h"
#include "service/imaging/raster_conversion.h"

extern char** environ;

namespace {

// The body of the default PNG request for the load script's URL.
std::vector<std::uint8_t> defaultPng() {
    tessaline::QRCode qr;
    const std::vector<std::uint8_t> bmp = qr.EncodeQR(u"https://example.com/p?id=12345", true, -1, 0, 0, true, 1, 2);
    return tessaline::convertRaster(bmp, u"PNG", 0).bytes;
}

int run(int argc, char** argv) {
    const auto configuration =
        tessaline::host::Configuration::load(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)),
                                             environ, std::filesystem::current_path());
    const auto settings = tessaline::host::HostSettings::read(configuration);
    const auto logger = tessaline::host::makeConsoleLogger(settings.logLevel);
    tessaline::registerCodePages();
    const std::vector<std::uint8_t> png = defaultPng();

    tessaline::host::WebHost app(settings, logger);
    app.use(tessaline::AddResponseHeaders);
    app.mapGet("/tessaline-qrcode", [&png](tessaline::host::HttpContext& context) {
        context.response().setContentType("image/png");
        context.response().writeBody(png);
    });

    boost::asio::signal_set signals(app.context(), SIGINT, SIGTERM);
    signals.async_wait([&app](const boost::system::error_code& ec, int) {
        if (!ec) app.stop();
    });

    app.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "constant_server: %s\n", e.what());
        return 1;
    }
}
