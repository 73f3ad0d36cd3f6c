#pragma once

// Reads symbols back with an independent decoder, so tests compare against
// what a scanner sees rather than against the writer's own code.

#include <cstdint>
#include <string>
#include <vector>

namespace tessaline::testing {

struct Decoded {
    bool ok = false;
    bool micro = false;               // Micro QR rather than QR
    std::string text;                 // UTF-8, as the decoder interprets it
    std::vector<std::uint8_t> bytes;  // the data bytes without ECI interpretation
    std::string bytesECI;             // bytes with ECI designators, as the decoder gives them
    std::string symbologyIdentifier;  // "]Q1" plain, "]Q3" GS1 (FNC1 first), "]Q5" FNC1 second, ...
    std::string ecLevel;              // "L", "M", "Q", "H"
    bool gs1 = false;                 // content reported as GS1
    std::string error;
};

// A module matrix, flat, index x * side + y, non-zero = dark. Each module is
// drawn scale pixels wide with quiet light modules added around it.
Decoded decodeMatrix(const std::vector<std::uint8_t>& matrix, int side, int scale = 4, int addedQuiet = 4);

// An 8-bit greyscale image, 0 black, 255 white, rows top to bottom.
Decoded decodeGrey(const std::vector<std::uint8_t>& pixels, int width, int height);

}  // namespace tessaline::testing
