#pragma once
// What a switch moves, in words.

#include <string>

#include "kr_api/request_records.hpp"

namespace korvaned::engine {

// The sentence of what a switch moves: keyboard, mouse, the monitor and the sound with its
// microphone.
std::string travel_text(const kr_api::Travel& travel);

}  // namespace korvaned::engine
