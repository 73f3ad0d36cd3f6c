// The query string through the options reader: any raw query gives options in
// their ranges, in any of a few cultures, and never throws.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "encoder/text_services.h"
#include "fuzz/fuzz_input.h"
#include "service/host/query.h"
#include "service/imaging/raster_conversion.h"
#include "service/query_options.h"

namespace {

// Cultures whose casing, signs and number symbols differ from the invariant one.
const tessaline::Culture& culture(int which) {
    static const tessaline::Culture invariant("");
    static const tessaline::Culture turkish("tr_TR");
    static const tessaline::Culture german("de_DE");
    static const tessaline::Culture arabic("ar_EG");
    const tessaline::Culture* all[] = {&invariant, &turkish, &german, &arabic};
    return *all[which];
}

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tessaline::fuzz::FuzzInput in(data, size);
    const tessaline::Culture& c = culture(in.range(0, 3));
    float x = 0;
    std::uint8_t bits[sizeof x] = {in.byte(), in.byte(), in.byte(), in.byte()};
    std::memcpy(&x, bits, sizeof x);
    check(tessaline::moduleSizeFromX(x) >= 1);

    const std::u16string rest = in.rest8();
    const std::string raw(rest.begin(), rest.end());
    const tessaline::host::Query query(raw);
    const tessaline::QRRequestOptions options = tessaline::readQRRequestOptions(query, c);
    check(!options.data.empty());
    check(options.errorCorrectionLevel >= 0 && options.errorCorrectionLevel <= 3);
    check(options.encodingMode >= -1 && options.encodingMode <= 2);
    check(options.version >= -4 && options.version <= 40);
    check(options.moduleSize >= 1);
    check(!options.outputForm.empty());
    // Upper-casing keeps the length of the form word.
    check(query.value("I").empty() || options.outputForm.size() == query.value("I").size());
    if (query.isExactly("D", options.data)) check(query.value("D") == options.data);

    const int rotation = tessaline::readRotation(query.value("O"), c);
    check(rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270);
    tessaline::host::percentDecode(raw, true);
    return 0;
}
