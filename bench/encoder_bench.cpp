// Whole symbols from a final segment list (version choice, bit stream, error
// correction, placement, mask search, format information, final matrix), and
// the mask choice alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "encoder/qr_code.h"
#include "encoder/tables.h"
#include "encoder/text_services.h"

namespace tessaline {
namespace {

constexpr int kByte = 2;
constexpr int kLevelM = 1;

// Bytes that fill a QR version at level M: data capacity less the 4-bit mode
// and the count field.
std::vector<std::uint8_t> fillingBytes(int version) {
    const int countBits = version < 10 ? 8 : 16;
    const int length = (tables::dataCodewordsOf(version, kLevelM) * 8 - 4 - countBits) / 8;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return bytes;
}

void encodeSymbol(QRCode& qr, const std::vector<std::uint8_t>& bytes, int version) {
    qr.segmentMode = kByte;
    qr.version = version;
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
    qr.version = 40;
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

}  // namespace
}  // namespace tessaline
