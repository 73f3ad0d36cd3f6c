#include "service/host/request_reader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "service/host/request_checks.h"

namespace tessaline::host {
namespace net = boost::asio;
namespace http = boost::beast::http;

namespace {

using error_code = boost::system::error_code;

// The parser's own bound on a header, above what the scan lets through: the
// request line and the field lines, each with CR LF, and the empty line.
constexpr std::uint32_t kParserHeaderLimit = kMaxRequestLineBytes + kMaxHeaderBytes + 64;
constexpr std::size_t kShortestFinalChunk = 5;

std::string kib(std::size_t bytes) { return std::to_string(bytes / 1024) + " KiB"; }

}  // namespace

void RequestReader::reset() {
    parser_.emplace(FieldLimits{kMaxHeaderFields, kMaxHeaderBytes});
    parser_->header_limit(kParserHeaderLimit);
    parser_->body_limit(kMaxBodyBytes);
    phase_ = Phase::start;
    emptyLineSkipped_ = false;
    scanned_ = 0;
    methodDone_ = false;
    fieldsStart_ = 0;
    lineStart_ = 0;
    fields_ = 0;
    headerEnd_ = 0;
    bodyBytes_ = 0;
    waitingForTrailers_ = false;
    keepAlive_ = false;
    expectsContinue_ = false;
    status_ = 0;
    reason_.clear();
}

// Nothing the client sends may throw out of here: an error ends the request with 400.
RequestReader::Result RequestReader::feed(std::span<char> bytes) {
    try {
        return phase_ == Phase::body ? feedBody(bytes, 0) : feedHeader(bytes);
    } catch (const std::exception& e) {
        return refuse(400, std::string("reading the request failed: ") + e.what());
    } catch (...) {
        return refuse(400, "reading the request failed");
    }
}

RequestReader::Result RequestReader::refuse(unsigned status, std::string reason) {
    status_ = status;
    reason_ = std::move(reason);
    return {Step::refuse, 0};
}

RequestReader::Result RequestReader::feedHeader(std::span<char> bytes) {
    std::size_t skipped = 0;
    if (phase_ == Phase::start) {
        if (bytes.empty()) return {Step::more, 0};
        // One empty line before the request line is ignored.
        if (!emptyLineSkipped_ && bytes[0] == '\r') {
            if (bytes.size() < 2) return {Step::more, 0};
            if (bytes[1] == '\n') {
                emptyLineSkipped_ = true;
                skipped = 2;
                bytes = bytes.subspan(2);
                if (bytes.empty()) return {Step::more, skipped};
            }
        }
        phase_ = Phase::header;
    }
    if (!scanHeader(bytes)) return {Step::refuse, skipped};
    if (headerEnd_ == 0) return {Step::more, skipped};
    Result result = parseHeader(bytes);
    result.used += skipped;
    return result;
}

// Each check looks only at the bytes up to the one that decides it, so that
// its answer is the same however the bytes arrive.
bool RequestReader::scanHeader(std::span<char> bytes) {
    const std::size_t size = bytes.size();
    while (scanned_ < size && headerEnd_ == 0) {
        const char* data = bytes.data();
        const auto* lf = static_cast<const char*>(std::memchr(data + scanned_, '\n', size - scanned_));
        const std::size_t lineEnd = lf ? static_cast<std::size_t>(lf - data) : size;
        if (fieldsStart_ == 0) {
            // The method is checked as it arrives, so that what is no HTTP at
            // all is refused at once; no further than a line may be long.
            const std::size_t methodEnd = std::min(lineEnd, kMaxRequestLineBytes + 2);
            for (std::size_t i = scanned_; i < methodEnd && !methodDone_; ++i) {
                if (data[i] == ' ' && i > 0) {
                    methodDone_ = true;
                } else if (!isTokenChar(data[i])) {
                    refuse(400, "a malformed request line");
                    return false;
                }
            }
            if (!lf) {
                scanned_ = size;
                if (size > kMaxRequestLineBytes + 1) {  // + 1: its CR may still come
                    refuse(414, "a request line over " + kib(kMaxRequestLineBytes));
                    return false;
                }
                return true;
            }
            if (!scanRequestLine(bytes, lineEnd)) return false;
            fieldsStart_ = lineStart_ = scanned_ = lineEnd + 1;
            continue;
        }
        if (scanned_ == lineStart_ && (data[scanned_] == ' ' || data[scanned_] == '\t')) {
            refuse(400, "a folded header line");
            return false;
        }
        if (!lf) {
            scanned_ = size;
            if (size - fieldsStart_ > kMaxHeaderBytes + 1) {  // + 1: the CR of the empty line
                refuse(431, "header fields over " + kib(kMaxHeaderBytes));
                return false;
            }
            return true;
        }
        const std::size_t length = lineEnd - lineStart_;
        if (length == 0 || (length == 1 && data[lineStart_] == '\r')) {
            headerEnd_ = lineEnd + 1;
            break;
        }
        if (++fields_ > kMaxHeaderFields) {
            refuse(431, "more than " + std::to_string(kMaxHeaderFields) + " header fields");
            return false;
        }
        if (lineEnd + 1 - fieldsStart_ > kMaxHeaderBytes) {
            refuse(431, "header fields over " + kib(kMaxHeaderBytes));
            return false;
        }
        lineStart_ = scanned_ = lineEnd + 1;
    }
    return true;
}

// The complete request line, at the front of bytes up to its LF at lineEnd.
bool RequestReader::scanRequestLine(std::span<char> bytes, std::size_t lineEnd) {
    std::size_t length = lineEnd;
    if (length > 0 && bytes[length - 1] == '\r') --length;
    if (length > kMaxRequestLineBytes) {
        refuse(414, "a request line over " + kib(kMaxRequestLineBytes));
        return false;
    }
    if (!methodDone_) {
        refuse(400, "a malformed request line");
        return false;
    }
    if (const auto version = requestLineVersion(std::string_view(bytes.data(), length))) {
        if (version->major >= 2) {
            refuse(505, "HTTP/" + std::to_string(version->major) + "." + std::to_string(version->minor));
            return false;
        }
        // A later minor version of HTTP/1 is served as the highest one the host speaks.
        if (version->major == 1 && version->minor > 1) bytes[length - 1] = '1';
    }
    error_code ec;
    parser_->put(net::buffer(bytes.data(), lineEnd + 1), ec);
    if (ec != http::error::need_more) {
        refuse(400, "a malformed request line: " + ec.message());
        return false;
    }
    return true;
}

// The whole header has passed the scan: the parser takes its fields at once.
RequestReader::Result RequestReader::parseHeader(std::span<char> bytes) {
    error_code ec;
    parser_->put(net::buffer(bytes.data() + fieldsStart_, headerEnd_ - fieldsStart_), ec);
    if (ec == http::error::header_limit) return refuse(431, "header fields beyond the limits");
    if (ec == http::error::body_limit) return refuse(413, "a body over " + kib(kMaxBodyBytes));
    if (ec || !parser_->is_header_done()) {
        return refuse(400, "malformed header fields" + (ec ? ": " + ec.message() : std::string()));
    }

    const auto& request = parser_->get();
    if (const unsigned status = transferCodingStatus(request); status != 0) {
        return refuse(status, status == 501 ? "an unknown transfer coding" : "a malformed transfer coding");
    }
    // Only a chunked body has a transfer coding the parser reads as such.
    if (request.find(http::field::transfer_encoding) != request.end() && !parser_->chunked()) {
        return refuse(400, "a transfer coding without chunked");
    }
    if (const unsigned status = hostAndTargetStatus(request); status != 0) {
        return refuse(status, "a malformed Host or target");
    }
    keepAlive_ = host::keepsAlive(request);
    expectsContinue_ = host::expectsContinue(request);
    if (parser_->is_done()) return {Step::request, headerEnd_};
    phase_ = Phase::body;
    return {Step::header, headerEnd_};
}

// The body in windows of at most one chunk line: the parser waits for a whole
// chunk line, or for the final chunk with its trailers, and one that does not
// fit in a window never will.
RequestReader::Result RequestReader::feedBody(std::span<char> bytes, std::size_t used) {
    for (;;) {
        const std::size_t window = std::min(bytes.size() - used, kMaxChunkLineBytes);
        if (window == 0) return {Step::more, used};
        // Once it has seen the final chunk's line, the parser takes at least
        // the 5 bytes of the shortest final chunk ("0\r\n\r\n") each time.
        if (waitingForTrailers_ && window < kShortestFinalChunk) return {Step::more, used};
        const std::string_view offered(bytes.data() + used, window);
        const bool finalBefore = parser_->finalChunkSeen();
        error_code ec;
        const std::size_t taken = parser_->put(net::buffer(offered.data(), offered.size()), ec);
        const bool trailers = !finalBefore && parser_->finalChunkSeen();
        // The parser would unfold an obs-fold; such a request is refused instead.
        if (trailers && hasObsFold(offered.substr(0, taken), '\0')) return refuse(400, "a folded trailer line");
        if (!trailers) bodyBytes_ += taken;
        used += taken;

        waitingForTrailers_ = ec == http::error::need_more && taken == 0 && startsTrailerSection(offered);
        if (ec == http::error::need_more) {
            if (taken > 0) continue;
            if (window < kMaxChunkLineBytes) return {Step::more, used};
            if (waitingForTrailers_) return refuse(431, "a trailer section over " + kib(window));
            return refuse(413, "a chunk line over " + kib(window));
        }
        if (ec == http::error::header_limit) return refuse(431, "trailer fields beyond the header's limits");
        if (ec == http::error::body_limit) return refuse(413, "a body over " + kib(kMaxBodyBytes));
        if (ec) return refuse(400, "a malformed body: " + ec.message());
        if (bodyBytes_ > kMaxBodyBytes) return refuse(413, "a body over " + kib(kMaxBodyBytes));
        if (parser_->is_done()) return {Step::request, used};
        if (taken == 0) return {Step::more, used};
    }
}

}  // namespace tessaline::host
