#pragma once

// Query values for test requests: bytes percent-encoded as a client sends them.

#include <string>
#include <string_view>

namespace tessaline::testing {

// Every byte but letters, digits and "-._~" as %XX (upper-case hex).
std::string percentEncode(std::string_view bytes);

}  // namespace tessaline::testing
