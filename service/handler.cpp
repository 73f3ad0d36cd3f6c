#include "service/handler.h"

#include <optional>
#include <string_view>

#include "encoder/qr_code.h"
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
constexpr FontTextForm kFontTextForms[] = {
    {u"FT", 0, std::nullopt, "text/plain; charset=utf-8"},
    {u"UI", 1, std::nullopt, "text/plain; charset=utf-8"},
    {u"FTLF", 0, u"\n", "text/plain; charset=utf-8"},
    {u"FTBR", 0, u"<BR>", "text/html; charset=utf-8"},
};

// Forms answered with the document operation. SVG and HTML come as one line;
// EPS needs its lines, since "%" comments out the rest of a PostScript line.
struct DocumentForm {
    std::u16string_view word;
    int outputType;                                // 0 SVG, 1 EPS, 2 HTML
    std::optional<std::u16string_view> separator;  // none: the encoder's CR LF
    std::string_view contentType;
};
constexpr DocumentForm kDocumentForms[] = {
    {u"SVG", 0, u"", "image/svg+xml; charset=utf-8"},
    {u"HTML", 2, u"", "text/html; charset=utf-8"},
    {u"EPS", 1, std::nullopt, "application/postscript; charset=utf-8"},
};

}  // namespace

void AddResponseHeaders(host::HttpContext& context, const host::Next& next) {
    host::HttpResponse& response = context.response();
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("Referrer-Policy", "no-referrer");
    next();
}

void HandleQRCodeRequest(host::HttpContext& context) {
    const Culture& culture = Culture::current();
    QRRequestOptions options = readQRRequestOptions(context.query(), culture);
    QRCode qr;
    host::HttpResponse& response = context.response();

    for (const FontTextForm& form : kFontTextForms) {
        if (options.outputForm != form.word) continue;
        const std::u16string text = qr.EncodeQR(options.data, options.processTilde, options.encodingMode, options.version,
                                                options.errorCorrectionLevel, form.outputType, options.findBestMask,
                                                form.separator, false);
        response.setContentType(form.contentType);
        response.writeText(text);
        return;
    }
    for (const DocumentForm& form : kDocumentForms) {
        if (options.outputForm != form.word) continue;
        const std::u16string text = qr.EncodeQR(options.data, options.processTilde, options.encodingMode, options.version,
                                                options.errorCorrectionLevel, options.findBestMask, form.outputType,
                                                form.separator, options.quietZone, options.moduleSize);
        response.setContentType(form.contentType);
        response.writeText(text);
        return;
    }

    std::vector<std::uint8_t> bmp = qr.EncodeQR(options.data, options.processTilde, options.encodingMode, options.version,
                                                options.errorCorrectionLevel, options.findBestMask, options.quietZone,
                                                options.moduleSize);
    if (options.outputForm == u"BMP") {
        response.setContentType("image/bmp");
        response.writeBody(std::move(bmp));
        return;
    }
    options.rotation = readRotation(context.query().value("O"), culture);
    RasterImage image = convertRaster(bmp, options.outputForm, options.rotation);
    response.setContentType(image.contentType);
    response.writeBody(std::move(image.bytes));
}

}  // namespace tessaline
