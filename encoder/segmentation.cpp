// Automatic segmentation: splits one byte array into numeric, alphanumeric and
// byte runs by the class of each byte and the run of its class that starts there.

#include <array>
#include <cstddef>

#include "encoder/qr_code.h"
#include "encoder/tables.h"

namespace tessaline {
namespace {

// Class of a byte, compared exactly; a run also ends at the end of the array.
enum Class : std::uint8_t { digitClass, alphanumericClass, byteClass, endOfArray };

constexpr std::array<Class, 256> makeClassTable() {
    std::array<Class, 256> classes{};
    classes.fill(byteClass);
    for (const char16_t c : tables::digitSet) classes[c] = digitClass;
    for (const char16_t c : tables::alphanumericNonDigitSet) classes[c] = alphanumericClass;
    return classes;
}

constexpr std::array<Class, 256> byteClasses = makeClassTable();

}  // namespace

void QRCode::segmentAutomatically(std::span<const std::uint8_t> bytes, int eci, std::vector<FinalSegment>& out) {
    const std::size_t n = bytes.size();
    if (n == 0) return;

    // The run of the current class: where it ends and the class that follows it.
    // Counted once at its first Mode::byte and carried over inside it.
    std::size_t runEnd = 0;
    Class follower = endOfArray;
    const auto classAt = [&](std::size_t p) { return byteClasses[bytes[p]]; };
    const auto enterRun = [&](std::size_t p) {
        if (p < runEnd) return;
        const Class c = classAt(p);
        runEnd = p + 1;
        while (runEnd < n && classAt(runEnd) == c) ++runEnd;
        follower = runEnd < n ? classAt(runEnd) : endOfArray;
    };

    // First byte: the modes of the first table.
    enterRun(0);
    Mode mode = Mode::byte;
    switch (classAt(0)) {
        case byteClass: mode = Mode::byte; break;
        case alphanumericClass: mode = (runEnd < 7 && follower == byteClass) ? Mode::byte : Mode::alphanumeric; break;
        case digitClass:
            if (runEnd < 4 && follower == byteClass) {
                mode = Mode::byte;
            } else if (runEnd < 8 && follower == alphanumericClass) {
                mode = Mode::alphanumeric;
            } else {
                mode = Mode::numeric;
            }
            break;
        case endOfArray: break;
    }

    std::size_t pendingStart = 0;
    for (std::size_t p = 1; p < n; ++p) {
        const Class c = classAt(p);
        Mode next = mode;
        if (c == byteClass) {
            next = Mode::byte;
        } else if (mode == Mode::numeric) {
            next = c == digitClass ? Mode::numeric : Mode::alphanumeric;
        } else {
            enterRun(p);
            const std::size_t r = runEnd - p;
            const bool toByteOrEnd = follower == byteClass || follower == endOfArray;
            const bool toAlphanumericOrEnd = follower == alphanumericClass || follower == endOfArray;
            if (mode == Mode::alphanumeric) {
                next = (c == digitClass && r >= 13 && toAlphanumericOrEnd) ? Mode::numeric : Mode::alphanumeric;
            } else if (c == alphanumericClass) {
                next = (r >= 11 && toByteOrEnd) ? Mode::alphanumeric : Mode::byte;
            } else {
                next = ((r >= 7 && toByteOrEnd) || (r >= 6 && toAlphanumericOrEnd)) ? Mode::numeric : Mode::byte;
            }
        }
        if (next != mode) {
            out.push_back(FinalSegment{mode, eci, {bytes.begin() + pendingStart, bytes.begin() + p}});
            pendingStart = p;
            mode = next;
        }
    }
    out.push_back(FinalSegment{mode, eci, {bytes.begin() + pendingStart, bytes.end()}});
}

}  // namespace tessaline
