// The encoder over a fixed corpus, whole symbols from a final segment list, the
// mask choice alone, and the service's default request without the transport:
// the raster path and the whole handler. Where libqrencode is installed, it
// encodes the same corpus beside ours, as a peer.
#include <benchmark/benchmark.h>

#ifdef TESSALINE_HAVE_LIBQRENCODE
#include <qrencode.h>
#endif

#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/tables.h"
#include "encoder/text_services.h"
#include "service/handler.h"
#include "service/host/http_context.h"
#include "service/host/query.h"
#include "service/imaging/raster_conversion.h"

namespace tessaline {
namespace {

constexpr Mode kByte = Mode::byte;
constexpr Level kLevelM = Level::M;

// Encode's codes.
constexpr int kByteMode = codes::kModeByte;
constexpr int kEncodeLevelM = codes::kLevelM;
constexpr int kEncodeLevelL = codes::kLevelL;
constexpr int kVersionM1 = codes::kVersionM1;  // M1 and up

// The corpus: a short URL (version 3-M), 500 lower-case letters (version 17-M),
// 2,900 characters at L (version 40) and a Micro QR text (M4-M).
struct CorpusText {
    std::u16string text;
    int level;
    int version;  // 0 automatic
    const char* name;
};

std::u16string lowerCaseText(std::size_t length) {
    std::u16string text(length, u'a');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(u'a' + (i * 7 + i / 26) % 26);
    return text;
}

std::u16string mixedText(std::size_t length) {
    static constexpr std::u16string_view words = u"The quick brown fox, 1234 jumps over the lazy dog. ";
    std::u16string text;
    while (text.size() < length) text += words;
    text.resize(length);
    return text;
}

const CorpusText& corpus(int index) {
    static const CorpusText texts[] = {
        {u"https://example.com/p?id=12345", kEncodeLevelM, 0, "URL 30 chars 3-M"},
        {lowerCaseText(500), kEncodeLevelM, 0, "500 chars 17-M"},
        {mixedText(2900), kEncodeLevelL, 0, "2900 chars 40-L"},
        {u"tessaline-01", kEncodeLevelM, kVersionM1, "Micro 12 chars M4-M"},
    };
    return texts[index];
}

// Args: corpus index, mask search (1) or the fixed mask (0).
void EncodeCorpus(benchmark::State& state) {
    const CorpusText& input = corpus(static_cast<int>(state.range(0)));
    const bool findBestMask = state.range(1) != 0;
    const Culture invariant("");
    QRCode qr;
    qr.culture = &invariant;
    constexpr int kQuietZone = 4;
    for (auto _ : state) {
        qr.Encode(input.text, false, kByteMode, input.version, input.level, findBestMask, kQuietZone);
        benchmark::DoNotOptimize(qr.matrix.data());
    }
    state.SetLabel(std::string(input.name) + (findBestMask ? " mask search" : " fixed mask"));
    state.counters["symbols/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(EncodeCorpus)->ArgNames({"text", "mask"})->ArgsProduct({{0, 1, 2, 3}, {1, 0}})->Unit(benchmark::kMicrosecond);

#ifdef TESSALINE_HAVE_LIBQRENCODE
// libqrencode on the same texts: 8-bit mode, the same level and version (the
// smallest that holds the text, or M4 for Micro), its own search of the eight
// masks (four for Micro). Its symbol has no quiet zone.
void PeerEncodeCorpus(benchmark::State& state) {
    const CorpusText& input = corpus(static_cast<int>(state.range(0)));
    const std::string bytes(input.text.begin(), input.text.end());  // ASCII
    const QRecLevel level = input.level == kEncodeLevelL ? QR_ECLEVEL_L : QR_ECLEVEL_M;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    const bool micro = input.version < 0;
    for (auto _ : state) {
        QRcode* symbol = micro ? QRcode_encodeDataMQR(size, data, -input.version, level)
                               : QRcode_encodeData(size, data, input.version, level);
        if (symbol == nullptr) {
            state.SkipWithError("libqrencode failed");
            break;
        }
        benchmark::DoNotOptimize(symbol->data);
        QRcode_free(symbol);
    }
    state.SetLabel(std::string("libqrencode ") + input.name + " mask search");
    state.counters["symbols/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PeerEncodeCorpus)->ArgNames({"text"})->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
#endif

// Bytes that fill a QR version at level M: data capacity less the 4-bit mode
// and the count field.
std::vector<std::uint8_t> fillingBytes(int version) {
    const int countBits = version < 10 ? 8 : 16;
    const int length = (tables::dataCodewordsOf(Version::qr(version), kLevelM) * 8 - 4 - countBits) / 8;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return bytes;
}

void encodeSymbol(QRCode& qr, const std::vector<std::uint8_t>& bytes, int version) {
    qr.segmentMode = kByte;
    qr.version = Version::qr(version);
    qr.eccLevel = kLevelM;
    EncodeWork work;
    work.segments = {FinalSegment{kByte, 0, bytes}};
    qr.encodeSegments(work, true, 4);
}

void WholeSymbol(benchmark::State& state) {
    const int version = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> bytes = fillingBytes(version);
    const Culture invariant("");
    for (auto _ : state) {
        QRCode qr;
        qr.culture = &invariant;
        encodeSymbol(qr, bytes, version);
        benchmark::DoNotOptimize(qr.matrix.data());
    }
}
BENCHMARK(WholeSymbol)->Arg(1)->Arg(10)->Arg(40)->Unit(benchmark::kMicrosecond);

// The eight QR masks scored on the working matrix of a full version-40 symbol.
void MaskChoiceVersion40(benchmark::State& state) {
    const Culture invariant("");
    QRCode qr;
    qr.culture = &invariant;
    qr.segmentMode = kByte;
    qr.version = Version::qr(40);
    qr.eccLevel = kLevelM;
    EncodeWork work;
    work.segments = {FinalSegment{kByte, 0, fillingBytes(40)}};
    qr.writeBitStream(work);
    qr.addErrorCorrection(work);
    qr.placeModules(work.sequence, work.dataCodewords);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qr.chooseMask(true));
    }
}
BENCHMARK(MaskChoiceVersion40)->Unit(benchmark::kMicrosecond);

// The service's default request for the URL: "D" alone, so tilde processing,
// automatic mode and version, level M, mask search, quiet zone 1 and 2 pixels
// per module, answered as PNG.
constexpr std::string_view kDefaultQuery = "D=https%3A%2F%2Fexample.com%2Fp%3Fid%3D12345";

// The raster path of that request: the BMP, then the PNG converted from it.
void DefaultRequestRaster(benchmark::State& state) {
    const std::u16string& url = corpus(0).text;
    for (auto _ : state) {
        QRCode qr;
        const std::vector<std::uint8_t> bmp = qr.EncodeQR(url, true, -1, 0, 0, true, 1, 2);
        RasterImage png = convertRaster(bmp, u"PNG", 0);
        benchmark::DoNotOptimize(png.bytes.data());
    }
    state.SetLabel("default request BMP at 2 px then PNG");
}
BENCHMARK(DefaultRequestRaster)->Unit(benchmark::kMicrosecond);

// The whole handler of that request, with its response-header step: the query
// read, the options, the encoding and the PNG.
void DefaultRequestHandler(benchmark::State& state) {
    registerCodePages();
    for (auto _ : state) {
        const host::Query query(kDefaultQuery);
        host::HttpContext context("GET", "/tessaline-qrcode", query);
        AddResponseHeaders(context, [&context] { HandleQRCodeRequest(context); });
        benchmark::DoNotOptimize(context.response().body().data());
    }
    state.SetLabel("default request handler query to PNG");
}
BENCHMARK(DefaultRequestHandler)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaline

namespace tessaline {
namespace {

// Each symbol phase on its own, for a full symbol of the version given.
void SymbolPhases(benchmark::State& state) {
    const int version = static_cast<int>(state.range(0));
    const int phase = static_cast<int>(state.range(1));
    const Culture invariant("");
    QRCode qr;
    qr.culture = &invariant;
    qr.segmentMode = kByte;
    qr.version = Version::qr(version);
    qr.eccLevel = kLevelM;
    EncodeWork work;
    work.segments = {FinalSegment{kByte, 0, fillingBytes(version)}};
    const QRCode start = qr;
    const EncodeWork startWork = work;
    qr.writeBitStream(work);
    const EncodeWork written = work;
    qr.addErrorCorrection(work);
    qr.placeModules(work.sequence, work.dataCodewords);
    const QRCode placed = qr;
    for (auto _ : state) {
        switch (phase) {
            case 0: {
                qr = start;
                work = startWork;
                qr.writeBitStream(work);
                break;
            }
            case 1: {
                work.codewords = written.codewords;
                qr.addErrorCorrection(work);
                break;
            }
            case 2: qr.placeModules(work.sequence, work.dataCodewords); break;
            case 3: benchmark::DoNotOptimize(qr.chooseMask(true)); break;
            default: {
                qr.matrix = placed.matrix;
                qr.size = placed.size;
                benchmark::DoNotOptimize(qr.finishMatrix(3, 4));
                break;
            }
        }
        benchmark::ClobberMemory();
    }
    static const char* const names[] = {"bit stream (with copies)", "error correction (with copy)", "placement",
                                        "mask choice", "final matrix (with copy)"};
    state.SetLabel(names[phase]);
}
BENCHMARK(SymbolPhases)
    ->ArgNames({"version", "phase"})
    ->ArgsProduct({{3, 40}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaline
