#pragma once

// Splits a fuzzer's bytes into encoder parameters drawn from their real ranges
// and a UTF-16 text.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaline::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool flag() { return byte() & 1; }
    // A value from lo to hi, both included.
    int range(int lo, int hi) { return lo + static_cast<int>(byte() % static_cast<unsigned>(hi - lo + 1)); }

    // The remaining bytes as UTF-16: pairs of bytes, little-endian, so that every
    // code unit (lone surrogates included) can occur.
    std::u16string rest16() {
        std::u16string text;
        for (; pos_ + 1 < size_; pos_ += 2) {
            text.push_back(static_cast<char16_t>(data_[pos_] | (data_[pos_ + 1] << 8)));
        }
        return text;
    }
    // The remaining bytes, each one code unit 0..255 (ASCII-heavy texts).
    std::u16string rest8() {
        std::u16string text(data_ + pos_, data_ + size_);
        pos_ = size_;
        return text;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace tessaline::fuzz
