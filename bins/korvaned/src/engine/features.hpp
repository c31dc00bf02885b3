#pragma once

// Names of the features a computer lists in its Hello, for what this engine tells only to
// computers that know it.

#include <string_view>

namespace korvaned::engine::features {

// Crosses at screen edges: needs this computer's displays.
inline constexpr std::string_view kEdges = "input.edge.v1";
// Takes the desk's game mode and aliases, and where the desk listens.
inline constexpr std::string_view kGame = "game.desk.v1";
inline constexpr std::string_view kAliases = "desk.aliases.v1";
inline constexpr std::string_view kListen = "audio.listen.v1";

}  // namespace korvaned::engine::features
