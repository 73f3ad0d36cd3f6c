#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/renderers.h"
#include "encoder/text_services.h"
#include "tests/support/decode.h"
#include "tests/support/picture.h"

namespace tessaline {
namespace {

using testing::picture;

// The search resumes behind the inserted text, at p + to.size(). Turning LF into CR LF would
// otherwise find the LF just written and go on without end. With an empty replacement it resumes
// at p itself, where the rest of the text has moved up.
std::u16string replaceAll(std::u16string text, std::u16string_view from, std::u16string_view to) {
    for (std::size_t p = text.find(from); p != std::u16string::npos; p = text.find(from, p + to.size())) {
        text.replace(p, from.size(), to);
    }
    return text;
}

// Moves on by one character after a match, so overlapping matches count too. The EPS check with
// module size zero needs this: the LF that ends one square's "f" line also opens the sought text
// of the next square.
std::size_t count(std::u16string_view text, std::u16string_view sought) {
    std::size_t n = 0;
    for (std::size_t p = text.find(sought); p != std::u16string_view::npos; p = text.find(sought, p + 1)) ++n;
    return n;
}

// Serves trace and failure messages, where a character outside ASCII may become '?' without harm;
// no comparison uses the result.
std::string narrow(std::u16string_view text) {
    std::string out;
    for (const char16_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

// Cuts at LF and drops it, so a text with CR LF would keep a CR at the end of each line unless the
// caller converts it first, as parseEps does. A remainder without a final LF is reported and left
// out of the result.
std::vector<std::u16string> lines(std::u16string_view text) {
    std::vector<std::u16string> out;
    std::size_t start = 0;
    for (std::size_t p = text.find(u'\n'); p != std::u16string_view::npos; p = text.find(u'\n', start)) {
        out.emplace_back(text.substr(start, p - start));
        start = p + 1;
    }
    EXPECT_EQ(start, text.size()) << "the last line ends with the separator";
    return out;
}

// Row 0 holds column 2, row 1 column 1, row 2 column 2.
const std::vector<std::string> kThree = {
    "..#",
    ".#.",
    "..#",
};

const std::u16string_view kSvgThree =
    uR"(<?xml version='1.0' standalone='no'?>
<!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' 'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd'>
<svg width='12' height='12' version='1.1' xmlns='http://www.w3.org/2000/svg'>
  <g id='qrcode'>
    <g id='background' fill='#ffffff' stroke='#ffffff'>
      <rect x='0' y='0' width='12' height='12' />
    </g>
    <g id='pattern' fill='#000000' stroke='#000000'>
    <g id='R0C2' >
      <rect x='8' y='0' width='4' height='4' />
    </g>
    <g id='R1C1' >
      <rect x='4' y='4' width='4' height='4' />
    </g>
    <g id='R2C2' >
      <rect x='8' y='8' width='4' height='4' />
    </g>
    </g>
  </g>
</svg>
)";

const std::u16string_view kEpsThree =
    uR"(%!PS-Adobe-3.0 EPSF-3.0
%%Creator: tessaline-qrcode
%%Title: qrcode
%%CreationDate: Tue May 5 15:07:42 2026
%%BoundingBox: 0 0 12 12
%%DocumentData: Clean7Bit
%%EndComments
%%BeginProlog
/bd { bind def } bind def
/incompound false def
/m { moveto } bd
/l { lineto } bd
/*U { /incompound false def f} bd
/k { setcmykcolor } bd
/c { curveto } bd
/F { incompound not {fill} if } bd
/f { closepath F } bd
/S { stroke } bd
/*u { /incompound true def } bd
/K { k } bd
%%EndProlog
%%BeginSetup
%%EndSetup
0.000 0.000 0.000 0.000 k
0 0 m
0 0 l
12 0 l
12 12 l
0 12 l
f
*U
0.000 0.000 0.000 1.000 k
8 12 m
8 12 l
12 12 l
12 8 l
8 8 l
f
4 8 m
4 8 l
8 8 l
8 4 l
4 4 l
f
8 4 m
8 4 l
12 4 l
12 0 l
8 0 l
f
*U
%%Trailer
%%EOF
)";

// The outer div is positioned relative so that the absolute left and top of the modules count from
// its corner. Rows run downward here, as in the SVG.
const std::u16string_view kHtmlThree =
    uR"(<div style='font-size:0;background-color:#ffffff;position:relative;width:12px;height:12px;'>
<div style='background-color:#000000;width:4px;height:4px;position:absolute;left:8px;top:0px;'>&nbsp;</div>
<div style='background-color:#000000;width:4px;height:4px;position:absolute;left:4px;top:4px;'>&nbsp;</div>
<div style='background-color:#000000;width:4px;height:4px;position:absolute;left:8px;top:8px;'>&nbsp;</div>
</div>
)";

TEST(Documents, WholeDocumentsUnderEverySeparator) {
    const std::vector<std::uint8_t> matrix = picture(kThree);
    const std::u16string_view separators[] = {u"\n", u"\r\n", u"", u"<BR>"};
    for (const std::u16string_view sep : separators) {
        SCOPED_TRACE("separator '" + narrow(sep) + "'");
        EXPECT_EQ(render::svgDocument(matrix, 3, 1, sep), replaceAll(std::u16string(kSvgThree), u"\n", sep));
        EXPECT_EQ(render::epsDocument(matrix, 3, 1, sep, u"Tue May 5 15:07:42 2026"),
                  replaceAll(std::u16string(kEpsThree), u"\n", sep));
        EXPECT_EQ(render::htmlDocument(matrix, 3, 1, sep), replaceAll(std::u16string(kHtmlThree), u"\n", sep));
    }
}

TEST(Documents, ModuleSizeZeroKeepsOneElementPerDarkModule) {
    const std::vector<std::uint8_t> matrix = picture(kThree);
    const std::u16string svg = render::svgDocument(matrix, 3, 0, u"\n");
    // Four matches are the background and the three dark modules, which now share one position and
    // size but must not be merged or skipped.
    EXPECT_EQ(count(svg, u"      <rect x='0' y='0' width='0' height='0' />\n"), 4u);
    EXPECT_NE(svg.find(u"<svg width='0' height='0' "), std::u16string::npos);
    const std::u16string eps = render::epsDocument(matrix, 3, 0, u"\n", u"");
    // The background counts here as well: with every corner at 0 0 its six lines equal those of a
    // module.
    EXPECT_EQ(count(eps, u"\n0 0 m\n0 0 l\n0 0 l\n0 0 l\n0 0 l\nf\n"), 4u);
    const std::u16string html = render::htmlDocument(matrix, 3, 0, u"\n");
    // Three, not four: the outer div has no left or top, so the sought text fits the modules
    // alone.
    EXPECT_EQ(count(html, u"width:0px;height:0px;position:absolute;left:0px;top:0px;"), 3u);
}

TEST(Documents, SideBound) {
    // Without dark modules the documents stay tiny, however large the side.
    const std::vector<std::uint8_t> light(4, 0);
    // 4 x 268435455 x 2 = 2147483640 is the largest side two modules reach.
    const std::u16string svg = render::svgDocument(light, 2, 268435455, u"");
    EXPECT_NE(svg.find(u"<svg width='2147483640' height='2147483640' "), std::u16string::npos);
    struct Case {
        int size;
        int moduleSize;
        std::string named;
    };
    // The first two sides are 4 x 268435456 x 2 and 4 x 536870912 x 1, both 2147483648 and so one
    // above the largest 32-bit int. Their message has to name that limit; the negative case has to
    // name the module size itself.
    const Case failures[] = {{2, 268435456, "2147483647"}, {1, 536870912, "2147483647"}, {2, -1, "-1"}};
    for (const Case& c : failures) {
        const std::vector<std::uint8_t> matrix(static_cast<std::size_t>(c.size) * c.size, 0);
        for (int type = 0; type < 3; ++type) {
            try {
                if (type == 0) render::svgDocument(matrix, c.size, c.moduleSize, u"");
                if (type == 1) render::epsDocument(matrix, c.size, c.moduleSize, u"", u"");
                if (type == 2) render::htmlDocument(matrix, c.size, c.moduleSize, u"");
                // Reached when the renderer returns instead of throwing. An exception of another
                // type is not caught below and fails the test on its own.
                ADD_FAILURE() << "no failure for type " << type << " module size " << c.moduleSize;
            } catch (const EncodingError& e) {
                EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
            }
        }
    }
}

TEST(Documents, CreationDateAtMidnightHour) {
    const Culture english("en_US");
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 5;
    local.tm_hour = 0;
    local.tm_min = 30;
    local.tm_sec = 5;
    local.tm_isdst = -1;
    const std::u16string date = english.formatEpsDate(std::mktime(&local));
    const std::u16string eps = render::epsDocument(picture(kThree), 3, 1, u"\n", date);
    EXPECT_EQ(lines(eps).at(3), u"%%CreationDate: Tue May 5 00:30:05 2026");
}

// --- Through Encode: each document, read back, is the symbol.

// Reads the integer that follows key at or after from; moves from past it.
long long numberAfter(std::u16string_view text, std::u16string_view key, std::size_t& from) {
    // An empty key matches at from itself, which is how parseEps reads a number at the start of a
    // line.
    const std::size_t p = text.find(key, from);
    EXPECT_NE(p, std::u16string_view::npos) << narrow(key);
    // The failed expectation above does not stop the test, so a missing key yields -1 and leaves
    // from where it was.
    if (p == std::u16string_view::npos) return -1;
    std::size_t q = p + key.size();
    long long v = 0;
    while (q < text.size() && text[q] >= u'0' && text[q] <= u'9') v = v * 10 + (text[q++] - u'0');
    from = q;
    return v;
}

// Parses the SVG's drawing back into a module matrix: the side from the
// background square, the unit from each module's square.
std::vector<std::uint8_t> parseSvg(std::u16string_view svg, int& side) {
    std::size_t at = 0;
    const long long w = numberAfter(svg, u"<svg width='", at);
    const std::size_t pattern = svg.find(u"<g id='pattern'");
    EXPECT_NE(pattern, std::u16string_view::npos);
    std::vector<std::pair<long long, long long>> squares;
    long long unit = 0;
    // Starting at the pattern group keeps the background rectangle out. Each pass moves at beyond
    // the id it has just read, so the next search finds the following module.
    for (at = svg.find(u"<g id='R", pattern); at != std::u16string_view::npos; at = svg.find(u"<g id='R", at)) {
        const long long row = numberAfter(svg, u"<g id='R", at);
        const long long column = numberAfter(svg, u"C", at);
        const long long x = numberAfter(svg, u"<rect x='", at);
        const long long y = numberAfter(svg, u"' y='", at);
        const long long width = numberAfter(svg, u"' width='", at);
        const long long height = numberAfter(svg, u"' height='", at);
        EXPECT_EQ(width, height);
        unit = width;
        // The id and the drawn position must agree: column 2 with unit 4 has to stand at x 8.
        EXPECT_EQ(x, column * unit);
        EXPECT_EQ(y, row * unit);
        squares.emplace_back(column, row);
    }
    // With no module drawn, or modules of width zero, the unit is 0; side then becomes 0 instead
    // of dividing by it.
    side = unit > 0 ? static_cast<int>(w / unit) : 0;
    std::vector<std::uint8_t> m(static_cast<std::size_t>(side) * side, 0);
    for (const auto& [x, y] : squares) m.at(static_cast<std::size_t>(x) * side + y) = 1;
    return m;
}

// The EPS squares back into modules, flipping the y axis. Each square is
// six lines: moveto, lineto the same point, three more corners, fill.
std::vector<std::uint8_t> parseEps(std::u16string_view eps, int side, int unit) {
    std::vector<std::uint8_t> m(static_cast<std::size_t>(side) * side, 0);
    // CR LF becomes LF because lines() cuts at LF, and the comparisons below expect lines without
    // a CR.
    const std::u16string lf = replaceAll(std::u16string(eps), u"\r\n", u"\n");
    const std::vector<std::u16string> all = lines(lf);
    const long long w = static_cast<long long>(side) * unit;
    std::size_t i = 0;
    while (i < all.size() && all[i] != u"0.000 0.000 0.000 1.000 k") ++i;
    // Steps from the black colour line to the first square. The "*U" that closes the background
    // lies before that line, so the next one met ends the pattern. The size check keeps the reads
    // up to i + 5 inside the list if the end is cut off.
    for (++i; i + 6 <= all.size() && all[i] != u"*U"; i += 6) {
        std::size_t at = 0;
        const std::u16string_view square = all[i];
        const long long x0 = numberAfter(square, u"", at);
        const long long top = numberAfter(square, u" ", at);
        EXPECT_EQ(square.substr(at), u" m");
        std::u16string same(square);
        // The second line repeats the start point, so "8 12 m" must be followed by "8 12 l".
        same.back() = u'l';
        EXPECT_EQ(all[i + 1], same);
        // Each line is a text of its own, so reading starts again at its beginning.
        at = 0;
        const long long x1 = numberAfter(all[i + 2], u"", at);
        EXPECT_EQ(numberAfter(all[i + 2], u" ", at), top);
        at = 0;
        EXPECT_EQ(numberAfter(all[i + 3], u"", at), x1);
        const long long bottom = numberAfter(all[i + 3], u" ", at);
        at = 0;
        EXPECT_EQ(numberAfter(all[i + 4], u"", at), x0);
        EXPECT_EQ(numberAfter(all[i + 4], u" ", at), bottom);
        EXPECT_EQ(all[i + 5], u"f");
        EXPECT_EQ(x1 - x0, unit);
        EXPECT_EQ(top - bottom, unit);
        EXPECT_EQ(x0 % unit, 0);
        EXPECT_EQ((w - top) % unit, 0);
        // For side 3 and unit 4, "8 12 m" gives column 8 / 4 = 2 and row (12 - 12) / 4 = 0, hence
        // index 2 * 3 + 0 = 6.
        m.at(static_cast<std::size_t>(x0 / unit) * side + static_cast<std::size_t>((w - top) / unit)) = 1;
    }
    EXPECT_LT(i, all.size());
    EXPECT_EQ(all.at(i), u"*U");
    return m;
}

std::vector<std::uint8_t> parseHtml(std::u16string_view html, int side, int unit) {
    std::vector<std::uint8_t> m(static_cast<std::size_t>(side) * side, 0);
    // The outer div has no "left:", so each match is a module. In the text left comes before top,
    // and the reads keep that order.
    for (std::size_t at = html.find(u"left:"); at != std::u16string_view::npos; at = html.find(u"left:", at)) {
        const long long left = numberAfter(html, u"left:", at);
        const long long top = numberAfter(html, u"top:", at);
        m.at(static_cast<std::size_t>(left / unit) * side + top / unit) = 1;
    }
    return m;
}

TEST(DocumentsEncodeQR, ReadBackIntoTheMatrix) {
    struct Case {
        std::u16string data;
        std::string text;
        int version;
        int quietZone;
        int moduleSize;
    };
    const Case cases[] = {
        {u"HELLO WORLD", "HELLO WORLD", 0, 4, 1},
        {u"Grüße, 12345678901234567890 and more", "Grüße, 12345678901234567890 and more", 3, 2, 3},
        {u"M2", "M2", -3, 2, 2},
        {u"version 10 at level M with a quiet zone of zero", "version 10 at level M with a quiet zone of zero", 10, 0,
         25},
    };
    const Culture invariant("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QRCode q;
        q.culture = &invariant;
        const std::u16string svg =
            q.EncodeQR(c.data, false, -1, c.version, 0, true, 0, std::nullopt, c.quietZone, c.moduleSize);
        int side = 0;
        const std::vector<std::uint8_t> parsed = parseSvg(svg, side);
        ASSERT_EQ(side, q.size);
        EXPECT_EQ(parsed, q.matrix);
        const testing::Decoded decoded = testing::decodeMatrix(parsed, side);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.text, c.text);

        const std::u16string eps =
            q.EncodeQR(c.data, false, -1, c.version, 0, true, 1, std::nullopt, c.quietZone, c.moduleSize);
        EXPECT_EQ(parseEps(eps, q.size, 4 * c.moduleSize), q.matrix);
        const std::u16string html =
            q.EncodeQR(c.data, false, -1, c.version, 0, true, 2, std::nullopt, c.quietZone, c.moduleSize);
        EXPECT_EQ(parseHtml(html, q.size, 4 * c.moduleSize), q.matrix);

        // Absent separator: CR LF after every line, the last included.
        for (const std::u16string* doc : {&svg, &eps, &html}) {
            EXPECT_TRUE(doc->ends_with(u"\r\n"));
            EXPECT_EQ(count(*doc, u"\n"), count(*doc, u"\r\n"));
        }
        std::size_t dark = 0;
        for (const std::uint8_t module : q.matrix) dark += module;
        EXPECT_EQ(count(svg, u"\r\n"), 11 + 3 * dark);
        EXPECT_EQ(count(eps, u"\r\n"), 35 + 6 * dark);
        EXPECT_EQ(count(html, u"\r\n"), 2 + dark);
    }
}

TEST(DocumentsEncodeQR, FirstModuleOfVersionOne) {
    QRCode q;
    const Culture invariant("");
    q.culture = &invariant;
    const std::u16string svg = q.EncodeQR(u"1", false, -1, 1, 0, false, 0, u"\n", 1, 2);
    // 21 modules and a quiet zone of one on both sides make 23. At 4 x 2 = 8 units each the side
    // is 184.
    ASSERT_EQ(q.size, 23);
    const std::vector<std::u16string> svgLines = lines(svg);
    ASSERT_GT(svgLines.size(), 10u);
    EXPECT_EQ(svgLines[2].substr(0, 29), u"<svg width='184' height='184'");
    // Row 0 and column 0 belong to the quiet zone, so the finder pattern's corner is R1C1. Index 8
    // follows the eight opening lines.
    EXPECT_EQ(svgLines[8], u"    <g id='R1C1' >");
    EXPECT_EQ(svgLines[9], u"      <rect x='8' y='8' width='8' height='8' />");

    // The clock may move to the next second during the call, so the date may match the time taken
    // before or after it.
    const std::time_t before = std::time(nullptr);
    const std::vector<std::u16string> epsLines = lines(q.EncodeQR(u"1", false, -1, 1, 0, false, 1, u"\n", 1, 2));
    const std::time_t after = std::time(nullptr);
    ASSERT_GT(epsLines.size(), 39u);
    EXPECT_EQ(epsLines[1], u"%%Creator: tessaline-qrcode");
    EXPECT_TRUE(epsLines[3] == u"%%CreationDate: " + invariant.formatEpsDate(before) ||
                epsLines[3] == u"%%CreationDate: " + invariant.formatEpsDate(after))
        << narrow(epsLines[3]);
    EXPECT_EQ(epsLines[4], u"%%BoundingBox: 0 0 184 184");
    // The first square follows 32 fixed lines. Its top is 184 - 8 = 176 and its bottom 168.
    const std::vector<std::u16string> firstSquare(epsLines.begin() + 32, epsLines.begin() + 38);
    EXPECT_EQ(firstSquare,
              (std::vector<std::u16string>{u"8 176 m", u"8 176 l", u"16 176 l", u"16 168 l", u"8 168 l", u"f"}));

    const std::vector<std::u16string> htmlLines = lines(q.EncodeQR(u"1", false, -1, 1, 0, false, 2, u"\n", 1, 2));
    ASSERT_GT(htmlLines.size(), 2u);
    EXPECT_EQ(htmlLines[1],
              u"<div style='background-color:#000000;width:8px;height:8px;position:absolute;left:8px;top:8px;'>"
              u"&nbsp;</div>");
}

TEST(DocumentsEncodeQR, OtherTypesGiveNothingButStillEncode) {
    for (const int type : {3, -1}) {
        QRCode q;
        EXPECT_EQ(q.EncodeQR(u"abc", false, -1, 0, 0, false, type, u"<BR>", 4, 2), u"");
        EXPECT_EQ(q.lineSeparator, u"<BR>");
        // Version 1 with a quiet zone of four: 21 + 2 x 4 = 29. The symbol is built although no
        // document comes out.
        EXPECT_EQ(q.size, 29);
        // More digits than version 40 holds, in a Micro request: no truncation, no symbol.
        const std::u16string tooLong(8000, u'7');
        // Data that cannot be encoded must fail for these types too, instead of giving the empty
        // text.
        EXPECT_THROW(q.EncodeQR(tooLong, false, -1, -4, 0, false, type, std::nullopt, 4, 2), EncodingError);
    }
    QRCode q;
    EXPECT_THROW(q.EncodeQR(u"abc", false, -1, 0, 0, false, 0, std::nullopt, 4, -1), EncodingError);
}

}  // namespace
}  // namespace tessaline
