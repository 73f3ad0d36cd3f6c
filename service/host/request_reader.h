#pragma once

// One request read from a connection's raw bytes, with no socket: the session
// hands the reader what it has received and the reader says what comes next.
// Every limit is counted on the bytes as sent, whitespace included, and
// checked before the parser sees them, so that the answer is the same whether
// the request comes in one write, byte by byte or in pieces of any size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "service/host/request_parser.h"

namespace tessaline::host {

// The request line without its CR LF; beyond: 414.
inline constexpr std::size_t kMaxRequestLineBytes = 8 * 1024;
// The header's field lines with their CR LF; beyond: 431. Trailer fields
// count with the header's fields too, as the parser counts them.
inline constexpr std::size_t kMaxHeaderBytes = 32 * 1024;
inline constexpr std::size_t kMaxHeaderFields = 100;
// A body is read and dropped: its chunk lines and data; beyond: 413.
inline constexpr std::uint64_t kMaxBodyBytes = 1024 * 1024;
// One chunk line as sent, or the final chunk with its trailer section; beyond:
// 413, or 431 for the trailers.
inline constexpr std::size_t kMaxChunkLineBytes = kMaxRequestLineBytes + kMaxHeaderBytes;

class RequestReader {
public:
    enum class Step {
        more,     // all that could be read is taken: read more
        header,   // the header is complete and a body follows: feed on for it
        request,  // the request is complete: header() holds it
        refuse,   // answer status() and close; reason() says why
    };
    struct Result {
        Step step;
        std::size_t used;  // bytes to drop from the front of what was fed
    };

    RequestReader() { reset(); }

    // For the next request of the connection.
    void reset();

    // Reads from bytes, the connection's unread input from its front. bytes
    // may be changed in place: an HTTP/1.x request line with x above 1 is
    // read as HTTP/1.1.
    Result feed(std::span<char> bytes);

    // After Step::header or Step::request.
    const RequestHeader& header() const { return parser_->get(); }
    bool keepAlive() const { return keepAlive_; }
    bool expectsContinue() const { return expectsContinue_; }
    // After Step::refuse.
    unsigned status() const { return status_; }
    const std::string& reason() const { return reason_; }

private:
    enum class Phase { start, header, body };

    Result feedHeader(std::span<char> bytes);
    Result feedBody(std::span<char> bytes, std::size_t used);
    // Limits and line rules over the header bytes not yet scanned; false
    // when the request is refused.
    bool scanHeader(std::span<char> bytes);
    bool scanRequestLine(std::span<char> bytes, std::size_t lineEnd);
    Result parseHeader(std::span<char> bytes);
    Result refuse(unsigned status, std::string reason);

    std::optional<RequestParser> parser_;
    Phase phase_ = Phase::start;
    bool emptyLineSkipped_ = false;
    // The header is scanned once over the feeds, its offsets counted from
    // its first byte, which stays at the front of what is fed until the
    // header is complete: the parser takes the request line once it is
    // complete, and the fields once they all are.
    std::size_t scanned_ = 0;
    bool methodDone_ = false;
    std::size_t fieldsStart_ = 0;  // after the request line; 0 until it is complete
    std::size_t lineStart_ = 0;    // of the field line being scanned
    std::size_t fields_ = 0;
    std::size_t headerEnd_ = 0;  // after the empty line; 0 until it is found
    std::uint64_t bodyBytes_ = 0;
    bool waitingForTrailers_ = false;  // the body's last feed ended after the final chunk's line
    bool keepAlive_ = false;
    bool expectsContinue_ = false;
    unsigned status_ = 0;
    std::string reason_;
};

}  // namespace tessaline::host
