#pragma once

#include <cstdint>
#include <string>

namespace kr_core {

// `us` microseconds as milliseconds: two decimals below 95 µs, one below 9950 µs, else none.
std::string ms_text(std::uint64_t us);

}  // namespace kr_core
