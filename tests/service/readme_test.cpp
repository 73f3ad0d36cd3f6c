// The README against the service: the letters of its option table, its sample
// settings file and its curl examples, read from the files at test time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "encoder/text_services.h"
#include "service/host/query.h"
#include "service/query_options.h"
#include "tests/service/support/http_client.h"
#include "tests/service/support/image_readers.h"
#include "tests/service/support/server_process.h"
#include "tests/support/decode.h"

namespace tessaline::testing {
namespace {

constexpr std::string_view kReadmeHost = "http://localhost:5000";

std::string readSourceFile(std::string_view name) {
    const std::string path = std::string(TESSALINE_SOURCE_DIR) + "/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The first cells, without backticks, of the markdown table whose header row
// begins with "| <firstHeader> |".
std::vector<std::string> tableKeys(const std::string& readme, std::string_view firstHeader) {
    const std::string header = "| " + std::string(firstHeader) + " |";
    std::vector<std::string> keys;
    bool inTable = false;
    for (const std::string& line : lines(readme)) {
        if (!inTable) {
            inTable = line.starts_with(header);
            continue;
        }
        if (!line.starts_with("|")) break;
        if (line.starts_with("|---")) continue;
        std::string cell = trim(std::string_view(line).substr(1, line.find('|', 1) - 1));
        std::erase(cell, '`');
        keys.push_back(cell);
    }
    return keys;
}

std::string percentEncode(std::string_view text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

// One curl line of the README: the URL it asks for (with the values of its
// --data-urlencode arguments appended, as curl -G does) and what its comment
// says of the answer: the content type, then optionally "Micro QR" and
// reads "<text>".
struct CurlExample {
    std::string line;
    std::string pathAndQuery;
    std::string contentType;
    std::optional<std::string> reads;
    bool micro = false;
    std::string problem;  // what the line lacks, if anything
};

CurlExample parseCurlLine(const std::string& line) {
    CurlExample example;
    example.line = line;
    const auto lacking = [&example](std::string problem) {
        example.problem = std::move(problem);
        return example;
    };
    std::string url;
    std::vector<std::string> urlEncoded;
    std::size_t at = 0;
    for (;;) {
        const auto open = line.find('\'', at);
        if (open == std::string::npos) break;
        const auto close = line.find('\'', open + 1);
        if (close == std::string::npos) return lacking("an unclosed quote");
        const std::string quoted = line.substr(open + 1, close - open - 1);
        if (quoted.starts_with(kReadmeHost)) {
            url = quoted.substr(kReadmeHost.size());
        } else if (std::string_view(line).substr(0, open).ends_with("--data-urlencode ")) {
            urlEncoded.push_back(quoted);
        }
        at = close + 1;
    }
    if (url.empty()) return lacking("no quoted URL on " + std::string(kReadmeHost));
    for (const std::string& pair : urlEncoded) {
        const auto equals = pair.find('=');
        url += url.find('?') == std::string::npos ? "?" : "&";
        url += equals == std::string::npos ? percentEncode(pair)
                                           : pair.substr(0, equals + 1) + percentEncode(pair.substr(equals + 1));
    }
    example.pathAndQuery = url;

    const auto hash = line.find(" # ", at);
    if (hash == std::string::npos) return lacking("no comment naming the content type");
    std::string_view comment = std::string_view(line).substr(hash + 3);
    const auto claimsAt = comment.find(", ");
    example.contentType = trim(comment.substr(0, claimsAt));
    std::string_view claims = claimsAt == std::string_view::npos ? std::string_view() : comment.substr(claimsAt + 2);
    while (!claims.empty()) {
        const auto next = claims.find(", ");
        const std::string claim = trim(claims.substr(0, next));
        claims = next == std::string_view::npos ? std::string_view() : claims.substr(next + 2);
        if (claim == "Micro QR") {
            example.micro = true;
        } else if (claim.starts_with("reads \"") && claim.ends_with('"') && claim.size() > 8) {
            example.reads = claim.substr(7, claim.size() - 8);
        } else {
            return lacking("a claim the test cannot check: " + claim);
        }
    }
    return example;
}

std::vector<CurlExample> curlExamples(const std::string& readme) {
    std::vector<CurlExample> examples;
    for (const std::string& line : lines(readme)) {
        if (trim(line).starts_with("curl ")) examples.push_back(parseCurlLine(trim(line)));
    }
    return examples;
}

std::string contentTypeOf(const HttpResponse& response) { return response.header("Content-Type").value_or(""); }

// Status, content type and body, for telling two answers apart.
std::string fingerprint(const HttpResponse& response) {
    return std::to_string(response.status) + "\n" + contentTypeOf(response) + "\n" + response.text();
}

// Values that between them move every option off its default.
constexpr const char* kProbes[] = {"F", "H", "B", "5", "-1", "SVG", "90", "x"};

// A letter is known when one of the probes changes the answer. The base text
// holds a tilde escape so that turning escapes off shows too.
bool serviceReadsOption(const ServerProcess& server, const std::string& letter) {
    constexpr std::string_view kBase = "/tessaline-qrcode?D=12345~m05";
    const std::string plain = fingerprint(get(server.url(kBase)));
    return std::ranges::any_of(kProbes, [&](const char* probe) {
        return fingerprint(get(server.url(std::string(kBase) + "&" + letter + "=" + probe))) != plain;
    });
}

TEST(Readme, EveryOptionInTheTableIsReadByTheService) {
    const std::vector<std::string> letters = tableKeys(readSourceFile("README.md"), "Option");
    ASSERT_FALSE(letters.empty()) << "no \"| Option |\" table in README.md";

    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();
    for (const std::string& letter : letters) {
        EXPECT_TRUE(serviceReadsOption(server, letter))
            << "README.md lists option " << letter << ", which changes nothing in the answer";
    }
    // The check can fail: a letter the service does not read changes nothing.
    EXPECT_FALSE(serviceReadsOption(server, "Z"));
}

// The other way round, for the short keys: each one or two capital letters
// the options reader reacts to has its row.
TEST(Readme, TheTableHoldsEveryShortKeyTheOptionsReaderReads) {
    const std::vector<std::string> listed = tableKeys(readSourceFile("README.md"), "Option");
    const std::set<std::string> letters(listed.begin(), listed.end());
    const Culture invariant("");
    const QRRequestOptions defaults = readQRRequestOptions(host::Query(""), invariant);

    std::vector<std::string> keys;
    for (char a = 'A'; a <= 'Z'; ++a) {
        keys.emplace_back(1, a);
        for (char b = 'A'; b <= 'Z'; ++b) keys.push_back(std::string{a, b});
    }
    for (const std::string& key : keys) {
        const bool read = std::ranges::any_of(kProbes, [&](const char* probe) {
            return readQRRequestOptions(host::Query(key + "=" + probe), invariant) != defaults;
        });
        if (read) {
            EXPECT_TRUE(letters.contains(key)) << "the options reader reads " << key << "; README.md has no row";
        }
    }
}

TEST(Readme, SampleSettingsFileStartsTheService) {
    const std::string sample = readSourceFile("appsettings.json");
    ServerProcess server({.files = {{"appsettings.json", sample}}});  // the free-port --urls overrides its urls
    ASSERT_TRUE(server.listening()) << server.output();
    const HttpResponse answer = get(server.url("/tessaline-qrcode"));
    EXPECT_EQ(answer.status, 200) << answer.error;
    EXPECT_EQ(contentTypeOf(answer), "image/png");
    EXPECT_NE(server.output().find("environment: Production"), std::string::npos) << server.output();
}

// Each key of the sample file is a row of the README's settings table.
TEST(Readme, SampleSettingsAreTheDocumentedOnes) {
    const nlohmann::json sample = nlohmann::json::parse(readSourceFile("appsettings.json"), nullptr, true, true);
    const std::vector<std::string> documented = tableKeys(readSourceFile("README.md"), "Setting");
    ASSERT_FALSE(documented.empty()) << "no \"| Setting |\" table in README.md";

    std::vector<std::string> keys;
    const auto flatten = [&keys](const auto& self, const nlohmann::json& node, const std::string& prefix) -> void {
        if (!node.is_object()) return keys.push_back(prefix);
        for (const auto& [key, child] : node.items()) self(self, child, prefix.empty() ? key : prefix + ":" + key);
    };
    flatten(flatten, sample, "");
    for (const std::string& key : keys) {
        EXPECT_NE(std::ranges::find(documented, key), documented.end()) << key << " is in the sample, not in README.md";
    }
}

TEST(Readme, EveryCurlExampleAnswersWithTheContentTypeItNames) {
    const std::vector<CurlExample> examples = curlExamples(readSourceFile("README.md"));
    ASSERT_FALSE(examples.empty()) << "no curl examples in README.md";

    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();
    for (const CurlExample& example : examples) {
        SCOPED_TRACE(example.line);
        ASSERT_EQ(example.problem, "");
        const HttpResponse answer = get(server.url(example.pathAndQuery));
        ASSERT_EQ(answer.status, 200) << answer.error;
        EXPECT_EQ(contentTypeOf(answer), example.contentType);
        if (!example.reads && !example.micro) continue;

        const GreyImage image = readImage(contentTypeOf(answer), answer.body);
        ASSERT_EQ(image.error, "");
        const Decoded decoded = decodeGrey(image.pixels, image.width, image.height);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        if (example.reads) {
            EXPECT_EQ(decoded.text, *example.reads);
        }
        EXPECT_EQ(decoded.micro, example.micro);
    }
}

}  // namespace
}  // namespace tessaline::testing
