// Text through the running service to a reader: characters a character set
// lacks, code page 437, the alphanumeric set under host cultures whose
// collation treats its characters in its own way, and Micro QR requests that
// carry an ECI. Every answer is decoded by the independent QR decoder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/service/support/http_client.h"
#include "tests/service/support/image_readers.h"
#include "tests/service/support/percent_encoding.h"
#include "tests/service/support/server_process.h"
#include "tests/support/decode.h"

namespace tessaline {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::percentEncode;

// The host cultures, taken by the service from LANG alone.
const char* const kCultures[] = {"C", "th_TH.UTF-8", "ig_NG.UTF-8"};

class TextRoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server inherits this environment, and a variable set twice is read
        // from its first entry: leave LANG to the server's own options.
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(variable);
        for (const char* culture : kCultures) {
            testing::ServerOptions options;
            options.environment = {{"LANG", culture}};
            servers_.push_back(std::make_unique<testing::ServerProcess>(options));
        }
    }
    static void TearDownTestSuite() { servers_.clear(); }

    void SetUp() override {
        for (const auto& server : servers_) ASSERT_TRUE(server->listening()) << server->output();
    }

    // The PNG answer to D=text with the options after it, decoded.
    static testing::Decoded read(const testing::ServerProcess& server, const std::string& text,
                                 const std::string& options) {
        const testing::HttpResponse response =
            testing::get(server.url("/tessaline-qrcode?D=" + percentEncode(text) + options));
        testing::Decoded failed;
        if (response.status != 200) {
            failed.error = "status " + std::to_string(response.status) + " " + response.error;
            return failed;
        }
        const testing::GreyImage image = testing::readPng(response.body);
        if (!image.error.empty()) {
            failed.error = image.error;
            return failed;
        }
        return testing::decodeGrey(image.pixels, image.width, image.height);
    }

    static std::vector<std::unique_ptr<testing::ServerProcess>> servers_;
};

std::vector<std::unique_ptr<testing::ServerProcess>> TextRoundTrip::servers_;

// The alphanumeric set and its neighbours read back as sent, in every culture;
// forced alphanumeric upper-cases and drops only what is outside the set.
TEST_F(TextRoundTrip, AlphanumericTextReadsBackInEveryCulture) {
    struct Case {
        std::string text;
        const char* options;
        std::string expected;
    };
    const Case cases[] = {
        {"HELLO WORLD", "", "HELLO WORLD"},
        {"HTTP://EXAMPLE.COM/A-B", "", "HTTP://EXAMPLE.COM/A-B"},
        {"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:", "", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:"},
        {"GHANA GH 12", "", "GHANA GH 12"},
        {"$%*+-./: AB", "&V=-4", "$%*+-./: AB"},  // Micro QR, one alphanumeric segment
        {"HELLO WORLD", "&MODE=A", "HELLO WORLD"},
        {"http://example.com/a-b", "&MODE=A", "HTTP://EXAMPLE.COM/A-B"},
        {"ghana", "&MODE=A", "GHANA"},
        {"GH #!_ $%*+-./:", "&MODE=A", "GH  $%*+-./:"},
        {std::string("A\0B", 3), "&MODE=A", "AB"},
        {"A\xC2\xAD"
         "B\xE2\x80\x8B"
         "C",
         "&MODE=A", "ABC"},                  // soft hyphen, zero-width space
        {"hello world", "", "hello world"},  // neighbours in byte mode
        {"\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA 1", "",
         "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA 1"},
        {"gh \xE1\xBB\x8D", "", "gh \xE1\xBB\x8D"},
    };
    for (std::size_t k = 0; k < servers_.size(); ++k) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kCultures[k]) + " D=" + percentEncode(c.text) + c.options);
            const testing::Decoded decoded = read(*servers_[k], c.text, c.options);
            ASSERT_TRUE(decoded.ok) << decoded.error;
            EXPECT_EQ(decoded.text, c.expected);
        }
    }
}

// Under an ECI every character gives bytes: its own, a best fit or "?".
TEST_F(TextRoundTrip, EciTextGivesABytePerCharacter) {
    struct Case {
        std::string text;
        const char* options;
        Bytes expected;
    };
    const Case cases[] = {
        {"~E001A\xE2\x80\x8B"
         "B",
         "",
         {'A', '?', 'B'}},  // U+200B
        {"~E001A\xEF\xBB\xBF"
         "B",
         "",
         {'A', '?', 'B'}},  // U+FEFF
        {"~E004A\xEF\xB8\x8F"
         "B",
         "",
         {'A', '?', 'B'}},  // U+FE0F
        {"~E023A\xF3\xA0\x80\x81"
         "B",
         "",
         {'A', '?', 'B'}},  // U+E0001
        {"~E029A\xE2\x81\xA0"
         "B",
         "",
         {'A', '?', 'B'}},  // U+2060, multi-byte set
        {"~E002\xC2\xAD"
         "B",
         "",
         {'?', 'B'}},  // no soft hyphen in 437
        {"~E003\xC2\xAD"
         "B",
         "",
         {0xAD, 'B'}},  // Latin-1 has one
        {"~E002\xC2\xB5"
         "5",
         "",
         {0xE6, '5'}},                                  // MICRO SIGN
        {"~E002\x1A\x1C\x7F", "", {0x1A, 0x1C, 0x7F}},  // controls as they are
        {"~E002\xC3\xA9\xE2\x96\x91", "", {0x82, 0xB0}},
        {"A\xE2\x80\x8B"
         "B",
         "&MODE=B",
         {'A', 0xE2, 0x80, 0x8B, 'B'}},  // UTF-8 keeps it
    };
    for (std::size_t k = 0; k < servers_.size(); ++k) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kCultures[k]) + " D=" + percentEncode(c.text) + c.options);
            const testing::Decoded decoded = read(*servers_[k], c.text, c.options);
            ASSERT_TRUE(decoded.ok) << decoded.error;
            EXPECT_EQ(decoded.bytes, c.expected);
        }
    }
}

// Micro QR has no ECI mode: such a request is answered with a QR symbol that
// reads back to the text.
TEST_F(TextRoundTrip, MicroRequestsWithAnEciReadBackExactly) {
    struct Case {
        std::string text;
        const char* options;
        std::string expected;
        bool micro;
    };
    const Case cases[] = {
        {"~E025123", "&V=-2", "123", false},
        {"~E025ABC", "&V=-1", "ABC", false},
        {"~E026\xC3\xA9", "&V=-3", "\xC3\xA9", false},
        {"12~E025AB", "&V=-4", "12AB", false},
        {"~E026123", "&V=-2&MODE=N", "123", false},
        {"123", "&V=-2", "123", true},
        {"~E000123", "&V=-2", "123", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("D=" + percentEncode(c.text) + c.options);
        const testing::Decoded decoded = read(*servers_[0], c.text, c.options);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.text, c.expected);
        EXPECT_EQ(decoded.micro, c.micro);
    }
}

}  // namespace
}  // namespace tessaline
