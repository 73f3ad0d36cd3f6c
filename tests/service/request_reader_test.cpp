// The request reader byte for byte, without a socket: every case is read in
// one piece, one byte at a time and in 16 KiB pieces that end anywhere, and
// must come out the same each way.

#include "service/host/request_reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/support/reader_feed.h"

namespace tessaline::host {
namespace {

using testing::Reading;
// Outcomes hold these two markers in one int list with HTTP statuses such as 400, so neither value
// may equal a status the reader refuses with.
constexpr int kComplete = testing::kRequestComplete;
constexpr int kNeedMore = testing::kRequestUnfinished;

Reading read(const std::string& bytes, std::vector<std::size_t> pieces) { return testing::readInPieces(bytes, pieces); }

// The last CRLF closes the header block, so each field passed in must bring its own. With "X: a"
// alone, that CRLF would only end the field and the request would stay unfinished.
std::string request(const std::string& fields = "", const std::string& line = "GET / HTTP/1.1") {
    return line + "\r\nHost: a\r\n" + fields + "\r\n";
}

// The body is raw framing, with sizes, CRLFs, last chunk and trailers, so a case can also pass a
// malformed one.
std::string chunked(const std::string& body) {
    return "GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + body;
}

// Fields whose raw bytes, "Host: a" among them, come to total, padding included.
std::string fieldBytes(std::size_t total) {
    const std::size_t host = std::string("Host: a\r\n").size();
    // "Host: a" takes 9 bytes with its CRLF, and "X: " with its own CRLF takes 5, so a total of
    // 32,768 needs 32,754 v's. A total below 14 would wrap round, because the arithmetic is
    // unsigned.
    return "X: " + std::string(total - host - 5, 'v') + "\r\n";
}

TEST(RequestReader, SameAnswerHoweverTheBytesArrive) {
    std::string padded;  // whitespace the parser trims still counts
    // Each line is 15,005 bytes for a one-byte value. With Host there are 99 fields, a number that
    // is still accepted, so the 431 has to come from the raw size.
    for (int i = 0; i < 98; ++i) padded += "X:" + std::string(15000, ' ') + "v\r\n";
    std::string longLineWithFields;
    // These come to 45,350 bytes and follow a request line of 5,015. The line is within its 8 KiB
    // and the fields are over their 32 KiB, so the answer must be 431 and not 414.
    for (int i = 0; i < 45; ++i)
        longLineWithFields += "X-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
    std::string manyFields;
    // Host is the hundredth field. The whole block stays far below 32 KiB, so adding X-last tests
    // the count alone.
    for (int i = 0; i < 99; ++i) manyFields += "X-" + std::to_string(i) + ": v\r\n";
    // Six bytes before the a's and nine after them make the 15. The overlong case cuts the first
    // six and puts seven back, which gives 8,193.
    const std::string line8k = "GET /?" + std::string(8192 - 15, 'a') + " HTTP/1.1";  // 8,192 bytes
    std::string tinyChunks;
    // Six bytes arrive for each body byte, 1,200,000 for a body of 200,000. The body alone is well
    // under 1 MiB, so the expected 413 depends on the framing being counted too.
    for (int i = 0; i < 200000; ++i) tinyChunks += "1\r\na\r\n";

    struct Case {
        const char* label;
        // One case contains zero bytes and passes its length, 11; built from the bare literal, the
        // string would end after four bytes.
        std::string bytes;
        // One entry per request, in order. A refusal is the last entry: two empty lines before a
        // good request give just {400}.
        std::vector<int> outcomes;
    };
    // A request placed after a body checks where that body ends: one byte too many or too few
    // taken for "hello" would spoil the next request line. The length of 1048577 comes without any
    // body, so expecting 413 instead of kNeedMore shows that the refusal does not wait for one.
    const Case cases[] = {
        {"plain", request(), {kComplete}},
        {"two pipelined", request() + request(), {kComplete, kComplete}},
        {"unfinished", "GET / HTTP/1.1\r\nHost: a\r\n", {kNeedMore}},
        {"one empty line first", "\r\n" + request(), {kComplete}},
        {"two empty lines first", "\r\n\r\n" + request(), {400}},
        {"no HTTP at all", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), {400}},
        {"request line of 8 KiB", request("", line8k), {kComplete}},
        {"request line of 8 KiB + 1", request("", "GET /?a" + line8k.substr(6)), {414}},
        {"request line without end", "GET /?" + std::string(20000, 'a'), {414}},
        {"5 KB request line, 45 KB of fields",
         request(longLineWithFields, "GET /?" + std::string(5000, 'a') + " HTTP/1.1"),
         {431}},
        {"fields of 32 KiB", request(fieldBytes(32 * 1024)), {kComplete}},
        {"fields of 32 KiB + 1", request(fieldBytes(32 * 1024 + 1)), {431}},
        {"fields padded with spaces", request(padded), {431}},
        {"100 fields", request(manyFields), {kComplete}},
        {"101 fields", request(manyFields + "X-last: v\r\n"), {431}},
        {"folded field", request("X: a\r\n b\r\n"), {400}},
        {"HTTP/1.2 read as 1.1", request("", "GET / HTTP/1.2"), {kComplete}},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", {kComplete}},
        {"HTTP/0.9", request("", "GET / HTTP/0.9"), {400}},
        {"HTTP/2.0", request("", "GET / HTTP/2.0"), {505}},
        {"HTTP/4.0", request("", "GET / HTTP/4.0"), {505}},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", {505}},
        {"Host port 65535", "GET / HTTP/1.1\r\nHost: a:65535\r\n\r\n", {kComplete}},
        {"Host port beyond 65535", "GET / HTTP/1.1\r\nHost: a:99999999999\r\n\r\n", {400}},
        {"chunk line just within 40 KiB",
         chunked("1;x=" + std::string(40 * 1024 - 16, 'e') + "\r\na\r\n0\r\n\r\n"),
         {kComplete}},
        {"chunk line of 41 KiB", chunked("1;x=" + std::string(41 * 1024, 'e') + "\r\na\r\n0\r\n\r\n"), {413}},
        {"chunk line of 51 KiB", chunked("1;x=" + std::string(51 * 1024, 'e') + "\r\na\r\n0\r\n\r\n"), {413}},
        {"trailers beyond 40 KiB", chunked("0\r\nX: " + std::string(41 * 1024, 't') + "\r\n\r\n"), {431}},
        {"folded trailer", chunked("0\r\nX: a\r\n b\r\n\r\n"), {400}},
        {"200,000 one-byte chunks", chunked(tinyChunks + "0\r\n\r\n"), {413}},
        {"chunked body then a request", chunked("3\r\nabc\r\n0\r\n\r\n") + request(), {kComplete, kComplete}},
        {"Content-Length beyond 1 MiB", request("Content-Length: 1048577\r\n"), {413}},
        {"Content-Length body", request("Content-Length: 5\r\n") + "hello" + request(), {kComplete, kComplete}},
        {"final coding not chunked", request("Transfer-Encoding: gzip\r\n"), {400}},
        {"unknown coding", request("Transfer-Encoding: gzip, chunked\r\n") + "0\r\n\r\n", {501}},
    };
    for (const Case& c : cases) {
        // A piece longer than the input delivers everything at once. Only this reading is checked
        // against the table; the others are compared with it as whole Readings, so they must agree
        // on more than the outcomes.
        const Reading whole = read(c.bytes, {c.bytes.size() + 1});
        EXPECT_EQ(whole.outcomes, c.outcomes) << c.label;
        EXPECT_EQ(read(c.bytes, {1}), whole) << c.label << ", byte by byte";
        // The short first piece moves the later cuts off the 16 KiB marks and splits the request
        // line itself, for instance after "GET / H".
        EXPECT_EQ(read(c.bytes, {7, 16 * 1024}), whole) << c.label << ", in 16 KiB pieces";
        EXPECT_EQ(read(c.bytes, {16 * 1024 - 3, 16 * 1024}), whole) << c.label << ", in 16 KiB pieces, shifted";
    }
}

TEST(RequestReader, LaterMinorVersionIsServedAsHttp11) {
    // Both requests fit in one piece of 1000 bytes. Minor version 9 is reported as 11, while a
    // real 1.0 request after it keeps its 10.
    const Reading reading = read(request("", "GET / HTTP/1.9") + "GET / HTTP/1.0\r\n\r\n", {1000});
    EXPECT_EQ(reading.versions, (std::vector<unsigned>{11, 10}));
}

TEST(RequestReader, RefusalsNameTheirReason) {
    struct Case {
        std::string bytes;
        unsigned status;
        const char* reason;
    };
    const Case cases[] = {
        {request("", "GET /?" + std::string(9000, 'a') + " HTTP/1.1"), 414, "request line over 8 KiB"},
        {request(fieldBytes(40000)), 431, "header fields over 32 KiB"},
        {chunked("1;x=" + std::string(50000, 'e')), 413, "chunk line over 40 KiB"},
        {request("", "GET / HTTP/3.0"), 505, "HTTP/3.0"},
    };
    for (const Case& c : cases) {
        RequestReader reader;
        // The feed takes a span of mutable chars, which the const case cannot provide, hence the
        // copy.
        std::string buffer = c.bytes;
        RequestReader::Step step;
        do {
            const auto result = reader.feed(std::span<char>(buffer.data(), buffer.size()));
            // Only the bytes the reader used are dropped; the rest is offered again on the next
            // round. The chunk line case needs that, since its excess comes after the header
            // block.
            buffer.erase(0, result.used);
            step = result.step;
        } while (step == RequestReader::Step::header);
        // Any step but header ends the loop, so a reader that merely wants more input fails here
        // instead of spinning. Status and reason are read only once a refusal is certain.
        ASSERT_EQ(step, RequestReader::Step::refuse) << c.reason;
        EXPECT_EQ(reader.status(), c.status) << c.reason;
        EXPECT_NE(reader.reason().find(c.reason), std::string::npos) << reader.reason();
    }
}

}  // namespace
}  // namespace tessaline::host
