#pragma once

// Checks of a request's framing, Host and target beyond what the parser
// does, as pure functions of the parsed header or of raw request bytes.

#include <optional>
#include <string_view>

#include "service/host/request_parser.h"

namespace tessaline::host {

// 0 when the body's framing can be read: no Transfer-Encoding, or chunked
// once and last. 400 when the final coding is not chunked (the length of the
// body is unknown), chunked comes twice or a coding is malformed; 501 for any
// other coding, which the host does not know.
unsigned transferCodingStatus(const RequestHeader& request);

// A Host value: one host name, IPv4 or bracketed IPv6 address, optional
// ":port"; empty is allowed. No lists, spaces or other delimiters.
bool validHost(std::string_view value);

// 0, or 400 for: no Host in HTTP/1.1, two Host lines, an invalid Host value,
// a "#" in the target, user info or no host in an absolute-form target, or a
// target with no origin form.
unsigned hostAndTargetStatus(const RequestHeader& request);

// The path and query of a target in origin form ("/path?query") or absolute
// form ("http://host/path?query"); empty for any other form.
std::string_view originForm(std::string_view target);

// Whether the connection stays open after the answer. Every Connection line
// counts: HTTP/1.1 closes on "close", HTTP/1.0 stays open on "keep-alive"
// without "close". HTTP/1.0 with a transfer coding always closes.
bool keepsAlive(const RequestHeader& request);

// An HTTP/1.1 request with "Expect: 100-continue".
bool expectsContinue(const RequestHeader& request);

// The major and minor digits of the version that ends a request line
// without its CR LF ("PRI * HTTP/2.0" gives 2 and 0); nothing when it ends in
// no "HTTP/" DIGIT "." DIGIT.
struct HttpVersion {
    int major;
    int minor;
};
std::optional<HttpVersion> requestLineVersion(std::string_view line);

// A method, a token of at least one character: "!#$%&'*+-.^_`|~", digits and letters.
bool isTokenChar(char c);

// Whether the unparsed rest of a chunked body has reached the final chunk:
// a chunk size of zero and its line complete, so that what follows is the
// trailer section.
bool startsTrailerSection(std::string_view pending);

// Whether header or trailer bytes hold an obsolete line folding: a line that
// starts with a space or tab. before is the byte that preceded bytes.
bool hasObsFold(std::string_view bytes, char before);

}  // namespace tessaline::host
