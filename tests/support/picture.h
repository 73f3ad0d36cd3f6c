#pragma once

// Small matrices for tests written as pictures.

#include <cstdint>
#include <string>
#include <vector>

namespace tessaline::testing {

// A square matrix from rows of '#' (dark) and '.' (light), flat x * size + y.
inline std::vector<std::uint8_t> picture(const std::vector<std::string>& rows) {
    const std::size_t n = rows.size();
    std::vector<std::uint8_t> m(n * n, 0);
    for (std::size_t y = 0; y < n; ++y) {
        for (std::size_t x = 0; x < n; ++x) m[x * n + y] = rows[y].at(x) == '#' ? 1 : 0;
    }
    return m;
}

}  // namespace tessaline::testing
