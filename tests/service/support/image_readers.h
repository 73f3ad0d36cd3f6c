#pragma once

// Reads PNG, GIF and JPEG files back with their own libraries, into one grey
// plane, so tests see what an image viewer would show.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::testing {

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // 0 black .. 255 white, rows top to bottom
    std::string error;                 // empty when the file was read

    int at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    bool dark(int x, int y) const { return at(x, y) < 128; }
};

GreyImage readPng(std::span<const std::uint8_t> file);
GreyImage readGif(std::span<const std::uint8_t> file);
GreyImage readJpeg(std::span<const std::uint8_t> file);

// By content type: "image/png", "image/gif" or "image/jpeg".
GreyImage readImage(std::string_view contentType, std::span<const std::uint8_t> file);

}  // namespace tessaline::testing
