#pragma once

// A request reader fed as a session feeds it, in pieces of chosen sizes: what
// the reader leaves stays at the front of the buffer for the next feed.

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "service/host/request_reader.h"

namespace tessaline::testing {

inline constexpr int kRequestComplete = 0;     // a whole request, ready for the router
inline constexpr int kRequestUnfinished = -1;  // the input ended within a request

struct Reading {
    std::vector<int> outcomes;       // per request: complete, unfinished or the refusal's status
    std::vector<unsigned> versions;  // of the complete requests
    bool operator==(const Reading&) const = default;
};

// pieces: the sizes of the pieces in turn, the last one repeated.
inline Reading readInPieces(const std::string& bytes, const std::vector<std::size_t>& pieces) {
    using Step = host::RequestReader::Step;
    Reading reading;
    host::RequestReader reader;
    std::string buffer;
    std::size_t sent = 0;
    std::size_t piece = 0;
    for (;;) {
        const auto [step, used] = reader.feed(std::span<char>(buffer.data(), buffer.size()));
        buffer.erase(0, used);
        if (step == Step::header) continue;
        if (step == Step::refuse) {
            reading.outcomes.push_back(static_cast<int>(reader.status()));
            return reading;
        }
        if (step == Step::request) {
            reading.outcomes.push_back(kRequestComplete);
            reading.versions.push_back(reader.header().version());
            reader.reset();
            continue;
        }
        if (sent == bytes.size()) {
            if (!buffer.empty()) reading.outcomes.push_back(kRequestUnfinished);
            return reading;
        }
        const std::size_t size =
            std::max<std::size_t>(1, std::min(pieces[std::min(piece++, pieces.size() - 1)], bytes.size() - sent));
        buffer.append(bytes, sent, size);
        sent += size;
    }
}

}  // namespace tessaline::testing
