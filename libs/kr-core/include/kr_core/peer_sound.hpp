#pragma once

#include <cstdint>

namespace kr_core {

// How one peer's sound plays here; a peer without an entry plays at full volume, not muted.
struct PeerSound {
  static constexpr std::uint8_t kFullVolume = 100;

  std::uint8_t volume = kFullVolume;
  bool muted = false;

  bool operator==(const PeerSound&) const = default;
};

}  // namespace kr_core
