// Every output form through the running service: a real HTTP client asks,
// and each body is read back by something that does not share the writer's
// code (image libraries, document parsers, the QR decoder).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "encoder/qr_code.h"
#include "encoder/text_services.h"
#include "service/imaging/raster_conversion.h"
#include "tests/service/support/http_client.h"
#include "tests/service/support/image_readers.h"
#include "tests/service/support/percent_encoding.h"
#include "tests/service/support/server_process.h"
#include "tests/support/decode.h"

namespace tessaline {
namespace {

using testing::GreyImage;
using testing::HttpResponse;
using Bytes = std::vector<std::uint8_t>;

// A 30-character URL: the default request of the service.
const std::string kText = "https://tessaline.example/q?a1";

using testing::percentEncode;

// --- Module grids read back from each body.

struct Grid {
    // A Grid is usable only while dark holds side * side entries, which sized() sets up. A default
    // Grid has side 0, so any set() on it ends in error.
    int side = 0;
    // Column by column, unlike an image's row order: with side 21, module (2, 5) is entry 2 * 21 +
    // 5 = 47. readGrid hands the vector to decodeMatrix in this order.
    std::vector<std::uint8_t> dark;  // index x * side + y
    // Empty while the grid is good. Nothing clears it once set, and a later problem overwrites the
    // text of an earlier one, so a parser can go on reading and still return a failed grid.
    std::string error;
    // The bounds check lets the parsers pass on coordinates straight from a body. A module outside
    // is not written but marks the whole grid as failed, so a stray square cannot go unnoticed.
    void set(int x, int y) {
        if (x >= 0 && y >= 0 && x < side && y < side)
            dark[static_cast<std::size_t>(x) * side + y] = 1;
        else
            error = "a module lies outside the symbol";
    }
};

// The second factor is std::max(side, 0) because a negative side cast to size_t would become a
// huge number; multiplied by 0 it gives an empty vector.
Grid sized(int side) {
    Grid grid;
    grid.side = side;
    grid.dark.assign(static_cast<std::size_t>(side) * std::max(side, 0), 0);
    return grid;
}

// Every line must be ended by the separator, the last one too. Empty text gives no lines, and two
// separators in a row give an empty line between them. The separator must not be empty, or the
// search would never advance.
std::vector<std::string> splitLines(const std::string& text, const std::string& separator) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // end has no initial value; the loop condition assigns it before anything reads it.
    for (std::size_t end; (end = text.find(separator, at)) != std::string::npos; at = end + separator.size())
        lines.push_back(text.substr(at, end - at));
    // A tail without a separator is kept but marked: "ab\r\ncd" gives "ab" and "cd<no separator>".
    // The added characters make that line's length wrong, so the grid readers report it.
    if (at != text.size()) lines.push_back(text.substr(at) + "<no separator>");
    return lines;
}

// Font text: a letter per column of four modules, "P" less 8, 4, 2, 1 for the
// dark rows; each line ends with a space and the separator.
Grid fontTextGrid(const std::string& text, const std::string& separator) {
    // The side comes from the first line's length less its closing space, and the remaining lines
    // are then held to it. Problems found later are noted in grid.error while reading goes on.
    const std::vector<std::string> lines = splitLines(text, separator);
    if (lines.empty() || lines[0].size() < 2) return Grid{0, {}, "no font lines"};
    const int side = static_cast<int>(lines[0].size()) - 1;
    Grid grid = sized(side);
    // Rounds up, since a side that is no multiple of 4 needs a last line that is only partly used:
    // side 27 gives 30 / 4 = 7 lines, the seventh carrying rows 24 to 26.
    if (static_cast<int>(lines.size()) != (side + 3) / 4) grid.error = "wrong number of font lines";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (static_cast<int>(line.size()) != side + 1 || line.back() != ' ') grid.error = "font line " + line;
        for (int x = 0; x < side && x < static_cast<int>(line.size()); ++x) {
            // The letter counts down from 'P': 'P' is 0, four light rows; 'A' is 15, four dark
            // rows; 'E' is 11 = 8 + 2 + 1, dark in rows 0, 2 and 3 of the line.
            const int value = 'P' - line[x];
            if (value < 0 || value > 15) grid.error = "letter outside A to P in " + line;
            // Row r is tested by bit 8 >> r, so the highest bit is the top row. Rows at or past
            // side are skipped without an error, because the last line may have unused rows below
            // the symbol.
            for (int r = 0; r < 4; ++r)
                if (value & (8 >> r) && static_cast<int>(4 * i) + r < side) grid.set(x, static_cast<int>(4 * i) + r);
        }
    }
    return grid;
}

// Block text: two module rows per line, full, upper half, lower half or space.
Grid blockTextGrid(const std::string& utf8) {
    // Like fontTextGrid, this takes the side from the first line, but there is no closing space
    // here, so the whole line counts.
    const std::vector<std::string> lines = splitLines(utf8, "\r\n");
    if (lines.empty()) return Grid{0, {}, "no block lines"};
    // Counted after conversion to UTF-16, where each block glyph is one unit; in UTF-8 a glyph
    // takes three bytes and a space one, so the byte length would not give the number of columns.
    const int side = static_cast<int>(fromUtf8(lines[0]).size());
    Grid grid = sized(side);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::u16string line = fromUtf8(lines[i]);
        if (static_cast<int>(line.size()) != side) grid.error = "block line of another length";
        // Runs to the line's own length, so a short line is not read past its end. In a line that
        // is too long, a dark glyph past the side reaches set(), which records it as outside.
        for (int x = 0; x < static_cast<int>(line.size()); ++x) {
            const int top = static_cast<int>(2 * i);
            const char16_t c = line[x];
            if (c != u' ' && c != u'\u2580' && c != u'\u2584' && c != u'\u2588') grid.error = "unknown glyph";
            if ((c == u'\u2588' || c == u'\u2580') && top < side) grid.set(x, top);
            if ((c == u'\u2588' || c == u'\u2584') && top + 1 < side) grid.set(x, top + 1);
        }
    }
    return grid;
}

// Documents: the background square gives W, each dark module one square of
// side u at (x, y), y counted from the top.
struct Square {
    // In the document's own units, not modules; documentGrid divides by u.
    int x, y, u;
};

// The first square sets the module size, and w must be a whole number of modules. With w 540 and u
// 20 the side is 27, and a square at x 60, y 20 becomes module (3, 1). No squares at all is an
// error, so an empty drawing does not pass as a light symbol.
Grid documentGrid(int w, const std::vector<Square>& squares) {
    if (squares.empty() || squares[0].u <= 0 || w % squares[0].u != 0) return Grid{0, {}, "no module squares"};
    const int u = squares[0].u;
    Grid grid = sized(w / u);
    for (const Square& square : squares) {
        // Division alone would round a shifted square onto a module and hide the shift, so size
        // and both remainders are checked first. Squares beyond the background are left to set().
        if (square.u != u || square.x % u != 0 || square.y % u != 0) grid.error = "a square off the module grid";
        grid.set(square.x / u, square.y / u);
    }
    return grid;
}

// Reads every rect in order of appearance and gives up at the first one that is not square or not
// written exactly in this form. Text without any rect leaves squares empty, which documentGrid
// reports.
Grid svgGrid(const std::string& text) {
    int w = 0;
    std::vector<Square> squares;
    for (std::size_t at = text.find("<rect "); at != std::string::npos; at = text.find("<rect ", at + 1)) {
        int x, y, width, height;
        if (std::sscanf(text.c_str() + at, "<rect x='%d' y='%d' width='%d' height='%d' />", &x, &y, &width, &height) !=
                4 ||
            width != height)
            return Grid{0, {}, "a rect of another form"};
        // w doubles as the mark that no rect has been read yet; the background must not become a
        // square, or its size would be taken for the module size.
        if (w == 0)
            w = width;  // the background comes first
        else
            squares.push_back({x, y, width});
    }
    return documentGrid(w, squares);
}

// The background width comes from the outer div, which must open the text. The modules are the
// divs with a black background, so the white outer one is not found by the search.
Grid htmlGrid(const std::string& text) {
    int w = 0;
    if (std::sscanf(text.c_str(), "<div style='font-size:0;background-color:#ffffff;position:relative;width:%dpx;",
                    &w) != 1)
        return Grid{0, {}, "no outer block"};
    std::vector<Square> squares;
    const std::string block = "<div style='background-color:#000000;";
    for (std::size_t at = text.find(block); at != std::string::npos; at = text.find(block, at + 1)) {
        int width, height, left, top;
        // The style gives left before top and width before height, so the order of the variables
        // matters: swapping left and top would mirror the symbol across its diagonal.
        if (std::sscanf(text.c_str() + at + block.size(),
                        "width:%dpx;height:%dpx;position:absolute;left:%dpx;top:%dpx;", &width, &height, &left,
                        &top) != 4 ||
            width != height)
            return Grid{0, {}, "a block of another form"};
        squares.push_back({left, top, width});
    }
    return documentGrid(w, squares);
}

// The search resumes after the inserted text, so a replacement that itself contains the searched
// text is not replaced again and the loop ends. The searched text must not be empty.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Each square: x0 yt m, x0 yt l, x1 yt l, x1 yb l, x0 yb l, f, from the
// bottom-left origin; then "*U" closes the black part. Lines end in CR LF.
Grid epsGrid(const std::string& document) {
    // With the line ends removed, one scan format fits each square however its path is spread over
    // lines. The caller checks the CR LF line ends on the untouched body.
    const std::string text = replaceAll(document, "\r\n", "");
    int w = 0, h = 0;
    const std::size_t box = text.find("%%BoundingBox: ");
    // In a scan format "%%" matches one percent sign, so four are needed here for the two that the
    // find() above spells out literally.
    if (box == std::string::npos || std::sscanf(text.c_str() + box, "%%%%BoundingBox: 0 0 %d %d", &w, &h) != 2 ||
        w != h)
        return Grid{0, {}, "no bounding box"};
    const std::string black = "0.000 0.000 0.000 1.000 k";
    std::size_t at = text.find(black);
    if (at == std::string::npos) return Grid{0, {}, "no black"};
    // Scanning starts right behind the colour setting, so the squares must follow it directly,
    // with nothing between.
    at += black.size();
    std::vector<Square> squares;
    int v[10], used = 0;
    // Ten conversions mean a full path; %n is not counted in the result but stores the characters
    // read, by which at moves to the next square. At "*U" no number can be read and the loop ends.
    while (std::sscanf(text.c_str() + at, "%d %d m%d %d l%d %d l%d %d l%d %d lf%n", &v[0], &v[1], &v[2], &v[3], &v[4],
                       &v[5], &v[6], &v[7], &v[8], &v[9], &used) == 10) {
        // Each of the four values is taken from one place and then compared with every repeat of
        // it, which proves the path is an upright square with equal sides.
        const int x0 = v[0], yt = v[1], x1 = v[4], yb = v[7];
        if (v[2] != x0 || v[3] != yt || v[5] != yt || v[6] != x1 || v[8] != x0 || v[9] != yb || yt - yb != x1 - x0)
            return Grid{0, {}, "a path that is not a square"};
        // PostScript counts y upwards, Square counts it from the top. The box is square, so w
        // serves as the height: with w 54 and a top edge yt of 52, y is 2, the second row for
        // modules of 2 units.
        squares.push_back({x0, w - yt, x1 - x0});
        at += static_cast<std::size_t>(used);
    }
    // Compares everything that is left, so an unread square or any text after the trailer fails
    // here.
    if (text.compare(at, std::string::npos, "*U%%Trailer%%EOF") != 0)
        return Grid{0, {}, "no trailer after the squares"};
    return documentGrid(w, squares);
}

// Failures come back as text in angle brackets. A test can then compare the result with the
// expected text in one step, and a mismatch shows the reason.
std::string readGrid(const Grid& grid) {
    if (!grid.error.empty()) return "<" + grid.error + ">";
    const testing::Decoded decoded = testing::decodeMatrix(grid.dark, grid.side);
    return decoded.ok ? decoded.text : "<not decoded: " + decoded.error + ">";
}

// Follows the same bracket convention as readGrid. If side is given it receives the width in
// pixels, not modules; it stays untouched when the image cannot be read.
std::string readRaster(const HttpResponse& response, int* side = nullptr) {
    const GreyImage image = testing::readImage(response.header("Content-Type").value_or(""), response.body);
    if (!image.error.empty()) return "<" + image.error + ">";
    if (side) *side = image.width;
    if (image.width != image.height) return "<not square>";
    const testing::Decoded decoded = testing::decodeGrey(image.pixels, image.width, image.height);
    return decoded.ok ? decoded.text : "<not decoded: " + decoded.error + ">";
}

// An 8-bit binary PGM ("P5", maximum 255) as Ghostscript writes it.
GreyImage readPgm(const std::string& file) {
    // The header is read as white-space separated tokens, then the pixel count must match the rest
    // of the file exactly. Each failure returns an empty image with a reason in error.
    GreyImage image;
    std::size_t at = 0;
    // Moves at past one token and returns it. A '#' where a token would start skips to the end of
    // that line and tries again. At the end of the file it returns an empty string, which the
    // checks below refuse.
    const auto token = [&] {
        for (;;) {
            while (at < file.size() && std::isspace(static_cast<unsigned char>(file[at]))) ++at;
            if (at < file.size() && file[at] == '#') {
                at = file.find('\n', at);
                if (at == std::string::npos) at = file.size();
                continue;
            }
            const std::size_t from = at;
            while (at < file.size() && !std::isspace(static_cast<unsigned char>(file[at]))) ++at;
            return file.substr(from, at - from);
        }
    };
    if (token() != "P5") return GreyImage{0, 0, {}, "not a binary PGM"};
    // atoi gives 0 for an empty or non-numeric token, and the next check turns a size of 0 or less
    // into an error.
    image.width = std::atoi(token().c_str());
    image.height = std::atoi(token().c_str());
    if (token() != "255" || image.width <= 0 || image.height <= 0) return GreyImage{0, 0, {}, "not an 8-bit PGM"};
    // Exactly one character is skipped, because a pixel may have the same value as a space or a
    // line feed and must not be taken for header.
    ++at;  // the one white-space character after the header
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    // If the file stops right after "255", at is one past the end and the unsigned difference
    // wraps to a huge number. That differs from count too, so the assign below is not reached.
    if (file.size() - at != count) return GreyImage{0, 0, {}, "a PGM of another length"};
    image.pixels.assign(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
    return image;
}

// Draws an EPS document with Ghostscript, as a user's viewer or printer would,
// at one pixel per point inside its bounding box.
GreyImage renderWithGhostscript(const std::string& eps) {
    // A writable array, since mkdtemp replaces the X's in place; the new name keeps test processes
    // running at the same time apart.
    char directory[] = "/tmp/tessaline-eps-XXXXXX";
    if (mkdtemp(directory) == nullptr) return GreyImage{0, 0, {}, "no scratch directory"};
    const std::string input = std::string(directory) + "/symbol.eps";
    const std::string output = std::string(directory) + "/symbol.pgm";
    // A file that cannot be opened is not reported here: Ghostscript then has no input, and its
    // exit status carries the failure.
    if (std::FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(eps.data(), 1, eps.size(), f);
        std::fclose(f);
    }
    const std::string command =
        "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r72 -sDEVICE=pgmraw -sOutputFile=" + output + " " + input +
        " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // Read before the files are removed and before status is looked at, so the clean-up below runs
    // whether Ghostscript succeeded or not. A missing output leaves picture empty.
    std::string picture;
    if (std::FILE* f = std::fopen(output.c_str(), "rb")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) picture.append(buffer, n);
        std::fclose(f);
    }
    std::remove(input.c_str());
    std::remove(output.c_str());
    // Must come after both removals, as rmdir only removes an empty directory.
    rmdir(directory);
    if (status != 0) return GreyImage{0, 0, {}, "Ghostscript failed (is the ghostscript package installed?)"};
    return readPgm(picture);
}

std::string readEpsWithGhostscript(const std::string& eps) {
    const GreyImage image = renderWithGhostscript(eps);
    if (!image.error.empty()) return "<" + image.error + ">";
    // Ghostscript can end with success and still draw nothing, for example when the drawing
    // commands end up inside a comment. Naming that case apart from a failed decode points to the
    // cause.
    if (std::all_of(image.pixels.begin(), image.pixels.end(), [](std::uint8_t p) { return p == 255; }))
        return "<a blank page>";
    const testing::Decoded decoded = testing::decodeGrey(image.pixels, image.width, image.height);
    return decoded.ok ? decoded.text : "<not decoded: " + decoded.error + ">";
}

// The corner of the symbol that holds no finder pattern, read from the image
// at quiet zone 1 and module size moduleSize.
std::string cornerWithoutFinder(const HttpResponse& response, int moduleSize) {
    // Returns the names of the corners where no finder pattern was found. An intact symbol gives
    // exactly one name; a damaged one gives several, joined by commas, and so fails the comparison
    // as well.
    const GreyImage image = testing::readImage(response.header("Content-Type").value_or(""), response.body);
    if (!image.error.empty() || image.width != image.height) return "<unreadable>";
    const int n = image.width / moduleSize;
    const auto finderAt = [&](int mx, int my) {
        for (int j = 0; j < 7; ++j)
            for (int i = 0; i < 7; ++i) {
                // The ring is the larger of the two distances from the centre module: 0 and 1 are
                // the dark 3 by 3 core, 2 the light ring, 3 the dark border.
                const int ring = std::max(std::abs(i - 3), std::abs(j - 3));
                // Samples one pixel in the middle of each module, away from edges that JPEG may
                // blur. With moduleSize 2 the offset is 1.
                if (image.dark((mx + i) * moduleSize + moduleSize / 2, (my + j) * moduleSize + moduleSize / 2) !=
                    (ring != 2))
                    return false;
            }
        return true;
    };
    // The last possible start of a 7-module pattern before a quiet zone of 1: with n 27 it is 19,
    // covering modules 19 to 25 and leaving 26 light.
    const int far = n - 1 - 7;
    std::string missing;
    const std::pair<const char*, std::pair<int, int>> corners[] = {
        {"top left", {1, 1}}, {"top right", {far, 1}}, {"bottom left", {1, far}}, {"bottom right", {far, far}}};
    for (const auto& [name, at] : corners)
        if (!finderAt(at.first, at.second)) missing += missing.empty() ? name : std::string(", ") + name;
    return missing;
}

// --- The server, started once for the suite in the invariant culture.

class OutputForms : public ::testing::Test {
protected:
    // One process serves every test of the fixture, so no test may stop it or depend on state left
    // by another. LC_ALL fixes the culture, to match the invariant one that encoder() uses for the
    // expected bodies.
    static void SetUpTestSuite() {
        testing::ServerOptions options;
        options.environment = {{"LC_ALL", "C"}};
        server_ = std::make_unique<testing::ServerProcess>(options);
    }
    static void TearDownTestSuite() { server_.reset(); }

    // A failed assertion here keeps the test body from running, so a server that did not start
    // shows its own output instead of a row of failed requests.
    void SetUp() override { ASSERT_TRUE(server_->listening()) << server_->output(); }

    // A request for the default text with the given options after it.
    static HttpResponse fetch(const std::string& options) { return fetchQuery("D=" + percentEncode(kText) + options); }
    // Sends the query as it stands; the caller does any percent-encoding.
    static HttpResponse fetchQuery(const std::string& query) {
        return testing::get(server_->url("/tessaline-qrcode?" + query));
    }

    static std::string contentType(const HttpResponse& response) {
        return response.header("Content-Type").value_or("<none>");
    }

    // What the encoder gives for the defaults of the service: tilde on,
    // automatic mode and version, level M, mask search.
    static QRCode encoder() {
        // Stores the address of invariant()'s static object, so the pointer stays valid in the
        // returned copy.
        QRCode qr;
        qr.culture = &invariant();
        return qr;
    }
    // The defaults, quiet zone 1 and module size 2, are those the service uses when Q and X are
    // absent; the tests compare answers to plain requests with this result.
    static Bytes expectedBmp(int quietZone = 1, int moduleSize = 2) {
        return encoder().EncodeQR(fromUtf8(kText), true, -1, 0, 0, true, quietZone, moduleSize);
    }
    // outputType 0 is the font text of FT, 1 the block text of UI. No separator value means the
    // encoder's own CR LF.
    static std::string expectedFontText(int outputType, std::optional<std::u16string_view> separator) {
        return toUtf8(encoder().EncodeQR(fromUtf8(kText), true, -1, 0, 0, outputType, true, separator, false));
    }
    // outputType 0 is SVG, 1 EPS and 2 HTML, a different numbering from expectedFontText. The
    // numbers 1 and 2 at the end are quiet zone and module size.
    static std::string expectedDocument(int outputType,
                                        std::optional<std::u16string_view> separator = std::u16string_view()) {
        return toUtf8(encoder().EncodeQR(fromUtf8(kText), true, -1, 0, 0, true, outputType, separator, 1, 2));
    }
    // Modules on a side of the symbol with the given quiet zone.
    static int symbolSide(int quietZone) {
        // The size read after Encode includes the quiet zone on both sides, so symbolSide(3) is 4
        // more than symbolSide(1).
        QRCode qr = encoder();
        qr.Encode(fromUtf8(kText), true, -1, 0, 0, true, quietZone);
        return qr.size;
    }
    static const Culture& invariant() {
        static const Culture culture("");
        return culture;
    }

    // The EPS date changes from second to second.
    static std::string withoutDate(std::string text) {
        // Cuts from the date comment up to the bounding box. Text without both marks comes back
        // unchanged, which lets callers pass any form through it.
        const std::size_t from = text.find("%%CreationDate: ");
        const std::size_t to = text.find("%%BoundingBox");
        if (from != std::string::npos && to != std::string::npos && from < to) text.erase(from, to - from);
        return text;
    }

private:
    static std::unique_ptr<testing::ServerProcess> server_;
};

// Null until SetUpTestSuite has run, and again after TearDownTestSuite.
std::unique_ptr<testing::ServerProcess> OutputForms::server_;

TEST_F(OutputForms, EveryFormAnswersWithItsTypeAndABodyThatReadsBack) {
    // The lambdas in the table hold ft and ui by reference, so both must live as long as forms
    // does.
    const std::string ft = expectedFontText(0, std::nullopt);
    const std::string ui = expectedFontText(1, std::nullopt);
    const auto raster = [](const HttpResponse& r, const std::string&) { return readRaster(r); };
    const auto oneLine = [](const std::string& body) { return body.find_first_of("\r\n") == std::string::npos; };
    struct Form {
        const char* word;  // "" sends no "I" at all
        const char* contentType;
        std::function<std::string(const HttpResponse&, const std::string& body)> read;
    };
    // Each read function first compares the body with the encoder's result, then decodes it.
    // Equality alone would miss a mistake shared by service and encoder; decoding alone would miss
    // a change in the written form. Each returns the decoded text or a bracketed reason.
    const Form forms[] = {
        {"", "image/png", raster},
        {"PNG", "image/png", raster},
        {"GIF", "image/gif", raster},
        {"JPG", "image/jpeg", raster},
        {"JPEG", "image/jpeg", raster},
        {"BMP", "image/bmp",
         [&](const HttpResponse& r, const std::string&) {
             // Only the bytes are compared here, so kText stands for a match rather than for a
             // decoded image.
             return r.body == expectedBmp() ? kText : "<not the encoder's BMP>";
         }},
        {"SVG", "image/svg+xml; charset=utf-8",
         [&](const HttpResponse&, const std::string& body) {
             // rfind with position 0 can only match at the start, so it works as a prefix test
             // without searching the whole body.
             if (!oneLine(body) || body.rfind("<?xml version='1.0' standalone='no'?><!DOCTYPE svg", 0) != 0)
                 return std::string("<not a one-line SVG>");
             return body == expectedDocument(0) ? readGrid(svgGrid(body)) : "<not the encoder's SVG>";
         }},
        {"HTML", "text/html; charset=utf-8",
         [&](const HttpResponse&, const std::string& body) {
             if (!oneLine(body) || body.rfind("<div style='font-size:0;", 0) != 0)
                 return std::string("<not a one-line fragment>");
             return body == expectedDocument(2) ? readGrid(htmlGrid(body)) : "<not the encoder's HTML>";
         }},
        {"EPS", "application/postscript; charset=utf-8",
         [&](const HttpResponse&, const std::string& body) {
             // "%" comments out the rest of a line: every line must end in CR LF.
             const std::string end = "\r\n*U\r\n%%Trailer\r\n%%EOF\r\n";
             // The length test must come before the compare, since body.size() - end.size() would
             // wrap for a short body. Once every CR LF is removed, any CR or LF still found stood
             // alone.
             if (body.rfind("%!PS-Adobe-3.0 EPSF-3.0\r\n%%Creator: ", 0) != 0 || body.size() < end.size() ||
                 body.compare(body.size() - end.size(), end.size(), end) != 0 ||
                 replaceAll(body, "\r\n", "").find_first_of("\r\n") != std::string::npos)
                 return std::string("<not an EPS with CR LF after every line>");
             if (withoutDate(body) != withoutDate(expectedDocument(1, std::nullopt)))
                 return std::string("<not the encoder's EPS>");
             // The symbol is read in two ways, drawn by Ghostscript and rebuilt from the path
             // coordinates, and both must give the same text.
             const std::string drawn = readEpsWithGhostscript(body);
             return drawn == readGrid(epsGrid(body)) ? drawn : "<Ghostscript and the squares disagree>";
         }},
        {"FT", "text/plain; charset=utf-8",
         [&](const HttpResponse&, const std::string& body) {
             // The finder pattern's seven columns over its top four rows.
             if (body.rfind("AHEEEHA", 0) != 0 || body.substr(body.size() - 3) != " \r\n" ||
                 body.find("\r\n\r\n") != std::string::npos)
                 return std::string("<not font text with CR LF>");
             return body == ft ? readGrid(fontTextGrid(body, "\r\n")) : "<not the encoder's font text>";
         }},
        {"FTLF", "text/plain; charset=utf-8",
         [&](const HttpResponse&, const std::string& body) {
             // The expected text is derived from the CR LF form, so FTLF and FTBR may differ from
             // FT in nothing but the separator.
             std::string expected = replaceAll(ft, "\r\n", "\n");
             return body == expected ? readGrid(fontTextGrid(body, "\n")) : "<not font text with LF>";
         }},
        {"FTBR", "text/html; charset=utf-8",
         [&](const HttpResponse&, const std::string& body) {
             std::string expected = replaceAll(ft, "\r\n", "<BR>");
             return body == expected ? readGrid(fontTextGrid(body, "<BR>")) : "<not font text with <BR>>";
         }},
        {"UI", "text/plain; charset=utf-8",
         [&](const HttpResponse&, const std::string& body) {
             // The finder pattern's top rows as three-byte sequences, no byte-order mark.
             if (body.rfind(toUtf8(u"\u2588\u2580\u2580\u2580\u2580\u2580\u2588"), 0) != 0 ||
                 body.find(toUtf8(u"\r\n\u2588 \u2588\u2588\u2588 \u2588")) == std::string::npos)
                 return std::string("<not block text in UTF-8>");
             return body == ui ? readGrid(blockTextGrid(body)) : "<not the encoder's block text>";
         }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.word);
        // An empty word is recognised by its first character being the terminator; the request
        // then has no "I" at all, not an empty one.
        const HttpResponse response = fetch(*form.word ? std::string("&I=") + form.word : "");
        ASSERT_EQ(response.status, 200) << response.error;
        EXPECT_EQ(contentType(response), form.contentType);
        EXPECT_EQ(form.read(response, response.text()), kText);
    }
}

TEST_F(OutputForms, RasterFormsTurnByO) {
    struct Case {
        const char* word;
        const char* o;
        const char* cornerWithoutFinder;
    };
    // The symbol has no finder at the bottom right when upright, and clockwise turns carry that
    // corner to the bottom left, top left and top right. The unknown word PNGG and the lower-case
    // gif must turn as well.
    const Case cases[] = {
        {"PNG", "", "bottom right"},  {"PNG", "90", "bottom left"},  {"PNG", "180", "top left"},
        {"PNG", "270", "top right"},  {"GIF", "90", "bottom left"},  {"JPG", "90", "bottom left"},
        {"JPEG", "270", "top right"}, {"PNGG", "90", "bottom left"}, {"gif", "180", "top left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.word << " O=" << c.o);
        const HttpResponse response = fetch(std::string("&I=") + c.word + "&O=" + c.o);
        ASSERT_EQ(response.status, 200);
        int side = 0;
        EXPECT_EQ(readRaster(response, &side), kText);
        // Two pixels per module, quiet zone included. A turn must not change the size.
        EXPECT_EQ(side, 2 * symbolSide(1));
        EXPECT_EQ(cornerWithoutFinder(response, 2), c.cornerWithoutFinder);
    }
}

TEST_F(OutputForms, OnlyExactQuarterTurnsInORotate) {
    std::map<std::string, Bytes> turned;
    for (const char* o : {"0", "90", "180", "270"}) turned[o] = fetch(std::string("&O=") + o).body;
    // Without these checks a service that ignored O would pass, because all reference images would
    // then be the same.
    ASSERT_NE(turned["0"], turned["90"]);
    ASSERT_NE(turned["90"], turned["180"]);
    ASSERT_NE(turned["180"], turned["270"]);
    struct Case {
        const char* query;  // after the text
        const char* rotation;
    };
    // Spaces around the number and a plus sign, sent as %2B, are accepted, and so is a lower-case
    // name. Angles are not reduced by full turns: 450 is not taken as 90, nor -90 as 270.
    const Case cases[] = {
        {"&O=180", "180"},   {"&O=%20180%20", "180"}, {"&O=%2B270", "270"}, {"&o=90", "90"},
        {"&O=-90", "0"},     {"&O=45", "0"},          {"&O=360", "0"},      {"&O=450", "0"},
        {"&O=90.0", "0"},    {"&O=right", "0"},       {"&O=", "0"},         {"", "0"},
        {"&O=90&O=90", "0"},  // read as the one string 90,90
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const HttpResponse response = fetch(c.query);
        EXPECT_EQ(contentType(response), "image/png");
        // Compared inside EXPECT_TRUE so that a failure does not print image bytes.
        EXPECT_TRUE(response.body == turned[c.rotation]);
    }
}

TEST_F(OutputForms, OIsIgnoredOutsideTheRasterForms) {
    for (const char* word : {"BMP", "SVG", "HTML", "EPS", "FT", "UI", "FTLF", "FTBR"}) {
        SCOPED_TRACE(word);
        const HttpResponse plain = fetch(std::string("&I=") + word);
        const HttpResponse turned = fetch(std::string("&I=") + word + "&O=90");
        ASSERT_EQ(turned.status, 200);
        EXPECT_EQ(contentType(turned), contentType(plain));
        // The two EPS answers may be written in different seconds, so the date is cut out; for the
        // other forms the call changes nothing.
        EXPECT_EQ(withoutDate(turned.text()), withoutDate(plain.text()));
    }
    EXPECT_EQ(fetch("&I=BMP&O=90").body, expectedBmp());
}

// Words are upper-cased before the forms are compared; a word that matches none
// of them, misspelt, empty or cased into another word, is answered as PNG.
TEST_F(OutputForms, LowerCaseWordsWorkAndUnknownWordsGivePng) {
    struct Case {
        const char* word;
        const char* sameAs;
    };
    // Spaces are not trimmed from a word, unlike from O: "BMP%20" gives PNG. EPS is not in the
    // table, as whole bodies are compared and its date may change between two requests.
    const Case cases[] = {
        {"svg", "SVG"},  {"Html", "HTML"}, {"bmp", "BMP"},   {"gif", "GIF"},    {"jpeg", "JPEG"},
        {"jpg", "JPG"},  {"ft", "FT"},     {"ui", "UI"},     {"ftlf", "FTLF"},  {"ftbr", "FTBR"},
        {"png", "PNG"},  {"PNGG", "PNG"},  {"JPE", "PNG"},   {"GIFF", "PNG"},   {"SVG2", "PNG"},
        {"TIFF", "PNG"}, {"", "PNG"},      {"F%20T", "PNG"}, {"BMP%20", "PNG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const HttpResponse expected = fetch(std::string("&I=") + c.sameAs);
        const HttpResponse response = fetch(std::string("&I=") + c.word);
        ASSERT_EQ(response.status, 200);
        EXPECT_EQ(contentType(response), contentType(expected));
        EXPECT_TRUE(response.body == expected.body);
    }
}

TEST_F(OutputForms, TextFormsIgnoreQAndXWhileDocumentsUseThem) {
    for (const char* word : {"FT", "UI", "FTLF", "FTBR"}) {
        SCOPED_TRACE(word);
        const HttpResponse plain = fetch(std::string("&I=") + word);
        // Even "&Q=-3" must be answered 200 here, although the same kind of value fails for the
        // documents and images.
        for (const char* options : {"&Q=5", "&X=10", "&Q=-3", "&Q=5000&X=0.01"}) {
            SCOPED_TRACE(options);
            const HttpResponse response = fetch(std::string("&I=") + word + options);
            ASSERT_EQ(response.status, 200);
            EXPECT_EQ(response.text(), plain.text());
        }
    }
    // Quiet zone 3 and 5 pixels: a module side of 20 units, 6 more modules.
    const int side = symbolSide(3);
    struct Document {
        const char* word;
        std::function<Grid(const std::string&)> read;
        std::string unitText;
    };
    // The module size appears directly in SVG and HTML. EPS shows it through the box: with a side
    // of 35 that is 20 * 35 = 700 units. The space after the number stops 700 from matching the
    // start of 7000.
    const Document documents[] = {
        {"SVG", svgGrid, "width='20' height='20'"},
        {"HTML", htmlGrid, "width:20px;height:20px;"},
        {"EPS", epsGrid, "%%BoundingBox: 0 0 " + std::to_string(20 * side) + " "},
    };
    for (const Document& document : documents) {
        SCOPED_TRACE(document.word);
        const HttpResponse response = fetch(std::string("&I=") + document.word + "&Q=3&X=5");
        ASSERT_EQ(response.status, 200);
        const std::string body = response.text();
        EXPECT_NE(body.find(document.unitText), std::string::npos);
        const Grid grid = document.read(body);
        EXPECT_EQ(grid.side, side);
        EXPECT_EQ(readGrid(grid), kText);
    }
}

TEST_F(OutputForms, FailingEncodingsAnswer500WithNoBodyAndServingGoesOn) {
    // One byte segment beyond version 40 at level M.
    const std::string tooLong = "&D=" + std::string(2400, 'a');
    struct Case {
        const char* name;
        std::string query;
    };
    // The last three queries bring their own D. At level M, version 40 holds 2331 bytes, fewer
    // than the 2400 letters sent.
    const Case cases[] = {
        {"SVG with a negative quiet zone", "&I=SVG&Q=-1"},
        {"HTML with a negative quiet zone", "&I=HTML&Q=-2"},
        {"EPS with a negative quiet zone", "&I=EPS&Q=-1"},
        {"BMP with a negative quiet zone", "&I=BMP&Q=-1"},
        {"PNG with a negative quiet zone", "&Q=-1"},
        {"GIF with a quiet zone above the bound", "&I=GIF&Q=5000"},
        {"JPEG with a module size above the raster bound", "&I=JPEG&X=100000"},
        {"PNG with text beyond version 40", "I=PNG" + tooLong},
        {"FT with text beyond version 40", "I=FT" + tooLong},
        {"UI, a Micro QR request with text beyond version 40", "I=UI&V=-1" + tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // fetch() puts the default text in front, so a query with its own D has to go through
        // fetchQuery or it would carry two.
        const HttpResponse failed = c.query.find("&D=") != std::string::npos ? fetchQuery(c.query) : fetch(c.query);
        EXPECT_EQ(failed.status, 500) << failed.error;
        EXPECT_TRUE(failed.body.empty());
        EXPECT_FALSE(failed.header("Content-Type").has_value());

        // An ordinary request after each failure shows that the same process still encodes
        // correctly.
        const HttpResponse next = fetch("");
        ASSERT_EQ(next.status, 200);
        EXPECT_EQ(readRaster(next), kText);
    }
}

// Large symbols render off the I/O threads: each form still answers exactly
// what the encoder and the conversion give, with the headers of every answer.
TEST_F(OutputForms, LargeSymbolsAnswerWhatTheEncoderAndConversionGive) {
    // Plain letters, so the text goes into the query without percent-encoding. At level M it needs
    // version 29: 133 modules, 135 with the quiet zone, times 24 makes 3240 pixels a side.
    const std::string data(1200, 'a');
    constexpr int kModuleSize = 24;  // more than 3,000 pixels a side, more than 4,096 dark modules
    const Bytes bmp = encoder().EncodeQR(fromUtf8(data), true, -1, 0, 0, true, 1, kModuleSize);
    // SVG and HTML in one line, EPS in the encoder's own CR LF lines.
    const auto document = [&](int outputType) {
        const std::optional<std::u16string_view> separator =
            outputType == 1 ? std::nullopt : std::optional<std::u16string_view>(u"");
        return toUtf8(encoder().EncodeQR(fromUtf8(data), true, -1, 0, 0, true, outputType, separator, 1, kModuleSize));
    };
    const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    struct Case {
        std::string options;
        Bytes expected;
    };
    // BMP with O=90 expects the unturned image, since O does not apply to it. TIFF is passed to
    // the conversion under its own word, together with the turn, to cover the fallback for large
    // images.
    const Case cases[] = {
        {"&I=BMP&O=90", bmp},
        {"&I=PNG", convertRaster(bmp, u"PNG", 0).bytes},
        {"&I=GIF&O=90", convertRaster(bmp, u"GIF", 90).bytes},
        {"&I=JPEG&O=180", convertRaster(bmp, u"JPEG", 180).bytes},
        {"&I=TIFF&O=270", convertRaster(bmp, u"TIFF", 270).bytes},
        {"&I=SVG", bytes(document(0))},
        {"&I=HTML", bytes(document(2))},
        {"&I=EPS", bytes(withoutDate(document(1)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const HttpResponse response = fetchQuery("D=" + data + "&X=" + std::to_string(kModuleSize) + c.options);
        ASSERT_EQ(response.status, 200) << response.error;
        // Only EPS is compared without its date, on both sides; every other body must match byte
        // for byte.
        const bool eps = c.options == "&I=EPS";
        EXPECT_TRUE(eps ? bytes(withoutDate(response.text())) == c.expected : response.body == c.expected);
        EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(response.header("Cache-Control"), "no-store");
        EXPECT_EQ(response.header("Referrer-Policy"), "no-referrer");
    }
}

// The creation date of an EPS answer, read back from its line: the month's
// name and a 24-hour clock. The service runs in a zone where it is afternoon,
// so a 12-hour clock would show itself.
TEST(OutputFormsEpsDate, CreationDateNamesTheMonthOnATwentyFourHourClock) {
    const std::time_t start = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&start, &utc);
    // At 20 o'clock UTC this gives 19, which the next line turns into -5; at 4 o'clock it gives
    // 11. The result lies between -11 and 12.
    int ahead = (15 - utc.tm_hour + 24) % 24;  // hours ahead of UTC that make it 15 o'clock
    if (ahead > 12) ahead -= 24;
    testing::ServerOptions options;
    // The sign is reversed for TZ: 5 hours behind UTC becomes "LCL5", 11 hours ahead "LCL-11".
    options.environment = {{"LC_ALL", "C"}, {"TZ", "LCL" + std::to_string(-ahead)}};  // POSIX counts west
    testing::ServerProcess server(options);
    ASSERT_TRUE(server.listening()) << server.output();

    // Taken on both sides of the request, so the second written into the document lies between
    // before and after.
    const std::time_t before = std::time(nullptr);
    const HttpResponse response = testing::get(server.url("/tessaline-qrcode?I=EPS&D=" + percentEncode(kText)));
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(response.status, 200) << response.error;
    const std::string body = response.text();
    // Starts with CR LF, so the comment is only found at the beginning of a line.
    const std::string key = "\r\n%%CreationDate: ";
    const std::size_t from = body.find(key);
    ASSERT_NE(from, std::string::npos);
    const std::size_t to = body.find("\r\n", from + key.size());
    const std::string date = body.substr(from + key.size(), to - from - key.size());

    // The invariant culture's names, as the C library writes them in its "C" locale.
    std::vector<std::string> accepted;
    // The exact second is unknown, so the text for each possible one is built and the answer has
    // to equal one of them.
    for (std::time_t t = before; t <= after; ++t) {
        // Shifting the time and using gmtime_r gives the server's local clock without touching the
        // time zone of the test process.
        const std::time_t shifted = t + ahead * 3600;
        std::tm local{};
        gmtime_r(&shifted, &local);
        // From 13 o'clock on, a 12-hour clock prints another number, such as 03 for 15, and so
        // cannot match.
        ASSERT_GE(local.tm_hour, 13) << "the zone should put the clock in the afternoon";
        char names[16];
        char clock[32];
        std::strftime(names, sizeof names, "%a %b", &local);
        std::strftime(clock, sizeof clock, "%H:%M:%S %Y", &local);
        // The day is added by to_string because it has no padding: the 5th is "5", where
        // strftime's %d would write "05".
        accepted.push_back(std::string(names) + " " + std::to_string(local.tm_mday) + " " + clock);
    }
    EXPECT_NE(std::find(accepted.begin(), accepted.end(), date), accepted.end())
        << date << " is not " << accepted.front();

    // The rest of the line's form is unchanged, and the document still draws the symbol.
    EXPECT_EQ(body.substr(0, from), "%!PS-Adobe-3.0 EPSF-3.0\r\n%%Creator: tessaline-qrcode\r\n%%Title: qrcode");
    EXPECT_EQ(readEpsWithGhostscript(body), kText);
}

}  // namespace
}  // namespace tessaline
