// Raw bytes of one connection through a host session, so that the parser, the
// limits and the pipeline are fuzzed together. Whatever the client sends, the
// session answers with well-formed responses of known statuses, then closes.

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include <spdlog/sinks/null_sink.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "encoder/text_services.h"
#include "fuzz/request_bytes.h"
#include "service/handler.h"
#include "service/host/host_state.h"
#include "service/host/session.h"

namespace {
namespace net = boost::asio;
namespace http = boost::beast::http;

void check(bool condition) {
    if (!condition) std::abort();
}

// The host's shared state with the program's pipeline, built once.
std::shared_ptr<tessaline::host::HostState> makeHost() {
    tessaline::registerCodePages();
    tessaline::host::HostSettings settings;
    settings.environment = "Production";
    settings.requestHeadersTimeout = std::chrono::seconds(5);
    auto logger = std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>());
    auto host = std::make_shared<tessaline::host::HostState>(std::move(settings), std::move(logger));
    host->router.use(tessaline::AddResponseHeaders);
    host->router.mapGet("/tessaline-qrcode", tessaline::HandleQRCodeRequest);
    return host;
}

// Every response in the bytes the client received parses, with a status the
// host or the pipeline gives.
void checkResponses(const std::string& received) {
    boost::beast::flat_buffer buffer;
    net::buffer_copy(buffer.prepare(received.size()), net::buffer(received));
    buffer.commit(received.size());
    while (buffer.size() > 0) {
        http::response_parser<http::string_body> parser;
        parser.eager(true);
        parser.body_limit(64 * 1024 * 1024);
        boost::system::error_code ec;
        const std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (!ec && !parser.is_done()) {
            parser.put_eof(ec);  // a body that runs to the end of the connection
        }
        check(!ec && parser.is_done());
        switch (parser.get().result_int()) {
            case 100:
            case 200:
            case 400:
            case 404:
            case 405:
            case 408:
            case 413:
            case 414:
            case 431:
            case 500:
            case 501:
            case 505: break;
            default: std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::shared_ptr<tessaline::host::HostState> host = makeHost();
    net::io_context ioc(1);

    // A connected pair of stream sockets stands in for a TCP connection.
    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    tessaline::host::Socket serverSide(ioc);
    serverSide.assign(net::ip::tcp::v4(), fds[0]);
    net::local::stream_protocol::socket client(ioc);
    client.assign(net::local::stream_protocol(), fds[1]);

    std::make_shared<tessaline::host::Session>(std::move(serverSide), host)->start();

    const std::string request = tessaline::fuzz::expandRequestBytes(data, size);
    std::string received;
    net::async_write(client, net::buffer(request), [&](boost::system::error_code ec, std::size_t) {
        if (!ec) client.shutdown(net::socket_base::shutdown_send, ec);
    });
    net::async_read(client, net::dynamic_buffer(received), [](boost::system::error_code, std::size_t) {});
    ioc.run();
    checkResponses(received);
    return 0;
}
