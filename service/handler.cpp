#include "service/handler.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "encoder/qr_code.h"
#include "encoder/renderers.h"
#include "encoder/text_services.h"
#include "service/imaging/raster_conversion.h"
#include "service/query_options.h"

namespace tessaline {
namespace {

// Forms answered with the font-text operation, compared in this order.
struct FontTextForm {
    std::u16string_view word;
    int outputType;                                // 0 font text, 1 block text with spaces
    std::optional<std::u16string_view> separator;  // none: the encoder's CR LF
    std::string_view contentType;
};
// FT, FTLF and FTBR share output type 0 and differ in the separator; FTBR is sent as HTML because
// its separator is an HTML line break.
constexpr FontTextForm kFontTextForms[] = {
    {u"FT", 0, std::nullopt, "text/plain; charset=utf-8"},
    {u"UI", 1, std::nullopt, "text/plain; charset=utf-8"},
    {u"FTLF", 0, u"\n", "text/plain; charset=utf-8"},
    {u"FTBR", 0, u"<BR>", "text/html; charset=utf-8"},
};

// Forms answered with the document operation. SVG and HTML come as one line;
// EPS needs its lines (the encoder's own CR LF), since "%" comments out the
// rest of a PostScript line.
struct DocumentForm {
    std::u16string_view word;
    int outputType;  // 0 SVG, 1 EPS, 2 HTML
    std::u16string_view separator;
    std::string_view contentType;
};
constexpr DocumentForm kDocumentForms[] = {
    {u"SVG", 0, u"", "image/svg+xml; charset=utf-8"},
    {u"HTML", 2, u"", "text/html; charset=utf-8"},
    {u"EPS", 1, u"\r\n", "application/postscript; charset=utf-8"},
};

// Work above these sizes goes to the host's heavy-work pool; below them it runs
// on the I/O thread, as it does for the default request (54 x 54 pixels) and
// every common size. GIF and JPEG, the slowest writers, take about 9 ms per
// million pixels, so an image of 512 x 512 holds its thread for about 2 ms;
// a document takes about 0.4 us per dark module.
constexpr std::int64_t kMaxInlinePixels = 512 * 512;
constexpr std::int64_t kMaxInlineDarkModules = 4096;

// Upper bounds of what heavy work allocates, for the host's memory budget. A
// raster file takes at most 4 bytes per module column of each pixel row
// (measured: under 3 for JPEG, 1 for GIF, 0.5 for PNG); a document at most 1024
// bytes per dark module as UTF-16 text and its UTF-8 copies (measured: under 700).
constexpr std::int64_t kRasterFileBytesPerModulePixelRow = 4;
constexpr std::int64_t kDocumentBytesPerDarkModule = 1024;
constexpr std::int64_t kWorkStateBytes = 1 << 20;  // the writers' own state and line buffers

// The options the rest of the work reads, owned, so that it can run after the request's context is gone.
struct ImageRequest {
    int moduleSize;
    std::u16string outputForm;
    int rotation;  // read only for the forms converted from the BMP
};

// The heavy-work cost of an encoded raster symbol; nothing for one small
// enough to render inline, or whose size the renderer refuses at once.
std::optional<std::size_t> rasterCost(const QRCode& qr, const ImageRequest& image) {
    const std::int64_t side = std::int64_t{qr.size} * image.moduleSize;
    if (image.moduleSize < 0 || side > QRCode::kMaxRasterSide || side * side <= kMaxInlinePixels) return std::nullopt;
    const std::int64_t bmpBytes =
        static_cast<std::int64_t>(render::kBmpHeaderBytes) + render::bmpStride(side) * side + 2;
    if (image.outputForm == u"BMP") return static_cast<std::size_t>(bmpBytes + kWorkStateBytes);
    // The BMP becomes the bitmap in place; a turn makes a second one.
    const std::int64_t turned = image.rotation != 0 ? (side + 7) / 8 * side : 0;
    const std::int64_t file = kRasterFileBytesPerModulePixelRow * qr.size * side;
    return static_cast<std::size_t>(bmpBytes + turned + file + kWorkStateBytes);
}

std::optional<std::size_t> documentCost(const QRCode& qr, int moduleSize) {
    if (moduleSize < 0 || 4 * std::int64_t{moduleSize} * qr.size > QRCode::kMaxDocumentSide) return std::nullopt;
    std::int64_t dark = 0;
    for (const std::uint8_t module : qr.matrix) dark += module != 0;
    if (dark <= kMaxInlineDarkModules) return std::nullopt;
    return static_cast<std::size_t>(dark * kDocumentBytesPerDarkModule + kWorkStateBytes);
}

// The document of an encoded symbol, its lineSeparator set.
void writeDocument(const QRCode& qr, const DocumentForm& form, int moduleSize, host::HttpResponse& response) {
    const std::u16string text = qr.renderDocument(form.outputType, moduleSize);
    response.setContentType(form.contentType);
    response.writeText(text);
}

// The BMP of an encoded symbol, as it is or converted.
void writeImage(const QRCode& qr, const ImageRequest& image, host::HttpResponse& response) {
    std::vector<std::uint8_t> bmp = render::bmpFile(qr.matrix, qr.size, image.moduleSize);
    if (image.outputForm == u"BMP") {
        response.setContentType("image/bmp");
        response.writeBody(std::move(bmp));
        return;
    }
    RasterImage converted = convertRaster(std::move(bmp), image.outputForm, image.rotation);
    response.setContentType(converted.contentType);
    response.writeBody(std::move(converted.bytes));
}

}  // namespace

void AddResponseHeaders(host::HttpContext& context, const host::Next& next) {
    host::HttpResponse& response = context.response();
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("Referrer-Policy", "no-referrer");
    // Called last, so the headers are already set if a later step throws, and a later step can
    // still replace them.
    next();
}

void HandleQRCodeRequest(host::HttpContext& context) {
    const Culture& culture = Culture::current();
    QRRequestOptions options = readQRRequestOptions(context.query(), culture);
    QRCode qr;
    host::HttpResponse& response = context.response();

    for (const FontTextForm& form : kFontTextForms) {
        if (options.outputForm != form.word) continue;
        const std::u16string text =
            qr.EncodeQR(options.data, options.processTilde, options.encodingMode, options.version,
                        options.errorCorrectionLevel, form.outputType, options.findBestMask, form.separator, false);
        response.setContentType(form.contentType);
        response.writeText(text);
        return;
    }
    for (const DocumentForm& form : kDocumentForms) {
        if (options.outputForm != form.word) continue;
        qr.Encode(options.data, options.processTilde, options.encodingMode, options.version,
                  options.errorCorrectionLevel, options.findBestMask, options.quietZone);
        qr.lineSeparator.assign(form.separator);
        if (const auto cost = documentCost(qr, options.moduleSize)) {
            context.defer(*cost, [qr = std::move(qr), &form, moduleSize = options.moduleSize](host::HttpResponse& out) {
                writeDocument(qr, form, moduleSize, out);
            });
            return;
        }
        writeDocument(qr, form, options.moduleSize, response);
        return;
    }

    qr.Encode(options.data, options.processTilde, options.encodingMode, options.version, options.errorCorrectionLevel,
              options.findBestMask, options.quietZone);
    if (options.outputForm != u"BMP") options.rotation = readRotation(context.query().value("O"), culture);
    ImageRequest image{options.moduleSize, std::move(options.outputForm), options.rotation};
    if (const auto cost = rasterCost(qr, image)) {
        context.defer(*cost, [qr = std::move(qr), image = std::move(image)](host::HttpResponse& out) {
            writeImage(qr, image, out);
        });
        return;
    }
    writeImage(qr, image, response);
}

}  // namespace tessaline
