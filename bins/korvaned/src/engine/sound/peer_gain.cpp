#include "engine/sound/peer_gain.hpp"

#include <algorithm>
#include <cmath>

namespace korvaned::engine::sound {

float peer_gain(const kr_core::PeerSound& setting) {
  if (setting.muted) return 0.0F;
  const float v = static_cast<float>(std::min(setting.volume, kr_core::PeerSound::kFullVolume)) /
                  static_cast<float>(kr_core::PeerSound::kFullVolume);
  return v * v;
}

std::vector<std::int16_t> apply_gain(std::span<const std::int16_t> samples, float gain) {
  std::vector<std::int16_t> out(samples.begin(), samples.end());
  if (gain == 1.0F) return out;
  for (std::int16_t& s : out) {
    const float scaled = std::round(static_cast<float>(s) * gain);
    s = static_cast<std::int16_t>(std::clamp(scaled, -32768.0F, 32767.0F));
  }
  return out;
}

}  // namespace korvaned::engine::sound
