#include "service/host/request_checks.h"

#include <algorithm>
#include <optional>

#include "service/host/ascii.h"

namespace tessaline::host {
namespace http = boost::beast::http;

namespace {

bool isOws(char c) { return c == ' ' || c == '\t'; }

std::string_view trimOws(std::string_view text) {
    while (!text.empty() && isOws(text.front())) text.remove_prefix(1);
    while (!text.empty() && isOws(text.back())) text.remove_suffix(1);
    return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isToken(std::string_view text) { return !text.empty() && std::ranges::all_of(text, isTokenChar); }

// Calls f with each non-empty element of a comma-separated list, without its
// surrounding whitespace; stops early when f returns false.
template <typename F>
bool forEachElement(std::string_view list, F f) {
    while (true) {
        const auto comma = list.find(',');
        const std::string_view element = trimOws(list.substr(0, comma));
        if (!element.empty() && !f(element)) return false;
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

// Every element of every line of a field, as forEachElement.
template <typename F>
bool forEachElement(const RequestHeader& request, http::field name, F f) {
    const auto [first, last] = request.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (!forEachElement(std::string_view(it->value()), f)) return false;
    }
    return true;
}

bool hasElement(const RequestHeader& request, http::field name, std::string_view element) {
    return !forEachElement(request, name, [&](std::string_view e) { return !equalsIgnoringAsciiCase(e, element); });
}

// reg-name: unreserved, sub-delims but "," (so that a list is no host), pct-encoded.
bool validRegName(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '%') {
            if (i + 2 >= name.size() || !isHexDigit(name[i + 1]) || !isHexDigit(name[i + 2])) return false;
            i += 2;
        } else if (!isAlpha(c) && !isDigit(c) && std::string_view("-._~!$&'()*+;=").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return !name.empty();
}

// What follows "http://" in an absolute-form target; nothing for any other form.
std::optional<std::string_view> afterHttpScheme(std::string_view target) {
    constexpr std::string_view kScheme = "http://";
    if (!startsWithIgnoringAsciiCase(target, kScheme)) return std::nullopt;
    return target.substr(kScheme.size());
}

}  // namespace

unsigned transferCodingStatus(const RequestHeader& request) {
    if (request.find(http::field::transfer_encoding) == request.end()) return 0;
    std::size_t count = 0;
    bool malformed = false;
    bool chunkedBeforeLast = false;
    bool otherCoding = false;
    bool lastIsChunked = false;
    forEachElement(request, http::field::transfer_encoding, [&](std::string_view element) {
        const auto semicolon = element.find(';');
        const std::string_view name = trimOws(element.substr(0, semicolon));
        if (!isToken(name)) {
            malformed = true;
            return false;
        }
        if (lastIsChunked) chunkedBeforeLast = true;
        // chunked takes no parameters
        lastIsChunked = equalsIgnoringAsciiCase(name, "chunked") && semicolon == std::string_view::npos;
        if (!lastIsChunked && !equalsIgnoringAsciiCase(name, "chunked")) otherCoding = true;
        ++count;
        return true;
    });
    if (malformed || count == 0 || !lastIsChunked || chunkedBeforeLast) return 400;
    return otherCoding ? 501 : 0;
}

bool validHost(std::string_view value) {
    if (value.empty()) return true;
    std::string_view port;
    if (value.front() == '[') {
        const auto close = value.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        for (const char c : value.substr(1, close - 1)) {
            if (!isHexDigit(c) && c != ':' && c != '.') return false;
        }
        const std::string_view rest = value.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        if (!rest.empty()) port = rest.substr(1);
    } else {
        const auto colon = value.find(':');
        if (!validRegName(value.substr(0, colon))) return false;
        if (colon != std::string_view::npos) port = value.substr(colon + 1);
    }
    // A port is at most 65535; leading zeros are allowed.
    std::uint32_t number = 0;
    for (const char c : port) {
        if (!isDigit(c)) return false;
        number = std::min<std::uint32_t>(number * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
    }
    return number <= 65535;
}

unsigned hostAndTargetStatus(const RequestHeader& request) {
    const auto [first, last] = request.equal_range(http::field::host);
    const auto hosts = std::distance(first, last);
    if (hosts > 1) return 400;
    if (hosts == 0 && request.version() >= 11) return 400;
    if (hosts == 1 && !validHost(std::string_view(first->value()))) return 400;

    const std::string_view target = request.target();
    if (target.find('#') != std::string_view::npos) return 400;
    if (const auto rest = afterHttpScheme(target)) {
        const std::string_view authority = rest->substr(0, rest->find_first_of("/?"));
        if (authority.empty() || !validHost(authority)) return 400;  // user info among them: "@" is no host character
    }
    return originForm(target).empty() ? 400 : 0;
}

std::string_view originForm(std::string_view target) {
    if (target.starts_with('/')) return target;
    const auto rest = afterHttpScheme(target);
    if (!rest || rest->empty()) return {};
    const auto slash = rest->find_first_of("/?");
    if (slash == std::string_view::npos) return "/";
    if ((*rest)[slash] == '?') return {};  // "http://host?query" has no path to route
    return rest->substr(slash);
}

bool keepsAlive(const RequestHeader& request) {
    if (hasElement(request, http::field::connection, "close")) return false;
    if (request.version() >= 11) return true;
    return hasElement(request, http::field::connection, "keep-alive") &&
           request.find(http::field::transfer_encoding) == request.end();
}

bool expectsContinue(const RequestHeader& request) {
    return request.version() >= 11 && hasElement(request, http::field::expect, "100-continue");
}

std::optional<HttpVersion> requestLineVersion(std::string_view line) {
    constexpr std::size_t kVersionLength = 9;  // " HTTP/1.1"
    if (line.size() <= kVersionLength) return std::nullopt;
    const std::string_view version = line.substr(line.size() - kVersionLength);
    if (!version.starts_with(" HTTP/") || !isDigit(version[6]) || version[7] != '.' || !isDigit(version[8]))
        return std::nullopt;
    return HttpVersion{version[6] - '0', version[8] - '0'};
}

bool isTokenChar(char c) {
    return isAlpha(c) || isDigit(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool startsTrailerSection(std::string_view pending) {
    if (pending.starts_with("\r\n")) pending.remove_prefix(2);  // the end of the chunk before
    std::size_t zeros = 0;
    while (zeros < pending.size() && pending[zeros] == '0') ++zeros;
    if (zeros == 0 || (zeros < pending.size() && isHexDigit(pending[zeros]))) return false;
    return pending.find("\r\n", zeros) != std::string_view::npos;
}

bool hasObsFold(std::string_view bytes, char before) {
    char previous = before;
    for (const char c : bytes) {
        if (previous == '\n' && isOws(c)) return true;
        previous = c;
    }
    return false;
}

}  // namespace tessaline::host
