// The host as a client sees it: the real binary on a free loopback port, a
// real HTTP client, raw sockets for what no client should send.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "service/host/answers.h"
#include "service/host/configuration.h"
#include "tests/service/support/http_client.h"
#include "tests/service/support/server_process.h"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// A route request that always fails: a negative quiet zone stops the BMP encoder.
constexpr const char* kFailingQuery = "?Q=-1&I=BMP";
// One whose error message quotes the request: "<" is no overlay hex digit.
constexpr const char* kFailingQueryQuotingData = "?D=hello~CO11%2C%3Cx&I=BMP";

// With present set, each of the three headers must come exactly once with its value; otherwise
// none may come at all. Server and Date are demanded either way, so failure answers can share this
// helper. The label names the request in the failure message.
void expectHardeningHeaders(const HttpResponse& response, bool present, const std::string& label) {
    for (const auto& [name, value] :
         {std::pair{"X-Content-Type-Options", "nosniff"}, std::pair{"Cache-Control", "no-store"},
          std::pair{"Referrer-Policy", "no-referrer"}}) {
        if (present) {
            // The count is checked beside the value because a header sent twice could still show
            // the right value.
            EXPECT_EQ(response.headerCount(name), 1) << label << " " << name;
            EXPECT_EQ(response.header(name).value_or(""), value) << label << " " << name;
        } else {
            EXPECT_EQ(response.headerCount(name), 0) << label << " " << name;
        }
    }
    EXPECT_EQ(response.header("Server").value_or(""), "tessaline-qrcode") << label;
    EXPECT_EQ(response.headerCount("Date"), 1) << label;
}

// The route matches ignoring case with one optional trailing slash; other
// paths get 404, other methods 405; all carry the three headers.
TEST(Host, RoutesAndAnswersOfThePipeline) {
    ServerProcess server;
    // ASSERT rather than EXPECT: without a listening server the requests below would only add
    // noise, and the process output says why it did not start.
    ASSERT_TRUE(server.listening()) << server.output();
    struct Case {
        const char* method;
        std::string target;
        long status;
    };
    // "%2D" is an escaped "-", so the path is decoded before it is compared. "?i=bmp" shows that
    // the option name and its value ignore case too. "//" at the end is one slash too many. HEAD
    // on the route is 405 and not treated as GET, while HEAD on "/other" is 404: the path is
    // judged before the method.
    const Case cases[] = {
        {"GET", "/tessaline-qrcode?I=BMP", 200},
        {"GET", "/TESSALINE-QRCODE?I=BMP", 200},
        {"GET", "/Tessaline-QRCode/?i=bmp", 200},
        {"GET", "/tessaline%2Dqrcode?I=BMP", 200},
        {"GET", "/other", 404},
        {"GET", "/", 404},
        {"GET", "/tessaline-qrcode/extra", 404},
        {"GET", "/tessaline-qrcode//", 404},
        {"GET", "/tessaline-qrcodes", 404},
        {"HEAD", "/tessaline-qrcode", 405},
        {"POST", "/tessaline-qrcode", 405},
        {"DELETE", "/TESSALINE-QRCODE/", 405},
        {"HEAD", "/other", 404},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.method) + " " + c.target;
        const HttpResponse response = request(c.method, server.url(c.target));
        // A wrong status ends the test here, because the checks on headers and body below depend
        // on which status came back.
        ASSERT_EQ(response.status, c.status) << label << " " << response.error;
        expectHardeningHeaders(response, true, label);
        if (c.status == 200) {
            EXPECT_EQ(response.header("Content-Type").value_or(""), "image/bmp") << label;
            // A BMP file starts with the two letters "BM", so this tells a real image from some
            // other body sent under the right content type.
            EXPECT_EQ(response.text().substr(0, 2), "BM") << label;
        } else {
            EXPECT_TRUE(response.body.empty()) << label;
        }
        if (c.status == 405) {
            // HTTP requires a 405 answer to list the permitted methods in Allow; the other answers
            // must leave the header out.
            EXPECT_EQ(response.header("Allow").value_or(""), "GET") << label;
        } else {
            EXPECT_EQ(response.headerCount("Allow"), 0) << label;
        }
    }
}

// A request that throws inside the route gets a bare 500. The three hardening headers, present on
// 200, 404 and 405, must be gone here, and the host must go on serving afterwards.
TEST(Host, FailureAnswerCarriesOnlyTheHostsHeaders) {
    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();
    for (const std::string path : {"/tessaline-qrcode", "/Tessaline-QRCode/"}) {
        const HttpResponse response = get(server.url(path + kFailingQuery));
        ASSERT_EQ(response.status, 500) << path << " " << response.error;
        expectHardeningHeaders(response, false, path);
        EXPECT_TRUE(response.body.empty()) << path;
        for (const auto& [name, value] : response.headers) {
            // The list is closed: any header beyond these three fails the test, so a Content-Type
            // or Allow left over from a half-built answer is noticed. The names are compared with
            // their exact case.
            EXPECT_TRUE(name == "Date" || name == "Server" || name == "Content-Length") << path << " has " << name;
        }
    }
    // The log line reaches the test through the process output, apart from the HTTP answer, so it
    // is waited for instead of being looked up at once. The first path in the loop is the one that
    // matches this text.
    EXPECT_TRUE(server.waitForOutput("request GET /tessaline-qrcode failed: ", 5s)) << server.output();
    // The connection stays usable after a failure.
    EXPECT_EQ(get(server.url("/tessaline-qrcode?I=BMP")).status, 200);
}

// The error page depends on the environment name alone, compared without regard to case. With no
// name given the answer is as bare as in Staging. The two Development cases also cover both
// spellings of an argument, "--name value" and "--name=value".
TEST(Host, DeveloperErrorPageOnlyInDevelopment) {
    struct Case {
        std::vector<std::string> args;
        bool page;
    };
    const Case cases[] = {
        {{"--environment", "Development"}, true},
        {{"--environment=development"}, true},
        {{"--environment", "Staging"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        // Every case needs a process of its own, since the environment is given as a start
        // argument.
        ServerProcess server({.args = c.args});
        ASSERT_TRUE(server.listening()) << server.output();
        const HttpResponse response = get(server.url(std::string("/tessaline-qrcode") + kFailingQueryQuotingData));
        ASSERT_EQ(response.status, 500) << response.error;
        expectHardeningHeaders(response, false, "failure");
        if (!c.page) {
            EXPECT_TRUE(response.body.empty()) << response.text();
            continue;
        }
        EXPECT_EQ(response.header("Content-Type").value_or(""), "text/html; charset=utf-8");
        // The page shows the message the host logged, escaped.
        ASSERT_TRUE(server.waitForOutput("failed: ", 5s));
        // The message is cut out of the log: "failed: " is 8 characters long, so from points at
        // the first character after it, and the message runs to the end of that line. This way the
        // test needs no copy of the wording.
        const std::string log = server.output();
        const auto from = log.find("failed: ") + 8;
        const std::string message = log.substr(from, log.find('\n', from) - from);
        // Makes sure there is something to escape. If the message held no special character, its
        // escaped and raw forms would be equal and the two checks below would contradict each
        // other.
        ASSERT_NE(message.find('<'), std::string::npos) << message;
        EXPECT_NE(response.text().find("<pre>" + host::htmlEscape(message) + "</pre>"), std::string::npos)
            << response.text();
        // The escaped form being present is not enough; the raw text must not appear anywhere else
        // in the page either.
        EXPECT_EQ(response.text().find(message), std::string::npos) << response.text();
    }
}

// Covers the five characters that matter in HTML text and attributes. The "&" that begins an
// entity must not be escaped again: "<" has to become "&lt;" and not "&amp;lt;", which would
// happen if "&" were replaced after the others.
TEST(Host, HtmlEscapeOfTheErrorMessage) {
    EXPECT_EQ(host::htmlEscape(R"(data "<script>alert('x')</script>" & more)"),
              "data &quot;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot; &amp; more");
}

// From weakest to strongest: built-in defaults, appsettings.json, the file named after the
// environment, TESSALINE_ variables, the command line. Each case sets a key in some of these
// sources and expects the strongest one to win.
TEST(Host, ConfigurationPrecedence) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* label;
        Pairs files;
        Pairs environment;
        std::vector<std::string> args;
        bool listenOnFreePort;
        const char* expectedEnvironment;
    };
    const std::string file = R"({"Environment": "FromFile"})";
    // Where a case sets urls twice, the weaker source names an address that cannot be bound, so
    // the wrong order shows as a server that never listens. In a variable name the double
    // underscore stands for the ":" between sections: Logging__LogLevel__Default is the same key
    // as Logging:LogLevel:Default.
    const Case cases[] = {
        {"defaults", {}, {}, {}, true, "Production"},
        {"file", {{"appsettings.json", file}}, {}, {}, true, "FromFile"},
        {"environment over file",
         {{"appsettings.json", file}},
         {{"TESSALINE_ENVIRONMENT", "FromEnv"}},
         {},
         true,
         "FromEnv"},
        {"command line over both",
         {{"appsettings.json", file}},
         {{"TESSALINE_ENVIRONMENT", "FromEnv"}},
         {"--environment", "FromArgs"},
         true,
         "FromArgs"},
        {"keys ignore case",
         {{"appsettings.json", R"({"environment": "FromFile"})"}},
         {{"TESSALINE_Environment", "FromEnv"}},
         {"--ENVIRONMENT=FromArgs"},
         true,
         "FromArgs"},
        // The file's address cannot be bound; the variable's wins.
        {"urls from the environment",
         {{"appsettings.json", R"({"urls": "http://192.0.2.1:1"})"}},
         {{"TESSALINE_URLS", "http://127.0.0.1:0"}},
         {},
         false,
         "Production"},
        {"urls from the command line",
         {},
         {{"TESSALINE_URLS", "http://192.0.2.1:1"}},
         {"--urls=http://127.0.0.1:0"},
         false,
         "Production"},
        // The environment's own file comes after appsettings.json: the host logs at Information.
        {"environment file",
         {{"appsettings.json", R"({"Logging": {"LogLevel": {"Default": "Error"}}})"},
          {"appsettings.Staging.json", R"({"Logging": {"LogLevel": {"Default": "Information"}}})"}},
         {{"TESSALINE_ENVIRONMENT", "Staging"}},
         {},
         true,
         "Staging"},
        {"sections on the command line",
         {},
         {{"TESSALINE_Logging__LogLevel__Default", "Critical"}},
         {"--Logging:LogLevel:Default=Information"},
         true,
         "Production"},
    };
    for (const Case& c : cases) {
        ServerProcess server(
            {.args = c.args, .environment = c.environment, .files = c.files, .listenOnFreePort = c.listenOnFreePort});
        ASSERT_TRUE(server.listening()) << c.label << "\n" << server.output();
        // This line also decides the two logging cases: it is written at Information, so if the
        // weaker Error or Critical level won, it would be absent. The newline at the end stops a
        // longer name from matching.
        EXPECT_NE(server.output().find(std::string("environment: ") + c.expectedEnvironment + "\n"), std::string::npos)
            << c.label << "\n"
            << server.output();
        // A 404 proves that the host really serves on the address it reported, not just that it
        // printed one.
        EXPECT_EQ(get(server.url("/other")).status, 404) << c.label;
    }
}

TEST(Host, StartUpFailuresEndWithAMessageAndNonZeroExit) {
    // Stays up for the whole test and holds its port, so that the first case has an address that
    // is certainly taken.
    ServerProcess first;
    ASSERT_TRUE(first.listening()) << first.output();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> files;
        std::string message;
    };
    const Case cases[] = {
        {{"--urls", first.url("")}, {}, "address already in use"},
        {{"--urls", "https://127.0.0.1:0"}, {}, "only plain HTTP"},
        {{"--urls", "http://127.0.0.1:99999"}, {}, "port that is not a number from 0 to 65535"},
        {{"--Logging:LogLevel:Default=Loud"}, {}, "\"Loud\" is not one of Trace"},
        {{}, {{"appsettings.json", "{ not json"}}, "appsettings.json is not valid JSON"},
        {{"--urls"}, {}, "--urls has no value"},
    };
    for (const Case& c : cases) {
        // The automatic free port is switched off, so the case's own arguments and files are what
        // the host starts from.
        ServerProcess server({.args = c.args, .files = c.files, .listenOnFreePort = false});
        EXPECT_FALSE(server.listening()) << server.output();
        // An empty result means the process was still running after 10 seconds, which would be a
        // hang and not a refusal to start.
        const auto code = server.waitForExit(10s);
        ASSERT_TRUE(code.has_value()) << c.message;
        EXPECT_NE(*code, 0) << c.message;
        // Codes from 128 up stand for an end by signal. Without this bound a crash would pass as a
        // non-zero exit.
        EXPECT_LT(*code, 128) << "ended by a signal: " << c.message;
        EXPECT_NE(server.output().find(c.message), std::string::npos) << server.output();
    }
    // The failed attempt to bind the same port must not have disturbed the server that owns it.
    EXPECT_EQ(get(first.url("/other")).status, 404);
}

TEST(Host, ListenUrls) {
    struct Case {
        const char* url;
        const char* host;
        unsigned short port;
    };
    const Case cases[] = {
        {"http://localhost:5000", "localhost", 5000},
        {"HTTP://LocalHost:8080/", "localhost", 8080},
        {"http://*:80", "0.0.0.0", 80},
        {"http://+:81", "0.0.0.0", 81},
        {"http://0.0.0.0:82", "0.0.0.0", 82},
        {"http://[::]:83", "::", 83},
        {"http://[::1]:84", "::1", 84},
        {"http://127.0.0.1", "127.0.0.1", 80},
        {"http://127.0.0.1:0", "127.0.0.1", 0},
    };
    for (const Case& c : cases) {
        const host::ListenUrl url = host::parseListenUrl(c.url);
        EXPECT_EQ(url.host, c.host) << c.url;
        EXPECT_EQ(url.port, c.port) << c.url;
    }
    // Refused are, in order: no scheme, a host name other than localhost, an unclosed bracket, an
    // IPv6 address without brackets, a negative port, a path, and a colon with no port after it.
    // The last does not fall back to 80.
    for (const char* bad : {"127.0.0.1:80", "http://example.org:80", "http://[::1:80", "http://::1:80",
                            "http://1.2.3.4:-1", "http://1.2.3.4:80/path", "http://1.2.3.4:"}) {
        EXPECT_THROW(host::parseListenUrl(bad), std::runtime_error) << bad;
    }
}

// Requests the host refuses itself, each on its own connection, while a
// well-behaved client keeps being served.
TEST(Host, OversizedAndMalformedRequestsAreRefused) {
    ServerProcess server({.environment = {{"TESSALINE_Host__RequestHeadersTimeoutSeconds", "1"}}});
    ASSERT_TRUE(server.listening()) << server.output();

    // Host plus X-Field-0 to X-Field-99 makes 101 fields. The header block is left open here; the
    // case below adds the empty line that ends it.
    std::string manyFields = "GET /tessaline-qrcode HTTP/1.1\r\nHost: a\r\n";
    for (int i = 0; i < 100; ++i) manyFields += "X-Field-" + std::to_string(i) + ": v\r\n";
    struct Case {
        const char* label;
        std::string bytes;
        int status;
    };
    // The body limit is crossed by one byte: 1048577 is 1024 * 1024 + 1, and 100001 in hexadecimal
    // is the same number. The first of these sends only "abc", so the refusal has to rest on the
    // declared length; the chunked one declares no total, and its 413 takes precedence over the
    // 404 of "/other". The binary case passes its length of 15 because the bytes contain a zero,
    // which would otherwise end the string early.
    const Case cases[] = {
        {"64 KiB header",
         "GET /tessaline-qrcode HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n", 431},
        {"34 KiB header",
         "GET /tessaline-qrcode HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(34 * 1024, 'a') + "\r\n\r\n", 431},
        {"101 fields", manyFields + "\r\n", 431},
        {"9 KiB request line", "GET /tessaline-qrcode?D=" + std::string(9 * 1024, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n",
         414},
        {"50 KiB request line",
         "GET /tessaline-qrcode?D=" + std::string(50 * 1024, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", 414},
        {"garbage request line", "HELLO THERE\r\n\r\n", 400},
        {"binary garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400},
        {"bad version", "GET /tessaline-qrcode HTTP/0.9\r\nHost: a\r\n\r\n", 400},
        {"later major version", "GET /tessaline-qrcode HTTP/7.5\r\nHost: a\r\n\r\n", 505},
        {"no Host in HTTP/1.1", "GET /tessaline-qrcode HTTP/1.1\r\n\r\n", 400},
        {"target not a path", "GET tessaline-qrcode HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"bad header line", "GET /tessaline-qrcode HTTP/1.1\r\nHost: a\r\nNo colon here\r\n\r\n", 400},
        {"body beyond 1 MiB", "GET /tessaline-qrcode HTTP/1.1\r\nHost: a\r\nContent-Length: 1048577\r\n\r\nabc", 413},
        {"chunked body beyond 1 MiB",
         "GET /other HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n" + std::string(0x100001, 'b') +
             "\r\n0\r\n\r\n",
         413},
    };
    for (const Case& c : cases) {
        // The raw exchange runs on a second thread while this one sends an ordinary request.
        // Capturing c and server by reference is sound because get() below waits for the thread
        // before the iteration ends.
        auto refused = std::async(std::launch::async, [&] { return exchangeRaw(server.port(), c.bytes); });
        EXPECT_EQ(get(server.url("/other")).status, 404) << c.label;
        const std::string answer = refused.get();
        EXPECT_EQ(rawStatus(answer), c.status) << c.label << ": " << answer.substr(0, 200);
        // After such a refusal the rest of the stream cannot be split into requests reliably, so
        // the answer must announce the close. The hardening headers checked below belong to the
        // routed answers and must not appear.
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << c.label;
        EXPECT_NE(answer.find("\r\nServer: tessaline-qrcode\r\n"), std::string::npos) << c.label;
        EXPECT_EQ(answer.find("X-Content-Type-Options"), std::string::npos) << c.label;
    }
}

// Pipelined requests on one connection: a body up to the limit is read and
// dropped, an absolute-form target is routed, "Connection: close" ends it.
TEST(Host, BodyUpToTheLimitIsDroppedAndTheConnectionKept) {
    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.connected());
    // Exactly 1048576 bytes, the largest body accepted; one byte more is answered with 413 in the
    // test above.
    const std::string body(1024 * 1024, 'x');
    // All three requests go out in one piece. The second starts right behind the body, so dropping
    // one byte too many or too few would garble its request line and change the statuses below.
    ASSERT_TRUE(connection.send(
        "GET /other HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
        "GET http://a/TESSALINE-QRCODE?I=BMP HTTP/1.1\r\nHost: a\r\n\r\n" +
        "POST /tessaline-qrcode HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc"));
    const std::string answers = connection.receive(20s);
    EXPECT_TRUE(connection.closed());
    std::vector<int> statuses;
    // Each "HTTP/1.1 " marks the start of a status line. Searching again from at + 1 moves past
    // the one just found, which gives the statuses in the order they were sent.
    for (auto at = answers.find("HTTP/1.1 "); at != std::string::npos; at = answers.find("HTTP/1.1 ", at + 1)) {
        statuses.push_back(rawStatus(std::string_view(answers).substr(at)));
    }
    EXPECT_EQ(statuses, (std::vector<int>{404, 200, 405})) << answers.substr(0, 400);
}

// The header timeout counts from the first byte: a client that trickles a byte
// now and then is still refused when it runs out.
TEST(Host, SlowHeadersGet408WhileOthersAreServed) {
    ServerProcess server({.environment = {{"TESSALINE_Host__RequestHeadersTimeoutSeconds", "1"}}});
    ASSERT_TRUE(server.listening()) << server.output();
    RawConnection slow(server.port());
    ASSERT_TRUE(slow.connected());
    const auto start = std::chrono::steady_clock::now();
    // The header block is left unfinished on purpose: X-Slow has neither a line end nor the empty
    // line after it.
    ASSERT_TRUE(slow.send("GET /tessaline-qrcode HTTP/1.1\r\nHost: a\r\nX-Slow: "));
    // Trickling for 4 s: a clock reset by each byte would keep the connection open past 5 s.
    for (int i = 0; i < 20 && !slow.closed(); ++i) {
        // The result is ignored, as the host may close the connection between the loop's check and
        // this send. The receive below paces the loop at up to 200 ms a round.
        slow.send("a");
        EXPECT_EQ(get(server.url("/other")).status, 404);
        slow.receive(200ms);
    }
    const std::string answer = slow.receive(10s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rawStatus(answer), 408) << answer;
    EXPECT_TRUE(slow.closed());
    // The limit is 1 second, with 100 ms of slack for timer differences. The upper bound lies
    // below the 4 seconds of trickling, so a refusal that came only after the last byte would
    // fail.
    EXPECT_GE(elapsed, 900ms);
    EXPECT_LT(elapsed, 3500ms);
}

// SIGTERM: new connections are refused, an idle connection is closed, the
// request in flight is answered, then the process ends with 0.
TEST(Host, GracefulStopFinishesTheRequestInFlight) {
    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();
    RawConnection idle(server.port());
    ASSERT_TRUE(idle.connected());
    RawConnection inFlight(server.port());
    ASSERT_TRUE(inFlight.connected());
    // Headers complete, body still to come: the server waits inside the request.
    ASSERT_TRUE(inFlight.send("GET /tessaline-qrcode?I=BMP HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nab"));
    // Gives the server time to read the headers. If the signal came earlier, the request might not
    // yet count as in flight and could be dropped.
    std::this_thread::sleep_for(200ms);

    server.signal(SIGTERM);
    // The checks below hold only once the stop has begun, so the log line is awaited before them.
    ASSERT_TRUE(server.waitForOutput("stopping", 5s)) << server.output();
    idle.receive(5s);
    EXPECT_TRUE(idle.closed());
    // An empty result after 300 ms means the process is still alive, held by the request that
    // lacks 3 of its 5 body bytes.
    EXPECT_FALSE(server.waitForExit(300ms).has_value()) << "ended with a request in flight";
    EXPECT_FALSE(RawConnection(server.port()).connected());

    ASSERT_TRUE(inFlight.send("cde"));
    const std::string answer = inFlight.receive(10s);
    EXPECT_EQ(rawStatus(answer), 200) << answer.substr(0, 300);
    EXPECT_NE(answer.find("\r\n\r\nBM"), std::string::npos);
    // The client did not ask for the close; the host adds it because it is stopping.
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(inFlight.closed());
    // Comparing with an optional tells three outcomes apart: ended with 0, ended with another
    // code, and still running after 10 seconds.
    EXPECT_EQ(server.waitForExit(10s), std::optional<int>(0));
    EXPECT_NE(server.output().find("stopped"), std::string::npos) << server.output();
}

// With no urls configured the host listens on both loopback addresses, port
// 5000, as `make run` does.
TEST(Host, DefaultAddressIsLocalhostPort5000) {
    ServerProcess server({.listenOnFreePort = false});
    // Only a taken port skips the test. Any other reason for not listening falls through to the
    // ASSERT below and fails.
    if (!server.listening() && server.output().find("already in use") != std::string::npos) {
        GTEST_SKIP() << "port 5000 is taken on this machine";
    }
    ASSERT_TRUE(server.listening()) << server.output();
    EXPECT_EQ(server.port(), 5000);
    EXPECT_NE(server.output().find("listening on http://[::1]:5000\n"), std::string::npos) << server.output();
    EXPECT_EQ(get("http://localhost:5000/other").status, 404);
}

TEST(Host, SigintStopsTooAndAnIdleServerStopsAtOnce) {
    // A new server for each signal, since the first signal ends the process. The 2-second bound
    // shows that with no request in flight the host does not sit out a waiting period.
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        ServerProcess server;
        ASSERT_TRUE(server.listening()) << server.output();
        const auto start = std::chrono::steady_clock::now();
        server.signal(signalNumber);
        EXPECT_EQ(server.waitForExit(10s), std::optional<int>(0)) << signalNumber;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << signalNumber;
    }
}

}  // namespace
}  // namespace tessaline::testing
