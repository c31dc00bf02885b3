#pragma once

#include <cstdint>
#include <string_view>

namespace kr_core {

// The program's version text, carried by both programs and sent in the link's Hello.
inline constexpr std::string_view kVersion = "0.9.0";
// The local API version; both programs compare it exactly.
inline constexpr std::uint32_t kApiVersion = 8;

}  // namespace kr_core
