#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kr_core/peer_sound.hpp"

namespace korvaned::engine::sound {

// The gain a peer's sound plays at here: 0 when muted, else (volume / 100)² with the volume
// capped at 100.
float peer_gain(const kr_core::PeerSound& setting);

// The samples scaled by `gain`, each rounded to the nearest (halves away from zero) and clamped
// to the 16-bit range; a gain of exactly 1 leaves them as they are.
std::vector<std::int16_t> apply_gain(std::span<const std::int16_t> samples, float gain);

}  // namespace korvaned::engine::sound
