// The README against the service: the letters of its option table, its sample
// settings file, its curl examples, its ECI table and the requests its text
// says something of, read from the files at test time.

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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
#include "tests/service/support/percent_encoding.h"
#include "tests/service/support/server_process.h"
#include "tests/support/decode.h"

namespace tessaline::testing {
namespace {

// Has no trailing slash, so what remains of a README URL after this prefix starts with the path
// and can be handed to server.url().
constexpr std::string_view kReadmeHost = "http://localhost:5000";

// Reads the whole file unchanged. A file that cannot be opened records a failure and gives an
// empty string, because the ASSERT macros cannot be used in a function that returns a value;
// callers therefore check that they found something in the text.
std::string readSourceFile(std::string_view name) {
    const std::string path = std::string(TESSALINE_SOURCE_DIR) + "/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final newline adds no empty last line. Only "\n" is removed, so a "\r" before it would stay in
// the line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // A blank text has to return here, since substr() throws when it is given npos as its start.
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The cells of every row after the header row that begins with
// "| <firstHeader> |", backticks kept and "\|" read as "|".
std::vector<std::vector<std::string>> tableRows(const std::string& readme, std::string_view firstHeader) {
    // Matched at the very start of a line and as a prefix, so the columns after the first are free
    // to change, but the spacing around the first header is not.
    const std::string header = "| " + std::string(firstHeader) + " |";
    std::vector<std::vector<std::string>> rows;
    bool inTable = false;
    for (const std::string& line : lines(readme)) {
        if (!inTable) {
            // The header line only switches the state; rows are collected from the line after it.
            inTable = line.starts_with(header);
            continue;
        }
        // The first line without a leading pipe ends the table, so a later table with the same
        // header is not read.
        if (!line.starts_with("|")) break;
        // Recognises the separator only when its dashes touch the pipe; written as "| --- |" it
        // would be returned as a row.
        if (line.starts_with("|---")) continue;
        std::vector<std::string> cells;
        std::string cell;
        // Starts behind the leading pipe and stores a cell when its closing pipe comes, so text
        // after the last pipe is dropped. The row "| a\|b | c |" gives the cells "a|b" and "c".
        for (std::size_t i = 1; i < line.size(); ++i) {
            // Has to be tested before the plain pipe; the extra step over the escaped pipe keeps
            // it from ending the cell in the next round.
            if (line.compare(i, 2, "\\|") == 0) {
                cell += '|';
                ++i;
            } else if (line[i] == '|') {
                cells.push_back(trim(cell));
                cell.clear();
            } else {
                cell += line[i];
            }
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

// The first cells, without backticks, of the markdown table whose header row
// begins with "| <firstHeader> |".
std::vector<std::string> tableKeys(const std::string& readme, std::string_view firstHeader) {
    std::vector<std::string> keys;
    for (const auto& row : tableRows(readme, firstHeader)) {
        // A line that is only "|" closes no cell, and front() on an empty row would be undefined.
        if (row.empty()) continue;
        std::string cell = row.front();
        std::erase(cell, '`');
        keys.push_back(std::move(cell));
    }
    return keys;
}

// One curl line of the README: the URL it asks for (with the values of its
// --data-urlencode arguments appended, as curl -G does) and what its comment
// says of the answer: the content type, then optionally "Micro QR" and
// reads "<text>".
struct CurlExample {
    std::string line;
    std::string pathAndQuery;
    std::string contentType;
    // Empty when the comment says nothing of the text, which is different from a wrong text.
    std::optional<std::string> reads;
    bool micro = false;
    std::string problem;  // what the line lacks, if anything
};

// Works in two passes: first the single-quoted arguments, then the comment behind the last of
// them. When something is missing, the example comes back partly filled with its problem set, so a
// caller has to look at problem before using the other fields.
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
        // Quotes are searched for in the whole line, the trailing comment included, so an
        // apostrophe in that comment is reported as an unclosed quote.
        const auto open = line.find('\'', at);
        if (open == std::string::npos) break;
        const auto close = line.find('\'', open + 1);
        if (close == std::string::npos) return lacking("an unclosed quote");
        const std::string quoted = line.substr(open + 1, close - open - 1);
        if (quoted.starts_with(kReadmeHost)) {
            // A quoted argument that is neither a URL on this host nor directly behind
            // "--data-urlencode " is passed over, such as the value of another curl option.
            url = quoted.substr(kReadmeHost.size());
        } else if (std::string_view(line).substr(0, open).ends_with("--data-urlencode ")) {
            urlEncoded.push_back(quoted);
        }
        at = close + 1;
    }
    if (url.empty()) return lacking("no quoted URL on " + std::string(kReadmeHost));
    // Done after all arguments are collected, because the URL may stand behind the data on the
    // line. The first pair gets "?" when the URL has no query yet, later ones "&". Only the part
    // after the first "=" is encoded; a pair without "=" is encoded whole.
    for (const std::string& pair : urlEncoded) {
        const auto equals = pair.find('=');
        url += url.find('?') == std::string::npos ? "?" : "&";
        url += equals == std::string::npos ? percentEncode(pair)
                                           : pair.substr(0, equals + 1) + percentEncode(pair.substr(equals + 1));
    }
    example.pathAndQuery = url;

    // The search starts behind the last closing quote, so a " # " inside quoted data is not taken
    // for the comment.
    const auto hash = line.find(" # ", at);
    if (hash == std::string::npos) return lacking("no comment naming the content type");
    std::string_view comment = std::string_view(line).substr(hash + 3);
    // Comma and space separate the parts of the comment, so neither the content type nor a text in
    // reads "..." can contain them: reads "a, b" is cut after a and ends as a claim that cannot be
    // checked.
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
            // Seven characters stand before the text and one quote after it: reads "ab" has 10
            // characters, so 10 - 8 = 2 are taken from position 7. The size test above keeps an
            // empty text out.
            example.reads = claim.substr(7, claim.size() - 8);
        } else {
            // An unknown claim is a problem rather than being skipped, so that a misspelt one
            // cannot pass unchecked.
            return lacking("a claim the test cannot check: " + claim);
        }
    }
    return example;
}

// Takes single lines only; a command continued on the next line is parsed from its first line
// alone.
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
    // Since the status is included, an option value that turns the answer into an error also
    // counts as a different answer.
    return std::to_string(response.status) + "\n" + contentTypeOf(response) + "\n" + response.text();
}

// Values that between them move every option off its default.
constexpr const char* kProbes[] = {"F", "H", "B", "5", "-1", "SVG", "90", "x"};

// A letter is known when one of the probes changes the answer. The base text
// holds a tilde escape so that turning escapes off shows too.
bool serviceReadsOption(const ServerProcess& server, const std::string& letter) {
    // Ends inside the value of D, so "&letter=probe" can be appended. D itself is noticed too: the
    // values of a repeated key are joined with a comma, which changes the text.
    constexpr std::string_view kBase = "/tessaline-qrcode?D=12345~m05";
    // The comparison relies on the service giving the same answer to the same request each time.
    const std::string plain = fingerprint(get(server.url(kBase)));
    // Stops at the first probe that changes the answer; a letter that is not read costs all eight
    // requests.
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
    // Builds 26 single letters and 26 * 26 pairs, 702 keys in all. Longer keys such as ECL and
    // MODE are outside this search. The reader is called directly, without a server, which keeps
    // up to 5616 readings cheap.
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
    // Sent without a query, so every option takes its default.
    const HttpResponse answer = get(server.url("/tessaline-qrcode"));
    EXPECT_EQ(answer.status, 200) << answer.error;
    EXPECT_EQ(contentTypeOf(answer), "image/png");
    EXPECT_NE(server.output().find("environment: Production"), std::string::npos) << server.output();
}

// Each key of the sample file is a row of the README's settings table.
TEST(Readme, SampleSettingsAreTheDocumentedOnes) {
    // The last two arguments let a parse error throw, which fails the test, and allow comments in
    // the JSON.
    const nlohmann::json sample = nlohmann::json::parse(readSourceFile("appsettings.json"), nullptr, true, true);
    const std::vector<std::string> documented = tableKeys(readSourceFile("README.md"), "Setting");
    ASSERT_FALSE(documented.empty()) << "no \"| Setting |\" table in README.md";

    std::vector<std::string> keys;
    // Joins nested keys with ":", so {"A": {"B": 1}} gives "A:B". An array counts as a single
    // value, and an empty object adds no key. The lambda gets itself as an argument because it
    // cannot call itself by name.
    const auto flatten = [&keys](const auto& self, const nlohmann::json& node, const std::string& prefix) -> void {
        if (!node.is_object()) return keys.push_back(prefix);
        for (const auto& [key, child] : node.items()) self(self, child, prefix.empty() ? key : prefix + ":" + key);
    };
    flatten(flatten, sample, "");
    // Checked in one direction only: the README may document settings that the sample leaves out.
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
        // An example that could not be parsed ends the test here, before its half-filled fields
        // are used.
        ASSERT_EQ(example.problem, "");
        const HttpResponse answer = get(server.url(example.pathAndQuery));
        ASSERT_EQ(answer.status, 200) << answer.error;
        EXPECT_EQ(contentTypeOf(answer), example.contentType);
        // Without a claim about the symbol the body is not read as an image, so such an example
        // may name a content type that readImage does not handle.
        if (!example.reads && !example.micro) continue;

        const GreyImage image = readImage(contentTypeOf(answer), answer.body);
        ASSERT_EQ(image.error, "");
        const Decoded decoded = decodeGrey(image.pixels, image.width, image.height);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        if (example.reads) {
            EXPECT_EQ(decoded.text, *example.reads);
        }
        // Compared both ways: an example that gives a text but does not say "Micro QR" must not be
        // answered with a Micro QR symbol.
        EXPECT_EQ(decoded.micro, example.micro);
    }
}

// --- What the text says of single requests.

// "D=~d 65&X=4" as a path and query, each value percent-encoded as curl's
// --data-urlencode does.
std::string routeWith(std::string_view query) {
    std::string url = "/tessaline-qrcode?";
    // The bound includes query.size(), so an empty query runs once and a trailing "&" is kept;
    // with the last part, at becomes size + 1 and the loop ends.
    for (std::size_t at = 0; at <= query.size();) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string_view pair = query.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        if (url.back() != '?') url += '&';
        // Each value is encoded by itself, so the "&" between pairs keeps its meaning and a value
        // cannot contain one. Unlike in parseCurlLine, a part without "=" stays as written.
        url += equals == std::string_view::npos
                   ? std::string(pair)
                   : std::string(pair.substr(0, equals + 1)) + percentEncode(pair.substr(equals + 1));
        at = end + 1;
    }
    return url;
}

Decoded decodeAnswer(const HttpResponse& answer) {
    const GreyImage image = readImage(contentTypeOf(answer), answer.body);
    // Hands the image reader's error on in a Decoded, so that a caller printing decoded.error also
    // shows why the image could not be read.
    if (!image.error.empty()) {
        Decoded unread;
        unread.error = image.error;
        return unread;
    }
    return decodeGrey(image.pixels, image.width, image.height);
}

// A sentence of the README about one request: "`<query>` holds `<text>`",
// "... holds the bytes `<hex>`", "... gives an empty symbol", "... gives
// version <n>", "... gives a quiet zone of <n>", "... answers as `<query>`"
// (optionally ", not as `<query>`") or "... fails (500)".
struct Claim {
    // The order has to match kForms, which is indexed by kind.
    enum Kind { holds, holdsBytes, empty, version, answersAs, fails } kind;
    static constexpr const char* kForms[] = {"holds `...`",       "holds the bytes `...`", "gives an empty symbol",
                                             "gives version ...", "answers as `...`",      "fails (500)"};
    std::string query;
    std::string expected;  // the text, the hex bytes, the version or the equal query
    std::string unlike;    // for answersAs: a query whose answer differs
};

// Takes a copy because the text is normalised before the search. Sentences are recognised by their
// exact words after a code span; any other wording yields no claim and no failure here.
std::vector<Claim> claimsOf(std::string readme) {
    // Joins wrapped lines, so a sentence may break anywhere between words. The next line then
    // shrinks runs of spaces to one, inside code spans as well, so a query with two spaces in a
    // row cannot be stated.
    std::replace(readme.begin(), readme.end(), '\n', ' ');
    for (std::size_t p; (p = readme.find("  ")) != std::string::npos;) readme.erase(p, 1);
    for (std::size_t p; (p = readme.find("\\|")) != std::string::npos;) readme.erase(p, 1);
    // The code spans in order: their text and where the text after them starts.
    std::vector<std::pair<std::string, std::size_t>> spans;
    // Pairs the backticks from the start of the text. A fenced block fits in: the first two of its
    // opening three form an empty span, the third pairs with the first closing one, and the last
    // two form another empty span. One stray backtick would shift all spans after it.
    for (std::size_t open = readme.find('`'); open != std::string::npos; open = readme.find('`', open)) {
        const std::size_t close = readme.find('`', open + 1);
        if (close == std::string::npos) break;
        spans.emplace_back(readme.substr(open + 1, close - open - 1), close + 1);
        open = close + 1;
    }
    std::vector<Claim> claims;
    // Reads unsigned digits only; with a minus sign or a word at this place the result is empty.
    const auto numberAfter = [&](std::size_t at) {
        std::string digits;
        while (at < readme.size() && std::isdigit(static_cast<unsigned char>(readme[at]))) digits += readme[at++];
        return digits;
    };
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const std::string& query = spans[k].first;
        const std::size_t after = spans[k].second;
        // Only a span with "=" can be the subject of a sentence; option names and plain values are
        // passed over.
        if (query.find('=') == std::string::npos) continue;
        const std::string_view rest = std::string_view(readme).substr(after);
        const bool spanNext = k + 1 < spans.size();
        // True when these words and then directly the next span follow. The positions must add up:
        // for "`D=a` holds `a`" the second span ends 7 + 1 + 1 + 1 = 10 characters behind the
        // first. In "`D=a` holds the text `a`" it ends later, so the sentence does not match.
        const auto nextStartsAt = [&](std::string_view words) {
            return spanNext && rest.starts_with(words) &&
                   spans[k + 1].second == after + words.size() + 1 + spans[k + 1].first.size() + 1;
        };
        if (nextStartsAt(" holds the bytes ")) {
            claims.push_back({Claim::holdsBytes, query, spans[k + 1].first, {}});
        } else if (nextStartsAt(" holds ")) {
            claims.push_back({Claim::holds, query, spans[k + 1].first, {}});
        } else if (rest.starts_with(" gives an empty symbol")) {
            claims.push_back({Claim::empty, query, {}, {}});
        } else if (rest.starts_with(" gives version ")) {
            // 15 is the length of " gives version "; the 23 below is that of " gives a quiet zone
            // of ". Both must change with the words.
            claims.push_back({Claim::version, query, numberAfter(after + 15), {}});
        } else if (rest.starts_with(" gives a quiet zone of ")) {
            // Checked by comparing answers instead of measuring the image: "`Q=x` gives a quiet
            // zone of 1" becomes the claim that Q=x answers as Q=1.
            claims.push_back({Claim::answersAs, query, "Q=" + numberAfter(after + 23), {}});
        } else if (nextStartsAt(" answers as ")) {
            Claim claim{Claim::answersAs, query, spans[k + 1].first, {}};
            if (k + 2 < spans.size() &&
                std::string_view(readme).substr(spans[k + 1].second).starts_with(", not as `")) {
                // The text behind the second span ends in an opening backtick, so the third span
                // is the one meant.
                claim.unlike = spans[k + 2].first;
            }
            claims.push_back(std::move(claim));
        } else if (rest.starts_with(" fails (500)")) {
            claims.push_back({Claim::fails, query, {}, {}});
        }
    }
    return claims;
}

// Upper-case pairs with single spaces, as the README has to write them: the bytes 10 and 255 give
// "0A FF". No bytes give an empty string, which the check of an empty symbol uses.
std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (const std::uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", b);
        if (!out.empty()) out += ' ';
        out += hex;
    }
    return out;
}

TEST(Readme, EveryRequestTheTextSpeaksOfAnswersAsItSays) {
    const std::vector<Claim> claims = claimsOf(readSourceFile("README.md"));
    // Demands a sentence of each kind, so that rewording the README cannot quietly leave one of
    // the checks below without work.
    for (const Claim::Kind kind :
         {Claim::holds, Claim::holdsBytes, Claim::empty, Claim::version, Claim::answersAs, Claim::fails}) {
        EXPECT_TRUE(std::ranges::any_of(claims, [kind](const Claim& c) { return c.kind == kind; }))
            << "README.md has no sentence \"`<query>` " << Claim::kForms[kind] << "\"";
    }

    // LC_ALL overrides the other locale variables, so the answers do not depend on the locale the
    // tests are run in.
    ServerProcess server({.environment = {{"LC_ALL", "C"}}});
    ASSERT_TRUE(server.listening()) << server.output();
    const auto ask = [&server](const std::string& query) { return get(server.url(routeWith(query))); };
    for (const Claim& claim : claims) {
        SCOPED_TRACE("`" + claim.query + "` " + claim.expected);
        const HttpResponse answer = ask(claim.query);
        // Has to come before the check for status 200, which this kind is meant to miss.
        if (claim.kind == Claim::fails) {
            EXPECT_EQ(answer.status, 500);
            continue;
        }
        ASSERT_EQ(answer.status, 200) << answer.error;
        if (claim.kind == Claim::answersAs) {
            // Compares inside EXPECT_TRUE, so a failure does not print two image bodies.
            EXPECT_TRUE(fingerprint(answer) == fingerprint(ask(claim.expected))) << "not as `" << claim.expected << "`";
            if (!claim.unlike.empty()) {
                EXPECT_TRUE(fingerprint(answer) != fingerprint(ask(claim.unlike))) << "as `" << claim.unlike << "`";
            }
            continue;
        }
        const Decoded decoded = decodeAnswer(answer);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        switch (claim.kind) {
            case Claim::holds: EXPECT_EQ(decoded.text, claim.expected); break;
            case Claim::holdsBytes: EXPECT_EQ(hexOf(decoded.bytes), claim.expected); break;
            case Claim::empty: EXPECT_EQ(hexOf(decoded.bytes), ""); break;
            case Claim::version: {
                // The default request: 2 pixels per module and a quiet zone of 1.
                const int modules = readImage(contentTypeOf(answer), answer.body).width / 2 - 2;
                EXPECT_FALSE(decoded.micro);
                // A QR symbol of version n is 4n + 17 modules wide. An image of 46 pixels has 46 /
                // 2 - 2 = 21 modules, which is version (21 - 17) / 4 = 1. The claim's query must
                // therefore leave X and Q at their defaults.
                EXPECT_EQ(std::to_string((modules - 17) / 4), claim.expected);
                break;
            }
            // The kinds answersAs and fails have already left the loop body through continue.
            default: break;
        }
    }
}

// A character set the ECI table names: how the C library calls it, and a
// text that it holds and that tells it from the sets like it.
struct CharacterSet {
    // Must equal the cell in the README letter for letter, as it is the key of the lookup.
    std::string_view name;
    const char* iconvName;
    // In UTF-8, as it is sent to the service; the expected bytes come from converting it.
    std::string_view sample;
};

// The samples differ in bytes between related sets: ź is BC in ISO-8859-2 but 9F in Windows-1250,
// and ü is FC in ISO-8859-1 but 81 in IBM437. A set that the README names needs a row here,
// otherwise the ECI test stops.
constexpr CharacterSet kCharacterSets[] = {
    {"ISO-8859-1", "ISO-8859-1", "Grüße"},
    {"IBM437", "IBM437", "Grüße"},
    {"ISO-8859-2", "ISO-8859-2", "Łódź"},
    {"ISO-8859-3", "ISO-8859-3", "Ħaġar"},
    {"ISO-8859-4", "ISO-8859-4", "Ļāņ"},
    {"ISO-8859-5", "ISO-8859-5", "Привет"},
    {"ISO-8859-6", "ISO-8859-6", "مرحبا"},
    {"ISO-8859-7", "ISO-8859-7", "Γειά"},
    {"ISO-8859-8", "ISO-8859-8", "שלום"},
    {"ISO-8859-9", "ISO-8859-9", "Ağış"},
    {"ISO-8859-11", "ISO-8859-11", "สวัสดี"},
    {"ISO-8859-13", "ISO-8859-13", "Ąžuolas"},
    {"ISO-8859-15", "ISO-8859-15", "€uro"},
    {"Windows-1250", "WINDOWS-1250", "Łódź"},
    {"Windows-1251", "WINDOWS-1251", "Привет"},
    {"Windows-1252", "WINDOWS-1252", "€uro"},
    {"Windows-1256", "WINDOWS-1256", "مرحبا"},
    {"UTF-16BE", "UTF-16BE", "Grüße"},
    {"UTF-8", "UTF-8", "Grüße 日本"},
    {"Big5", "BIG5", "中文"},
    {"GB2312", "GB2312", "中文"},
    {"KS C 5601", "EUC-KR", "한국어"},
    {"GB18030", "GB18030", "中文"},
};

// UTF-8 text in another character set, by the C library; nothing when it
// cannot convert.
std::optional<std::string> convertWithIconv(const char* to, std::string_view text) {
    const iconv_t converter = iconv_open(to, "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // A copy, because iconv() takes a pointer to non-const input.
    std::string in(text);
    // Four bytes for each input byte and some spare, so that the output of a sample does not run
    // out of room.
    std::string out(4 * text.size() + 8, '\0');
    char* inAt = in.data();
    char* outAt = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    // Moves both pointers and counts down both sizes, which is how the length of the output is
    // known afterwards.
    const std::size_t result = iconv(converter, &inAt, &inLeft, &outAt, &outLeft);
    iconv_close(converter);
    // A result of -1 means that the conversion stopped early, for example at an invalid character;
    // other values count irreversible conversions and are accepted.
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// Each number of the ECI table writes its ECI and the text in its set, as a
// decoder reads the symbol back.
TEST(Readme, EachEciOfTheTableWritesTheTextInItsSet) {
    // The backticks belong to the header, since tableRows compares the raw line.
    const std::vector<std::vector<std::string>> rows = tableRows(readSourceFile("README.md"), "`~E`");
    ASSERT_FALSE(rows.empty()) << "no \"| `~E` |\" table in README.md";

    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();
    int checked = 0;
    for (const std::vector<std::string>& row : rows) {
        // The columns come in pairs, numbers and then set name, with several pairs side by side in
        // one row. An empty number cell fills up a row that has fewer pairs.
        for (std::size_t cell = 0; cell + 1 < row.size(); cell += 2) {
            if (row[cell].empty()) continue;
            const std::string& setName = row[cell + 1];
            const auto set = std::ranges::find(kCharacterSets, setName, &CharacterSet::name);
            ASSERT_NE(set, std::end(kCharacterSets)) << "no sample text for " << setName;
            const std::optional<std::string> expected = convertWithIconv(set->iconvName, set->sample);
            ASSERT_TRUE(expected) << set->iconvName;

            std::istringstream numbers(row[cell]);
            // One cell may list several numbers for the same set, separated by commas, each with
            // its own backticks.
            for (std::string number; std::getline(numbers, number, ',');) {
                number = trim(number);
                std::erase(number, '`');
                SCOPED_TRACE("~E" + number + " " + setName);
                // Three digits are needed because the expected string below adds "000" in front to
                // reach six.
                ASSERT_EQ(number.size(), 3u);
                const HttpResponse answer = get(
                    server.url("/tessaline-qrcode?X=4&D=" + percentEncode("~E" + number + std::string(set->sample))));
                ASSERT_EQ(answer.status, 200) << answer.error;
                const Decoded decoded = decodeAnswer(answer);
                ASSERT_TRUE(decoded.ok) << decoded.error;
                EXPECT_FALSE(decoded.micro);
                // "]Q2": a QR symbol with ECI, then the ECI as six digits.
                EXPECT_EQ(decoded.bytesECI, "]Q2\\000" + number + *expected);
                ++checked;
            }
        }
    }
    // Fails when the rows hold no number at all, where the loops would pass without a single
    // request.
    EXPECT_GT(checked, 0);
}

// The curl example with a "~CO" escape draws its bitmap over the centre; the
// curl test above reads the symbol back through it.
TEST(Readme, TheOverlayExampleDrawsItsBitmapOverTheCentre) {
    const std::vector<CurlExample> examples = curlExamples(readSourceFile("README.md"));
    // Takes the first such example. The search and the parsing below work on the encoded query, so
    // the characters of the escape must stand there as themselves.
    const auto example = std::ranges::find_if(
        examples, [](const CurlExample& e) { return e.pathAndQuery.find("~CO") != std::string::npos; });
    ASSERT_NE(example, examples.end()) << "no curl example with ~CO in README.md";
    const std::string& query = example->pathAndQuery;
    // Looks for the key with "&" in front, so that it does not match the end of a longer key; X
    // and Q may therefore not come first in the query. A missing key gives -1, and "X=0.5" gives
    // 0, and the checks below refuse both.
    const auto valueOf = [&query](std::string_view key) {
        std::string pair = "&";
        pair.append(key).push_back('=');
        const std::size_t at = query.find(pair);
        return at == std::string::npos ? -1 : std::atoi(query.c_str() + at + pair.size());
    };
    const int pixels = valueOf("X");
    const int quiet = valueOf("Q");
    ASSERT_GE(pixels, 1) << "the example gives X as pixels per module";
    ASSERT_GE(quiet, 0);

    // "~CO" w h "," and the rows, 2 hex digits for every 8 modules of width.
    const std::size_t escape = query.find("~CO");
    // The digits stand for 0 to 9 and the capital letters A to Z for 10 to 35, so one character is
    // enough for each side.
    const auto base36 = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10; };
    const int width = base36(query[escape + 3]);
    const int height = base36(query[escape + 4]);
    // Rows are padded to whole bytes: a width of 9 takes (9 + 7) / 8 = 2 bytes, which is 4 hex
    // digits.
    const int perRow = 2 * ((width + 7) / 8);
    ASSERT_EQ(query[escape + 5], ',');
    const std::string rows = query.substr(escape + 6, static_cast<std::size_t>(perRow * height));

    ServerProcess server;
    ASSERT_TRUE(server.listening()) << server.output();
    const HttpResponse answer = get(server.url(query));
    ASSERT_EQ(answer.status, 200) << answer.error;
    const GreyImage image = readImage(contentTypeOf(answer), answer.body);
    ASSERT_EQ(image.error, "");
    // With X=4 and Q=1, an image of 92 pixels has 92 / 4 - 2 = 21 modules. A bitmap 5 modules wide
    // then starts at 1 + (21 - 5) / 2 = 9, counted from the image's edge. An odd remainder rounds
    // down, towards the left and the top.
    const int modules = image.width / pixels - 2 * quiet;
    const int left = quiet + (modules - width) / 2;
    const int top = quiet + (modules - height) / 2;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // Each hex digit holds four modules, the leftmost in its highest bit: column 5 is in
            // digit 1 of the row, at bit 3 - 1 = 2.
            const int nibble = std::stoi(rows.substr(static_cast<std::size_t>(r * perRow + c / 4), 1), nullptr, 16);
            const bool dark = (nibble >> (3 - c % 4)) & 1;
            // Samples the middle of each module. Clear bits are checked as well, so the bitmap has
            // to cover the symbol with light modules and not only add dark ones.
            EXPECT_EQ(image.dark((left + c) * pixels + pixels / 2, (top + r) * pixels + pixels / 2), dark)
                << "bitmap row " << r << ", column " << c;
        }
    }
}

}  // namespace
}  // namespace tessaline::testing
