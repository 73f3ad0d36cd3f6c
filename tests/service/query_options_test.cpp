// The reading of the query options: the raw query string through the host's
// decoding into QRRequestOptions, in the cultures where the rules differ.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "encoder/text_services.h"
#include "service/host/query.h"
#include "service/query_options.h"

namespace tessaline {
namespace {

std::string show(const QRRequestOptions& o) {
    return "data=" + toUtf8(o.data) + " PT=" + std::to_string(o.processTilde) +
           " ECL=" + std::to_string(o.errorCorrectionLevel) + " MODE=" + std::to_string(o.encodingMode) +
           " BM=" + std::to_string(o.findBestMask) + " Q=" + std::to_string(o.quietZone) +
           " V=" + std::to_string(o.version) + " X=" + std::to_string(o.moduleSize) + " I=" + toUtf8(o.outputForm);
}

TEST(QueryOptions, OptionsTable) {
    const Culture enUS("en_US"), invariant(""), turkish("tr_TR"), german("de_DE");
    struct Case {
        const Culture* culture;
        const char* query;  // as received, after "?"
        QRRequestOptions expected;
    };
    const Case cases[] = {
        {&enUS, "", {}},
        // Text: empty or missing gives the default; escapes and repeats.
        {&enUS, "D=", {}},
        {&enUS, "D", {}},
        {&enUS, "D=a%20b", {.data = u"a b"}},
        {&enUS, "D=a+b", {.data = u"a b"}},
        {&enUS, "D=a%2Bb", {.data = u"a+b"}},
        {&enUS, "D=a&D=b", {.data = u"a,b"}},
        {&enUS, "D=a&D=&D=b", {.data = u"a,b"}},
        {&enUS, "D=&D=", {}},
        {&enUS, "d=lower", {.data = u"lower"}},
        {&enUS, "%64=escaped+key", {.data = u"escaped key"}},
        {&enUS, "D=%C3%A9%E2%82%AC%F0%9F%98%80", {.data = u"\u00e9\u20ac\U0001F600"}},
        {&enUS, "D=%C3(%FF", {.data = u"\ufffd(\ufffd"}},
        {&enUS, "D=100%&D=%zz%4", {.data = u"100%,%zz%4"}},
        {&enUS, "D=a=b&&y=1", {.data = u"a=b"}},
        // Flags: off only for exactly one "F".
        {&enUS, "PT=F", {.processTilde = false}},
        {&enUS, "pt=F&bm=F", {.processTilde = false, .findBestMask = false}},
        {&enUS, "BM=F", {.findBestMask = false}},
        {&enUS, "PT=f&BM=false", {}},
        {&enUS, "PT=0&BM=", {}},
        {&enUS, "PT&BM", {}},
        {&enUS, "PT=F&PT=F&BM=F&BM=", {}},
        // Level: one character L, Q or H after upper-casing.
        {&enUS, "ECL=h", {.errorCorrectionLevel = 1}},
        {&enUS, "ECL=L", {.errorCorrectionLevel = 2}},
        {&enUS, "ECL=q", {.errorCorrectionLevel = 3}},
        {&enUS, "ECL=M", {}},
        {&enUS, "ECL=HIGH", {}},
        {&enUS, "ECL=L&ECL=Q", {}},
        {&turkish, "ECL=h", {.errorCorrectionLevel = 1}},
        {&turkish, "ECL=l", {.errorCorrectionLevel = 2}},
        // Mode: one character A, N or B.
        {&enUS, "MODE=a", {.encodingMode = 2}},
        {&enUS, "MODE=n", {.encodingMode = 0}},
        {&enUS, "MODE=B", {.encodingMode = 1}},
        {&enUS, "MODE=AUTO", {}},
        {&enUS, "MODE=Numeric", {}},
        // Quiet zone: culture integer, anything else 1, no range check.
        {&enUS, "Q=%203%20", {.quietZone = 3}},
        {&enUS, "Q=+3", {.quietZone = 3}},  // "+" is a space
        {&enUS, "Q=%2B3", {.quietZone = 3}},
        {&enUS, "Q=-2", {.quietZone = -2}},
        {&enUS, "Q=3.0", {}},
        {&enUS, "Q=1,000", {}},
        {&enUS, "Q=x", {}},
        {&enUS, "Q=99999999999", {}},
        {&german, "Q=1.000", {}},
        // Version: -4 to 40, anything else 0.
        {&enUS, "V=-4", {.version = -4}},
        {&enUS, "V=40", {.version = 40}},
        {&enUS, "V=41", {}},
        {&enUS, "V=-5", {}},
        {&enUS, "V=2.0", {}},
        {&enUS, "V=two", {}},
        // Module size: rounded halves to even; below 1, times 40 in single precision.
        {&enUS, "X=1", {.moduleSize = 1}},
        {&enUS, "X=2.5", {.moduleSize = 2}},
        {&enUS, "X=3.5", {.moduleSize = 4}},
        {&enUS, "X=0.99", {.moduleSize = 40}},
        {&enUS, "X=0.0625", {.moduleSize = 2}},
        {&enUS, "X=0.0875", {.moduleSize = 4}},
        {&enUS, "X=6e-2", {.moduleSize = 2}},
        {&enUS, "X=0", {.moduleSize = 1}},
        {&enUS, "X=-3", {.moduleSize = 1}},
        {&enUS, "X=abc", {}},
        {&enUS, "X=1e9", {.moduleSize = 1000000000}},
        // No usable count: not-a-number, +infinity, beyond 32 bits give 2; -infinity gives 1.
        {&enUS, "X=NaN", {}},
        {&enUS, "X=%E2%88%9E", {}},
        {&enUS, "X=1e40", {}},
        {&enUS, "X=3e9", {}},
        {&enUS, "X=-%E2%88%9E", {.moduleSize = 1}},
        {&enUS, "X=-1e40", {.moduleSize = 1}},
        // Numbers in the culture's symbols.
        {&enUS, "X=1,5", {.moduleSize = 15}},
        {&invariant, "X=1,5", {.moduleSize = 15}},
        {&invariant, "X=2.5", {.moduleSize = 2}},
        {&german, "X=0,5", {.moduleSize = 20}},
        {&german, "X=0.5", {.moduleSize = 5}},
        {&german, "X=2,5", {.moduleSize = 2}},
        {&turkish, "X=0,0875", {.moduleSize = 4}},
        // Output form: upper-cased in the culture.
        {&enUS, "I=svg", {.outputForm = u"SVG"}},
        {&enUS, "I=", {}},
        {&enUS, "I=ftbr&D=x", {.data = u"x", .outputForm = u"FTBR"}},
        {&invariant, "I=gif", {.outputForm = u"GIF"}},
        {&turkish, "I=gif", {.outputForm = u"G\u0130F"}},
        {&turkish, "I=GIF", {.outputForm = u"GIF"}},
        // Everything at once.
        {&enUS,
         "d=%7E1&pt=F&ecl=q&mode=n&bm=F&q=4&v=-1&x=3&i=eps",
         {.data = u"~1",
          .processTilde = false,
          .errorCorrectionLevel = 3,
          .encodingMode = 0,
          .findBestMask = false,
          .quietZone = 4,
          .version = -1,
          .moduleSize = 3,
          .outputForm = u"EPS"}},
    };
    for (const Case& c : cases) {
        const QRRequestOptions read = readQRRequestOptions(host::Query(c.query), *c.culture);
        EXPECT_EQ(show(read), show(c.expected))
            << "culture \"" << c.culture->name() << "\", query \"" << c.query << "\"";
        EXPECT_EQ(read.rotation, 0);
    }
}

TEST(QueryOptions, ModuleSizeAtTheEdgesOfSinglePrecision) {
    struct Case {
        float x;
        int pixels;
    };
    const Case cases[] = {
        {std::nextafter(1.0f, 0.0f), 40},  // 39.99999... rounds to 40
        {0.0125f, 1},                      // 0.5 rounds to even 0, then at least 1
        {0.0375f, 2},                      // product 1.5 in single precision
        {2147483520.0f, 2147483520},       // the largest float within 32 bits
        {2147483648.0f, 2},                // 2^31 is beyond
        {std::numeric_limits<float>::quiet_NaN(), 2},
        {std::numeric_limits<float>::infinity(), 2},
        {-std::numeric_limits<float>::infinity(), 1},
        {std::numeric_limits<float>::denorm_min(), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(moduleSizeFromX(c.x), c.pixels) << c.x;
}

}  // namespace
}  // namespace tessaline
