#pragma once

// The options of one request, read from its query with their defaults and
// mapped to the encoder's codes. A bad value is never reported: it takes the
// default.

#include <string>
#include <string_view>

#include "encoder/symbol_codes.h"
#include "service/host/query.h"

namespace tessaline {

class Culture;

struct QRRequestOptions {
    static constexpr std::u16string_view kDefaultData = u"https://tessaline.example/";

    std::u16string data{kDefaultData};          // "D"
    bool processTilde = true;                   // "PT"
    int errorCorrectionLevel = codes::kLevelM;  // "ECL": 0 M, 1 H, 2 L, 3 Q
    int encodingMode = codes::kModeAutomatic;   // "MODE": 0 numeric, 1 byte, 2 alphanumeric, -1 automatic
    bool findBestMask = true;                   // "BM"
    int quietZone = 1;                          // "Q", modules, passed on unchecked
    int version = codes::kVersionAutomatic;     // "V": -4..-1 M1..M4, 0 automatic, 1..40
    int moduleSize = 2;                         // "X", pixels per module
    std::u16string outputForm = u"PNG";         // "I", upper-cased
    int rotation = 0;                           // "O", read only on the raster path after encoding

    bool operator==(const QRRequestOptions&) const = default;
};

// The first nine fields, in their order; culture decides upper-casing and
// number parsing.
QRRequestOptions readQRRequestOptions(const host::Query& query, const Culture& culture);

// Pixels per module from the single-precision value of "X": x of 1 or more
// rounded, halves to even; below 1, x * 40 in single precision rounded the
// same way and at least 1. Not-a-number, +infinity and results beyond 32 bits
// give the default 2.
int moduleSizeFromX(float x);

}  // namespace tessaline
