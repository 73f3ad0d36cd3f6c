/*
 * Sends HTTP requests to a server under test in two ways: through libcurl, for well-formed
 * exchanges, and over a plain loopback socket, for bytes that libcurl would not send or split that
 * way. On the libcurl path, two callbacks fill one HttpResponse while the transfer runs, and the
 * status is added after it succeeds. On the socket path, a RawConnection owns the descriptor and
 * gathers all input in one buffer that lasts across calls. Failures come back as values: an error
 * text, -1, false or an empty string.
 */
#include "tests/service/support/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tessaline::testing {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // The casts matter because std::tolower is undefined for negative values, which a plain
        // char above 127 can have.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// libcurl may deliver a body in many calls, so the data is appended. Returning anything but the
// full byte count would make it abort the transfer.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* target) {
    auto& body = static_cast<HttpResponse*>(target)->body;
    body.insert(body.end(), data, data + size * count);
    return size * count;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* target) {
    auto& response = *static_cast<HttpResponse*>(target);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // After a 100 and then a 200, only the headers of the 200 remain.
        response.headers.clear();  // a new response (after an interim one)
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

}  // namespace

// With repeated fields the first one wins; headerCount tells whether there are more. A field with
// an empty value gives an empty string, not nullopt.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

int HttpResponse::headerCount(std::string_view name) const {
    return static_cast<int>(
        std::ranges::count_if(headers, [&](const auto& entry) { return equalsIgnoringCase(entry.first, name); }));
}

HttpResponse request(std::string_view method, const std::string& url, const std::vector<std::string>& headers,
                     std::chrono::milliseconds timeout) {
    static std::once_flag initialised;
    // Global setup must run once before any handle is made, even if several threads send their
    // first request together.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    HttpResponse response;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    curl_slist* list = nullptr;
    // The append returns the head of the list, which has to be kept. libcurl does not copy the
    // list, so headerList holds it until the transfer is over.
    for (const auto& line : headers) list = curl_slist_append(list, line.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(list, &curl_slist_free_all);
    // A string_view need not end in a zero byte, but libcurl expects a C string.
    const std::string methodText(method);

    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Keeps "/a/../b" as written; libcurl would otherwise shorten it to "/b" before sending.
    curl_easy_setopt(curl.get(), CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // The asterisk matches every host, so proxy settings in the environment cannot divert a
    // request.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headerList.get());
    // HEAD needs NOBODY: with only the method word replaced, libcurl would wait for the body that
    // Content-Length announces.
    if (method == "HEAD") {
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        // Changes the method word only, so a POST goes out without a body.
        curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, methodText.c_str());
    }
    // A 404 or 500 still counts as CURLE_OK here, and redirects are not followed; the error branch
    // is for transfers that broke down or timed out.
    const CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK) {
        response.error = error[0] != '\0' ? error : curl_easy_strerror(code);
        return response;
    }
    // libcurl writes a long through this pointer without a type check, so status must stay a long.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

HttpResponse get(const std::string& url, const std::vector<std::string>& headers) {
    return request("GET", url, headers);
}

// The caller owns the returned descriptor and must close it.
int connectToLoopback(int port, int receiveBuffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Set before connecting, because the handshake fixes the window scaling. Zero or less keeps
    // the system default.
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

RawConnection::RawConnection(int port) : fd_(connectToLoopback(port)) {}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops because the kernel may take only part of the bytes. After false, some of them may already
// have been sent.
bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and end the test process.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// TCP_NODELAY keeps the kernel from holding back small pieces to merge them. Ten bytes in pieces
// of 4 go out as 4, 4 and 2. The piece must not be 0, or the loop would never advance.
bool RawConnection::sendInPieces(std::string_view bytes, std::size_t piece) {
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (; !bytes.empty(); bytes.remove_prefix(std::min(piece, bytes.size()))) {
        if (!send(bytes.substr(0, piece))) return false;
    }
    return true;
}

// Returns everything received since the connection opened, including bytes past the text. A text
// found earlier matches at once without reading, and a timeout looks like any other return, so
// callers must check the result. An empty text reads until close or timeout.
std::string RawConnection::receiveUntil(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && (text.empty() || received_.find(text) == std::string::npos)) {
        // The wait is worked out afresh each round, so a slow trickle of data cannot extend the
        // timeout.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{fd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed_ = true;  // orderly close or reset
            break;
        }
        received_.append(chunk, static_cast<std::size_t>(n));
    }
    return received_;
}

std::string RawConnection::receive(std::chrono::milliseconds timeout) { return receiveUntil({}, timeout); }

// Waits for the server to close, so a connection kept alive costs the full timeout. The result of
// send is ignored, which lets an early refusal still be read.
std::string exchangeRaw(int port, std::string_view bytes, std::chrono::milliseconds timeout) {
    RawConnection connection(port);
    if (!connection.connected()) return {};
    connection.send(bytes);
    return connection.receive(timeout);
}

// In "HTTP/1.1 404 Not Found" the code is at offsets 9 to 11. Shorter or other input gives 0, and
// an interim response in front is the one reported.
int rawStatus(std::string_view raw) {
    if (!raw.starts_with("HTTP/1.") || raw.size() < 12) return 0;
    return std::atoi(std::string(raw.substr(9, 3)).c_str());
}

}  // namespace tessaline::testing
