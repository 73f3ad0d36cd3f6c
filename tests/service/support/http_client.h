#pragma once

// A small HTTP client for tests: requests through libcurl, and raw bytes over
// a plain socket for requests no well-behaved client would send.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaline::testing {

struct HttpResponse {
    long status = 0;                                           // 0 when no answer came; then error says why
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::vector<std::uint8_t> body;
    std::string error;

    // The first value under name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
    int headerCount(std::string_view name) const;
    std::string text() const { return {body.begin(), body.end()}; }
};

// One request; the URL is sent as it is written (no path normalisation).
// headers are full lines such as "Accept: */*".
HttpResponse request(std::string_view method, const std::string& url, const std::vector<std::string>& headers = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));
HttpResponse get(const std::string& url, const std::vector<std::string>& headers = {});

// A socket connected to 127.0.0.1:port, -1 when the connect failed;
// receiveBuffer, when not 0, is set as its receive buffer first.
int connectToLoopback(int port, int receiveBuffer = 0);

// A plain TCP connection to 127.0.0.1:port.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Sends all bytes; false when the peer closed or reset the connection.
    bool send(std::string_view bytes);
    // The same, one send of at most piece bytes at a time, with no delay
    // before each goes out, so that the server meets the bytes in small reads.
    bool sendInPieces(std::string_view bytes, std::size_t piece);
    // Reads until the peer closes the connection or timeout passes; closed()
    // tells which.
    std::string receive(std::chrono::milliseconds timeout);
    // Reads until text has arrived, the peer closes, or timeout passes.
    std::string receiveUntil(std::string_view text, std::chrono::milliseconds timeout);
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
};

// Sends bytes on a new connection and returns everything received until the
// server closes it (or timeout).
std::string exchangeRaw(int port, std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The status code of the first response line in raw, 0 when there is none.
int rawStatus(std::string_view raw);

}  // namespace tessaline::testing
