// The prefix pass, the choice of the segment mode, the split of the text at its
// ECI positions and the conversion of every piece to bytes.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <string>

#include "encoder/qr_code.h"
#include "encoder/tables.h"
#include "encoder/text_services.h"

namespace tessaline {
namespace {

// Character-set name by ECI number 0..32; empty where the number names none.
constexpr std::array<std::string_view, 33> eciCharsetNames = {
    "",                // 0: no ECI
    "iso-8859-1",      // 1
    "IBM437",          // 2
    "iso-8859-1",      // 3
    "iso-8859-2",      // 4
    "iso-8859-3",      // 5
    "iso-8859-4",      // 6
    "iso-8859-5",      // 7
    "iso-8859-6",      // 8
    "iso-8859-7",      // 9
    "iso-8859-8",      // 10
    "iso-8859-9",      // 11
    "iso-8859-10",     // 12
    "iso-8859-11",     // 13
    "",                // 14
    "iso-8859-13",     // 15
    "iso-8859-14",     // 16
    "iso-8859-15",     // 17
    "iso-8859-16",     // 18
    "",                // 19
    "shift_jis",       // 20
    "windows-1250",    // 21
    "windows-1251",    // 22
    "windows-1252",    // 23
    "windows-1256",    // 24
    "unicodeFFFE",     // 25
    "utf-8",           // 26
    "",                // 27
    "big5",            // 28
    "gb2312",          // 29
    "ks_c_5601-1987",  // 30
    "gb2312",          // 31
    "GB18030",         // 32
};

// An empty result means no designator: 0, negative numbers, numbers from 33 up, and gaps such as
// 14 all give it. splitAndConvert then writes the piece as if it had no ECI.
std::string_view charsetOfEci(int eci) {
    if (eci <= 0 || eci >= static_cast<int>(eciCharsetNames.size())) return {};
    return eciCharsetNames[static_cast<std::size_t>(eci)];
}

// Each UTF-16 code unit on its own as one to three bytes (CESU-8: a surrogate
// pair gives two three-byte sequences), held one byte per character.
std::u16string cesu8ByteString(std::u16string_view text) {
    std::u16string out;
    // Three bytes per code unit is the upper bound, so the loop never reallocates.
    out.reserve(text.size() * 3);
    for (const char16_t c : text) {
        if (c <= 0x7F) {
            out.push_back(c);
        } else if (c <= 0x7FF) {
            // Two bytes, 110xxxxx 10xxxxxx: U+00E9 gives C3 A9.
            out.push_back(static_cast<char16_t>(0xC0 + (c >> 6)));
            out.push_back(static_cast<char16_t>(0x80 + (c & 0x3F)));
        } else {
            // Three bytes: U+20AC gives E2 82 AC. Surrogates come through here one at a time, so
            // the high surrogate D83D gives ED A0 BD.
            out.push_back(static_cast<char16_t>(0xE0 + (c >> 12)));
            out.push_back(static_cast<char16_t>(0x80 + ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char16_t>(0x80 + (c & 0x3F)));
        }
    }
    return out;
}

// The parts of bytes split at every "|", each as its number from 1, its length
// and its bytes; numbers and lengths kept modulo 65536.
std::u16string numberedParts(std::u16string_view bytes) {
    std::u16string out;
    // Two extra units per part for its number and length; there is one part more than there are
    // separators.
    out.reserve(bytes.size() + 2 * (1 + static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), u'|'))));
    std::size_t start = 0;
    // The loop ends at the part with no "|" after it, so at least one part is written. "ab||c"
    // gives 1, 2, a, b, then 2, 0, then 3, 1, c; empty input gives 1, 0.
    for (std::size_t k = 0;; ++k) {
        std::size_t end = bytes.find(u'|', start);
        const bool last = end == std::u16string_view::npos;
        if (last) end = bytes.size();
        out.push_back(static_cast<char16_t>(k + 1));
        out.push_back(static_cast<char16_t>(end - start));
        out.append(bytes.substr(start, end - start));
        if (last) break;
        start = end + 1;
    }
    return out;
}

// Only the low byte of each unit is encoded, which loses nothing for CESU-8 bytes. The number and
// length units from numberedParts are cut as well: a length of 300 goes in as 44.
std::u16string base64OfLowBytes(std::u16string_view text) {
    std::vector<std::uint8_t> bytes(text.size());
    std::transform(text.begin(), text.end(), bytes.begin(),
                   [](char16_t c) { return static_cast<std::uint8_t>(c & 0xFF); });
    return base64Encode(bytes);
}

}  // namespace

std::u16string QRCode::applyPrefix(std::u16string_view text, Mode& requestedMode) {
    enum class Form { list, base64, rawList };
    Form form;
    if (text.size() >= 2 && text[0] == u'|') {
        form = Form::list;
    } else if (text.size() >= 2 && text[0] == u'=') {
        form = Form::base64;
    } else if (text.size() >= 3 && text[0] == u'^' && text[1] == u'|') {
        form = Form::rawList;
    } else {
        return std::u16string(text);
    }

    const std::u16string bytes = cesu8ByteString(text);
    const std::u16string_view view(bytes);
    std::u16string result;
    switch (form) {
        case Form::base64: result = base64OfLowBytes(view.substr(1)); break;
        case Form::list: result = base64OfLowBytes(numberedParts(view.substr(1))); break;
        case Form::rawList: result = numberedParts(view.substr(2)); break;
    }
    requestedMode = Mode::byte;
    rawBytes = true;
    return result;
}

void QRCode::chooseSegmentMode(std::u16string_view text, Mode requestedMode, Version smallest) {
    version = smallest;
    segmentMode = requestedMode;
    if (smallest.isMicro() && requestedMode == Mode::automatic) {
        // One mode for the whole Micro QR text, by exact comparison.
        const auto inSet = [text](std::u16string_view set) {
            return std::all_of(text.begin(), text.end(),
                               [set](char16_t c) { return set.find(c) != std::u16string_view::npos; });
        };
        if (inSet(tables::digitSet)) {
            segmentMode = Mode::numeric;
        } else if (inSet(tables::alphanumericSet)) {
            segmentMode = Mode::alphanumeric;
        } else {
            segmentMode = Mode::byte;
        }
    }
}

void QRCode::splitAndConvert(std::u16string_view text, Mode requestedMode, EncodeWork& work) {
    assert(work.eciStartPositions.size() == work.eciValues.size());
    work.eciStartPositions.push_back(static_cast<int>(text.size()));
    work.eciValues.push_back(0);

    const Culture& culture = activeCulture();
    std::u16string filtered;
    std::size_t start = 0;
    for (std::size_t k = 0; k < work.eciStartPositions.size(); ++k) {
        // Positions come in text order and within the text; clamp so a stray one
        // can never reach outside it.
        assert(work.eciStartPositions[k] >= static_cast<int>(start) &&
               work.eciStartPositions[k] <= static_cast<int>(text.size()));
        const std::size_t end = std::clamp<std::size_t>(
            static_cast<std::size_t>(std::max(work.eciStartPositions[k], 0)), start, text.size());
        const int eci = k == 0 ? 0 : work.eciValues[k - 1];
        std::u16string_view piece = text.substr(start, end - start);
        start = end;
        if (piece.empty()) continue;

        // Forced numeric keeps the digits; forced alphanumeric keeps every
        // character whose upper-case form the culture finds in the alphanumeric set.
        if (requestedMode == Mode::numeric) {
            filtered.clear();
            for (const char16_t c : piece) {
                if (c >= u'0' && c <= u'9') filtered.push_back(c);
            }
            piece = filtered;
        } else if (requestedMode == Mode::alphanumeric) {
            filtered.clear();
            for (const char16_t c : piece) {
                if (culture.alphanumericValue(c) >= 0) filtered.push_back(culture.toUpper(c));
            }
            piece = filtered;
        }

        const std::string_view charset = charsetOfEci(eci);
        if (!charset.empty()) {
            if (!isCharsetAvailable(charset)) {
                throw EncodingError("ECI " + std::to_string(eci) + " names the character set \"" +
                                    std::string(charset) + "\", which is not available");
            }
            work.segmentBytes.push_back(convertToCharset(charset, piece));
            work.segmentEci.push_back(eci);
            continue;
        }

        // No ECI, or one that names no character set: written without designator.
        std::vector<std::uint8_t> bytes;
        if (requestedMode == Mode::numeric || requestedMode == Mode::alphanumeric) {
            bytes = convertToCharset("iso-8859-1", piece);
        } else if (rawBytes) {
            bytes.resize(piece.size());
            std::transform(piece.begin(), piece.end(), bytes.begin(),
                           [](char16_t c) { return static_cast<std::uint8_t>(c & 0xFF); });
        } else {
            const std::string utf8 = toUtf8(piece);
            bytes.assign(utf8.begin(), utf8.end());
        }
        work.segmentBytes.push_back(std::move(bytes));
        work.segmentEci.push_back(0);
    }

    // Micro QR has no ECI mode, so such a request goes to QR. The mode chosen
    // from the text before conversion no longer fits its bytes (UTF-16 puts a
    // zero before every digit): segment them as an automatic request from
    // version 1 would.
    const bool hasEci = std::any_of(work.segmentEci.begin(), work.segmentEci.end(), [](int eci) { return eci != 0; });
    if (version.isMicro() && requestedMode == Mode::automatic && hasEci) {
        segmentMode = Mode::automatic;
        version = Version::qr(1);
    }
}

void QRCode::truncateForcedSegment(Mode requestedMode, EncodeWork& work) const {
    if (work.segmentBytes.size() != 1 || requestedMode == Mode::automatic) return;
    assert(segmentMode == requestedMode);
    const auto limit = static_cast<std::size_t>(tables::maxCharactersV40Of(eccLevel, segmentMode));
    auto& bytes = work.segmentBytes.front();
    if (bytes.size() > limit) bytes.resize(limit);
}

void QRCode::buildFinalSegments(EncodeWork& work) const {
    assert(work.segmentBytes.size() == work.segmentEci.size());
    for (std::size_t k = 0; k < work.segmentBytes.size(); ++k) {
        if (segmentMode == Mode::automatic) {
            segmentAutomatically(work.segmentBytes[k], work.segmentEci[k], work.segments);
        } else {
            work.segments.push_back(FinalSegment{segmentMode, work.segmentEci[k], std::move(work.segmentBytes[k])});
        }
    }
}

}  // namespace tessaline
