#pragma once
// Where the engine's log lines go.

#include <string_view>

namespace korvaned::engine {

inline constexpr std::string_view kTarget = "korvaned::engine";

namespace sound {
inline constexpr std::string_view kTarget = "korvaned::engine::sound";
}

}  // namespace korvaned::engine
