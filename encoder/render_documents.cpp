/*
 * Writes the finished module matrix as an SVG, EPS or HTML document. Each writer calls measure for
 * the drawing unit, the side and the number of dark modules, derives an upper bound for the text
 * length, and streams into a Lines buffer reserved to that bound. The background is drawn once and
 * forEachDark adds one square per dark module, so light modules, the quiet zone included, add no
 * output. QRCode::renderDocument picks the writer and relies on the matrix and size that Encode
 * left.
 */
#include <cassert>
#include <charconv>
#include <ctime>
#include <initializer_list>
#include <string>

#include "encoder/qr_code.h"
#include "encoder/renderers.h"
#include "encoder/text_services.h"

namespace tessaline {
namespace render {
namespace {

constexpr std::u16string_view kCreator = u"tessaline-qrcode";

// Counts by dividing by ten, so 0 gives 1 and 1160 gives 4. The value must not be negative,
// because a sign is not counted.
int decimalDigits(std::int64_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// Appends lines into one buffer reserved up front.
class Lines {
public:
    // Keeps the separator as a view, so the string behind it must outlive this object.
    Lines(std::u16string_view separator, std::size_t estimate) : separator_(separator), estimate_(estimate) {
        out_.reserve(estimate);
    }
    Lines& operator<<(std::u16string_view text) {
        out_.append(text);
        return *this;
    }
    Lines& operator<<(std::int64_t value) {
        // A 64-bit value needs at most 20 characters with its sign. to_chars ignores the locale,
        // so no grouping marks get into the coordinates.
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        assert(result.ec == std::errc{});
        for (const char* c = digits; c != result.ptr; ++c) out_.push_back(static_cast<char16_t>(*c));
        return *this;
    }
    void end() { out_.append(separator_); }
    // Whole lines of fixed text.
    Lines& lines(std::initializer_list<std::u16string_view> texts) {
        for (const std::u16string_view text : texts) out_.append(text).append(separator_);
        return *this;
    }
    // Moves the buffer out, so this is the last call on the object. The assert catches an estimate
    // that no longer covers the text; without it the buffer would merely reallocate.
    std::u16string take() {
        assert(out_.size() <= estimate_);
        return std::move(out_);
    }

private:
    std::u16string out_;
    std::u16string_view separator_;
    [[maybe_unused]] std::size_t estimate_;  // read by an assert
};

// The drawing unit u and side W of a document, checked against the bounds.
struct Geometry {
    std::int64_t unit = 0;
    std::int64_t side = 0;
    std::size_t darkModules = 0;
    int sizeDigits = 1;  // any module coordinate
    int sideDigits = 1;  // any drawing coordinate, 0..W
    int unitDigits = 1;
};

Geometry measure(std::span<const std::uint8_t> matrix, int size, int moduleSize) {
    checkModuleSize(moduleSize);
    assert(size >= 0 && matrix.size() == static_cast<std::size_t>(size) * size);
    Geometry g;
    // Widened to 64 bits before multiplying, so a huge moduleSize reaches the limit check below
    // with its true value instead of overflowing. With size 29 and moduleSize 3, unit is 12 and
    // side is 348.
    g.unit = 4 * std::int64_t{moduleSize};
    g.side = g.unit * size;
    if (g.side > QRCode::kMaxDocumentSide) {
        throw EncodingError("document side of " + std::to_string(g.side) + " units (" + std::to_string(size) +
                            " modules of " + std::to_string(g.unit) + " units) is above the limit of " +
                            std::to_string(QRCode::kMaxDocumentSide) + " units");
    }
    for (const std::uint8_t module : matrix) g.darkModules += module != 0 ? 1 : 0;
    // Taken from size itself, one above the largest module index, which keeps it an upper bound:
    // size 10 counts 2 digits although the last index is 9.
    g.sizeDigits = decimalDigits(size);
    g.sideDigits = decimalDigits(g.side);
    g.unitDigits = decimalDigits(g.unit);
    return g;
}

// Calls draw(x, y) for each dark module, rows top to bottom, columns left to right.
template <typename Draw>
void forEachDark(std::span<const std::uint8_t> matrix, int size, Draw draw) {
    const auto n = static_cast<std::size_t>(size);
    for (std::size_t y = 0; y < n; ++y) {
        for (std::size_t x = 0; x < n; ++x) {
            // The matrix is stored column by column, so x takes the factor n; swapping the two
            // would transpose the symbol.
            if (matrix[x * n + y] != 0) draw(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y));
        }
    }
}

}  // namespace

std::u16string svgDocument(std::span<const std::uint8_t> matrix, int size, int moduleSize,
                           std::u16string_view separator) {
    const Geometry g = measure(matrix, size, moduleSize);
    // Each square writes two module indexes, two coordinates, two unit lengths and three line
    // ends. Its fixed text is 67 characters, within the 80 allowed; longer markup in the loop
    // below may need a larger constant.
    const std::size_t perModule = 80 + 2 * (g.sizeDigits + g.sideDigits + g.unitDigits) + 3 * separator.size();
    const std::size_t fixed = 600 + 4 * g.sideDigits + 12 * separator.size();
    Lines out(separator, fixed + perModule * g.darkModules);
    const std::int64_t w = g.side;
    const std::int64_t u = g.unit;

    (out << u"<?xml version='1.0' standalone='no'?>").end();
    (out << u"<!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' "
            u"'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd'>")
        .end();
    (out << u"<svg width='" << w << u"' height='" << w << u"' version='1.1' xmlns='http://www.w3.org/2000/svg'>").end();
    (out << u"  <g id='qrcode'>").end();
    (out << u"    <g id='background' fill='#ffffff' stroke='#ffffff'>").end();
    (out << u"      <rect x='0' y='0' width='" << w << u"' height='" << w << u"' />").end();
    (out << u"    </g>").end();
    (out << u"    <g id='pattern' fill='#000000' stroke='#000000'>").end();
    forEachDark(matrix, size, [&](std::int64_t x, std::int64_t y) {
        (out << u"    <g id='R" << y << u"C" << x << u"' >").end();
        (out << u"      <rect x='" << x * u << u"' y='" << y * u << u"' width='" << u << u"' height='" << u << u"' />")
            .end();
        (out << u"    </g>").end();
    });
    // Closes the pattern group, the qrcode group and the root element, in that order.
    out.lines({u"    </g>", u"  </g>", u"</svg>"});
    return out.take();
}

std::u16string epsDocument(std::span<const std::uint8_t> matrix, int size, int moduleSize,
                           std::u16string_view separator, std::u16string_view creationDate) {
    const Geometry g = measure(matrix, size, moduleSize);
    // Five path lines of two coordinates make ten numbers, so twelve widths leave room; the sixth
    // separator ends the line with f.
    const std::size_t perModule = 30 + 12 * g.sideDigits + 6 * separator.size();
    const std::size_t fixed = 700 + kCreator.size() + creationDate.size() + 8 * g.sideDigits + 36 * separator.size();
    Lines out(separator, fixed + perModule * g.darkModules);
    const std::int64_t w = g.side;
    const std::int64_t u = g.unit;

    (out << u"%!PS-Adobe-3.0 EPSF-3.0").end();
    (out << u"%%Creator: " << kCreator).end();
    (out << u"%%Title: qrcode").end();
    (out << u"%%CreationDate: " << creationDate).end();
    (out << u"%%BoundingBox: 0 0 " << w << u" " << w).end();
    // Only *u sets incompound to true, and the drawing below does not call it, so each f closes
    // and fills its path at once.
    out.lines({u"%%DocumentData: Clean7Bit", u"%%EndComments", u"%%BeginProlog", u"/bd { bind def } bind def",
               u"/incompound false def", u"/m { moveto } bd", u"/l { lineto } bd", u"/*U { /incompound false def f} bd",
               u"/k { setcmykcolor } bd", u"/c { curveto } bd", u"/F { incompound not {fill} if } bd",
               u"/f { closepath F } bd", u"/S { stroke } bd", u"/*u { /incompound true def } bd", u"/K { k } bd",
               u"%%EndProlog", u"%%BeginSetup", u"%%EndSetup"});
    // White background square, then the dark modules in black.
    out.lines({u"0.000 0.000 0.000 0.000 k", u"0 0 m", u"0 0 l"});
    (out << w << u" 0 l").end();
    (out << w << u" " << w << u" l").end();
    (out << u"0 " << w << u" l").end();
    // The colour set by k stays current, so setting black once here serves each square that
    // follows.
    out.lines({u"f", u"*U", u"0.000 0.000 0.000 1.000 k"});
    // The origin is the lower-left corner: row y spans W - (y + 1) u to W - y u.
    forEachDark(matrix, size, [&](std::int64_t x, std::int64_t y) {
        const std::int64_t x0 = x * u;
        const std::int64_t x1 = x0 + u;
        // With w 348 and u 12, row 0 runs from 348 down to 336 and row 28 from 12 down to 0.
        const std::int64_t top = w - y * u;
        const std::int64_t bottom = top - u;
        (out << x0 << u" " << top << u" m").end();
        (out << x0 << u" " << top << u" l").end();
        (out << x1 << u" " << top << u" l").end();
        (out << x1 << u" " << bottom << u" l").end();
        (out << x0 << u" " << bottom << u" l").end();
        (out << u"f").end();
    });
    out.lines({u"*U", u"%%Trailer", u"%%EOF"});
    return out.take();
}

std::u16string htmlDocument(std::span<const std::uint8_t> matrix, int size, int moduleSize,
                            std::u16string_view separator) {
    const Geometry g = measure(matrix, size, moduleSize);
    // Two unit lengths, two offsets and one separator per square, as each dark module takes a
    // single line.
    const std::size_t perModule = 110 + 2 * (g.unitDigits + g.sideDigits) + separator.size();
    const std::size_t fixed = 120 + 2 * g.sideDigits + 2 * separator.size();
    Lines out(separator, fixed + perModule * g.darkModules);
    const std::int64_t w = g.side;
    const std::int64_t u = g.unit;

    (out << u"<div style='font-size:0;background-color:#ffffff;position:relative;width:" << w << u"px;height:" << w
         << u"px;'>")
        .end();
    // The offsets count from the outer div because it is positioned relative. Its zero font size
    // is inherited, so the non-breaking space inside a square does not spill out of small modules.
    forEachDark(matrix, size, [&](std::int64_t x, std::int64_t y) {
        (out << u"<div style='background-color:#000000;width:" << u << u"px;height:" << u
             << u"px;position:absolute;left:" << x * u << u"px;top:" << y * u << u"px;'>&nbsp;</div>")
            .end();
    });
    (out << u"</div>").end();
    return out.take();
}

}  // namespace render

std::u16string QRCode::EncodeQR(std::u16string_view data, bool processTilde, int encodingMode, int version,
                                int errorCorrectionLevel, bool findBestMask, int outputType,
                                std::optional<std::u16string_view> separator, int quietZone, int moduleSize) {
    Encode(data, processTilde, encodingMode, version, errorCorrectionLevel, findBestMask, quietZone);
    // Stored after Encode, so a failed encoding keeps the earlier separator. The default replaces
    // only an absent value; an empty one passed by the caller is kept.
    lineSeparator.assign(separator.value_or(u"\r\n"));
    return renderDocument(outputType, moduleSize);
}

std::u16string QRCode::renderDocument(int outputType, int moduleSize) const {
    switch (outputType) {
        case 0: return render::svgDocument(matrix, size, moduleSize, lineSeparator);
        case 1:
            // Only EPS reads the clock and the culture, so two EPS renderings of one symbol can
            // differ in their date line while SVG and HTML come out identical.
            return render::epsDocument(matrix, size, moduleSize, lineSeparator,
                                       activeCulture().formatEpsDate(std::time(nullptr)));
        case 2: return render::htmlDocument(matrix, size, moduleSize, lineSeparator);
        // No geometry is measured on this path, so an unknown type gives empty text even when
        // moduleSize is negative or too large.
        default: return {};
    }
}

}  // namespace tessaline
