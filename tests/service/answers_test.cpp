// The host's answers as bytes: the header block the session writes by hand
// against Beast's own serializer, and the Date text against strftime.

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/beast/http/write.hpp>

#include "service/host/answers.h"

namespace tessaline::host {
namespace {

std::string beastBytes(const ResponseMessage& message) {
    std::ostringstream out;
    out << message;
    return out.str();
}

std::string handWrittenBytes(const ResponseMessage& message) {
    std::string bytes;
    writeHeaderBlock(message, bytes);
    bytes.append(message.body().begin(), message.body().end());
    return bytes;
}

ResponseMessage pngAnswer(unsigned version) {
    HttpResponse response;
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Cache-Control", "no-store");
    response.setContentType("image/png");
    response.writeBody({0x89, 'P', 'N', 'G', 0, 1, 2});
    return pipelineAnswer(std::move(response), version, "Tue, 29 Dec 2026 17:52:31 GMT");
}

ResponseMessage notAllowed() {
    HttpResponse response;
    response.setStatus(405);
    response.setHeader("Allow", "GET");
    return pipelineAnswer(std::move(response), 11);
}

TEST(Answers, HeaderBlockIsWhatBeastWouldWrite) {
    struct Case {
        const char* label;
        ResponseMessage message;
        bool keepAlive;
    };
    std::vector<Case> cases;
    cases.push_back({"200 PNG, HTTP/1.1 kept alive", pngAnswer(11), true});
    cases.push_back({"200 PNG, HTTP/1.1 closing", pngAnswer(11), false});
    cases.push_back({"200 PNG, HTTP/1.0 kept alive", pngAnswer(10), true});
    cases.push_back({"200 PNG, HTTP/1.0 closing", pngAnswer(10), false});
    cases.push_back({"405 with Allow", notAllowed(), true});
    cases.push_back({"400 of the host", hostAnswer(400, 11), false});
    cases.push_back({"413 of the host, HTTP/1.0", hostAnswer(413, 10), false});
    cases.push_back({"431 of the host", hostAnswer(431, 11, "Thu, 01 Jan 1970 00:00:00 GMT"), false});
    cases.push_back({"500 outside Development", failureAnswer("boom <b>", false, 11), false});
    cases.push_back({"500 page in Development", failureAnswer("boom <b>", true, 11), false});
    for (Case& c : cases) {
        c.message.keep_alive(c.keepAlive);
        EXPECT_EQ(handWrittenBytes(c.message), beastBytes(c.message)) << c.label;
    }
}

TEST(Answers, HttpDateMatchesStrftime) {
    const std::time_t instants[] = {
        0,           // the epoch, a Thursday
        784111777,   // Sun, 06 Nov 1994 08:49:37
        951782400,   // 29 Feb 2000
        1709251199,  // the last second of 29 Feb 2024
        4102444799,  // the last second of 2099
        std::time(nullptr),
    };
    for (const std::time_t instant : instants) {
        std::tm utc{};
        gmtime_r(&instant, &utc);
        char expected[64];
        std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &utc);  // C locale
        EXPECT_EQ(httpDate(std::chrono::system_clock::from_time_t(instant)), expected) << instant;
    }
}

TEST(Answers, DateCacheGivesTheTimeNow) {
    HttpDateCache cache;
    for (int i = 0; i < 3; ++i) {
        const std::string before = httpDate(std::chrono::system_clock::now());
        const std::string cached(cache.now());
        const std::string after = httpDate(std::chrono::system_clock::now());
        EXPECT_TRUE(cached == before || cached == after) << cached << " between " << before << " and " << after;
    }
}

}  // namespace
}  // namespace tessaline::host
