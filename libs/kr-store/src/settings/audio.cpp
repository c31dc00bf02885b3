#include "kr_store/settings/audio.hpp"

namespace kr_store::settings {

std::string_view sound_follows_name(SoundFollowMode mode) {
  return mode == SoundFollowMode::last_input ? "last_input" : "route";
}

std::optional<kr_core::ListenChoice> AudioSettings::listen_choice() const {
  if (listen) return listen;
  if (!follow) return kr_core::ListenChoice::own();
  if (seat) return kr_core::ListenChoice::seat(*seat);
  return std::nullopt;
}

PeerSound AudioSettings::peer_sound(const kr_core::id::SeatName& name) const {
  const auto it = peers.find(name);
  return it == peers.end() ? PeerSound{} : it->second;
}

}  // namespace kr_store::settings
