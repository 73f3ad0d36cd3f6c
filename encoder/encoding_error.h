#pragma once

#include <stdexcept>
#include <string>

namespace tessaline {

// The one error kind of the encoder: bad input, a character set that is not
// available, data that fits no symbol, a size beyond a bound. The message says
// what was wrong and, where there is one, which value and which limit.
class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tessaline
